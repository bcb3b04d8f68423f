/*
 * Does the size arithmetic and memory checks behind the typed pixel wrappers. For a new sample it
 * fills in row lengths that are still open; at each lock it tests that the rows a description
 * promises fit the lent memory before the callback sees a view. Pixel reads and writes check no
 * bounds themselves, so callers must keep coordinates inside the extent that was tested.
 */
#include "NerithKit/core/NRTSampleWrapper.h"

#include <optional>

#include "NerithKit/utils/CheckedMath.h"

namespace nerith {
namespace {

int64_t pixelCount(double size) {
    const std::optional<int32_t> count = checked::toInteger<int32_t>(size);
    if (!count || *count < 0) throw NRTSampleErrors(NRTSampleErrors::cantDoThis);
    return *count;
}

// `count` divided by 2^shift, rounded up: the subsampled columns or rows that are addressed.
int64_t subsampledCount(int64_t count, int shift) { return (count + (int64_t{1} << shift) - 1) >> shift; }

// A row length that is to be computed: absent or 0.
bool needsLength(std::optional<int64_t> rowBytes) { return !rowBytes || *rowBytes == 0; }

}  // namespace

NRTPixelExtent pixelExtent(const NRTVideoMediaDescription& description) {
    return {pixelCount(description.encodedSize.width), pixelCount(description.encodedSize.height)};
}

NRTPlanarChroma NRTPlanarChroma::forCodec(NRTCodecFourCC codec) {
    switch (codec) {
    case NRTCodecFourCC::uncompressedYCbCr8bit420Planar:
    case NRTCodecFourCC::uncompressedYCbCr10bit420Planar: return {1, 1};
    case NRTCodecFourCC::uncompressedYCbCr8bit422Planar:
    case NRTCodecFourCC::uncompressedYCbCr10bit422Planar: return {1, 0};
    // A codec not listed above raises no error: its chroma planes are addressed at full size.
    default: return {0, 0};
    }
}

namespace wrapper_detail {

int64_t rowLength(int64_t count, int64_t elementSize) {
    const std::optional<int64_t> length = checked::mul(count, elementSize);
    if (!length) throw NRTSampleErrors(NRTSampleErrors::cantDoThis);
    return *length;
}

void requireRows(const void* plane, int64_t planeLength, int64_t rowBytes, int64_t rows, int64_t bytesPerRow) {
    // Comes before the null test, so an empty image passes even without memory.
    if (rows <= 0 || bytesPerRow <= 0) return;
    if (!plane) throw NRTSampleErrors(NRTSampleErrors::noMemory);
    // bytesPerRow is positive by now, so this also refuses a zero or negative rowBytes.
    if (rowBytes < bytesPerRow) throw NRTSampleErrors(NRTSampleErrors::descriptionExceedsMemory);
    // The last row needs only its pixels, not the padding after them: 1080 rows of 1920 bytes,
    // 2048 apart, need 1079 * 2048 + 1920 = 2211712 bytes.
    const std::optional<int64_t> lastRow = checked::mul(rows - 1, rowBytes);
    const std::optional<int64_t> end = lastRow ? checked::add(*lastRow, bytesPerRow) : std::nullopt;
    if (!end || *end > planeLength) throw NRTSampleErrors(NRTSampleErrors::descriptionExceedsMemory);
}

// Both planar locks store this result in their view, so getPixel and setPixel address with the
// same row lengths that were tested here.
NRTPlanarGeometry planarGeometry(const NRTVideoMediaDescription& description, int64_t componentSize,
                                 const std::array<const void*, 3>& planes, const std::array<int64_t, 3>& lengths) {
    const NRTPixelExtent extent = pixelExtent(description);
    NRTPlanarGeometry g;
    g.chroma = NRTPlanarChroma::forCodec(description.codec);
    g.rowBytes1 = description.rowBytes;
    // A chroma plane without a row length of its own is addressed with the luma's.
    g.rowBytes2 = description.rowBytes2.value_or(description.rowBytes);
    // Only an absent length is replaced. A stored 0 stays 0 and fails requireRows once chroma
    // bytes are addressed, whereas planarDescription takes 0 as a request to compute.
    g.rowBytes3 = description.rowBytes3.value_or(description.rowBytes);
    // Rounding up keeps the chroma of an odd last row or column: 1919 x 1079 in 4:2:0 needs 960 x
    // 540 chroma samples.
    const int64_t chromaRows = subsampledCount(extent.height, g.chroma.rowShift);
    const int64_t chromaRowLength = rowLength(subsampledCount(extent.width, g.chroma.columnShift), componentSize);
    requireRows(planes[0], lengths[0], g.rowBytes1, extent.height, rowLength(extent.width, componentSize));
    requireRows(planes[1], lengths[1], g.rowBytes2, chromaRows, chromaRowLength);
    requireRows(planes[2], lengths[2], g.rowBytes3, chromaRows, chromaRowLength);
    return g;
}

NRTVideoMediaDescription planarDescription(const NRTVideoMediaDescription& from, int64_t componentSize) {
    const int64_t width = pixelExtent(from).width;
    const NRTPlanarChroma chroma = NRTPlanarChroma::forCodec(from.codec);
    const int64_t lumaLength = rowLength(width, componentSize);
    const int64_t chromaLength = rowLength(subsampledCount(width, chroma.columnShift), componentSize);
    NRTVideoMediaDescription description = from;
    // A length that is already set is kept untested, even if too short for the width; that shows
    // only when the sample is locked. For width 1919, 2-byte components and halved columns, the
    // computed lengths are 3838 for luma and 1920 for chroma.
    if (description.rowBytes == 0) description.rowBytes = lumaLength;
    description.rowBytes2 = needsLength(from.rowBytes2) ? chromaLength : *from.rowBytes2;
    description.rowBytes3 = needsLength(from.rowBytes3) ? chromaLength : *from.rowBytes3;
    if (!from.rowBytes4)
        description.rowBytes4 = 0;
    else if (*from.rowBytes4 == 0)
        description.rowBytes4 = lumaLength;
    return description;
}

}  // namespace wrapper_detail

NRTVideoMediaDescription NRTSampleWrapperCbYCrY8::newDescription(const NRTVideoMediaDescription& from) {
    NRTVideoMediaDescription description = from;
    // An odd width still needs a whole unit for its last pixel: 1919 columns make 960 units of 4
    // bytes, 3840 in all.
    if (description.rowBytes == 0)
        description.rowBytes =
            wrapper_detail::rowLength(subsampledCount(pixelExtent(from).width, 1), sizeof(CbYCrY8));
    description.rowBytes2.reset();
    description.rowBytes3.reset();
    description.rowBytes4.reset();
    return description;
}

// Called by the base class's lock while the memory is held. The copy returned goes into the view,
// so pixel offsets use the rowBytes checked here.
NRTVideoMediaDescription NRTSampleWrapperCbYCrY8::checkedDescription(const uint8_t* ptr, int64_t length) const {
    NRTVideoMediaDescription description = sample_->description();
    const NRTPixelExtent extent = pixelExtent(description);
    wrapper_detail::requireRows(ptr, length, description.rowBytes, extent.height,
                                wrapper_detail::rowLength(subsampledCount(extent.width, 1), sizeof(CbYCrY8)));
    return description;
}

}  // namespace nerith
