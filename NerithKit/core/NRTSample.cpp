#include "NerithKit/core/NRTSample.h"

#include "NerithKit/core/NRTFourCCItems.h"
#include "NerithKit/utils/CheckedMath.h"

namespace nerith {
namespace {

// The encoded height as a whole number of rows, truncated toward zero; empty when it is not
// finite, negative or too large.
std::optional<int64_t> rowCount(const NRTVideoMediaDescription& description) {
    const std::optional<int64_t> rows = checked::toInteger<int64_t>(description.encodedSize.height);
    if (!rows || *rows < 0) return std::nullopt;
    return rows;
}

// Row length times rows, 0 without a row length; empty for a negative row length or overflow.
std::optional<int64_t> planeLength(std::optional<int64_t> rowBytes, int64_t rows) {
    if (!rowBytes) return 0;
    if (*rowBytes < 0) return std::nullopt;
    return checked::mul(*rowBytes, rows);
}

std::array<std::optional<int64_t>, 4> rowLengths(const NRTVideoMediaDescription& description) {
    return {description.rowBytes, description.rowBytes2, description.rowBytes3, description.rowBytes4};
}

// Lengths for the rows of each plane; empty when one cannot be computed.
std::optional<std::array<int64_t, 4>> planeLengths(const NRTVideoMediaDescription& description,
                                                   const std::array<int64_t, 4>& rows) {
    const auto rowBytes = rowLengths(description);
    std::array<int64_t, 4> lengths{};
    for (size_t i = 0; i < 4; ++i) {
        const std::optional<int64_t> length = planeLength(rowBytes[i], rows[i]);
        if (!length) return std::nullopt;
        lengths[i] = *length;
    }
    return lengths;
}

}  // namespace

const char* NRTSampleErrors::what() const noexcept {
    switch (case_) {
    case cantDoThis: return "cannot make a sample for this description";
    case noMemory: return "the sample has no memory to lend";
    case descriptionExceedsMemory: return "the sample's description does not fit its memory";
    }
    return "sample error";
}

std::optional<std::array<int64_t, 4>> requiredPlaneLengths(const NRTVideoMediaDescription& description) {
    const std::optional<int64_t> rows = rowCount(description);
    if (!rows) return std::nullopt;
    // 4:2:0 chroma planes hold a row for every two picture rows.
    const bool halfHeightChroma =
        NRTFourCCItems::chromaSubsampling(description.codec) == NRTChromaSubsampling::cs_4_2_0;
    const int64_t chromaRows = halfHeightChroma ? *rows / 2 + *rows % 2 : *rows;
    return planeLengths(description, {*rows, chromaRows, chromaRows, *rows});
}

std::array<int64_t, 4> planeLengthsToAllocate(const NRTVideoMediaDescription& description) {
    const std::optional<int64_t> rows = rowCount(description);
    if (!rows) throw NRTSampleErrors(NRTSampleErrors::cantDoThis);
    const std::optional<std::array<int64_t, 4>> lengths = planeLengths(description, {*rows, *rows, *rows, *rows});
    if (!lengths) throw NRTSampleErrors(NRTSampleErrors::cantDoThis);
    return *lengths;
}

namespace sample_detail {

std::vector<uint8_t> zeroStore(int64_t length) {
    if (length < 0) throw NRTSampleErrors(NRTSampleErrors::cantDoThis);
    return std::vector<uint8_t>(static_cast<size_t>(length));
}

std::vector<uint8_t> copiedStore(const uint8_t* bytes, int64_t length, bool nullIsEmpty) {
    if (!bytes && nullIsEmpty) return {};
    if (length < 0 || (!bytes && length > 0)) throw NRTSampleErrors(NRTSampleErrors::cantDoThis);
    if (length == 0) return {};
    return std::vector<uint8_t>(bytes, bytes + length);
}

}  // namespace sample_detail
}  // namespace nerith
