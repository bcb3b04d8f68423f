/*
 * Converts between the colour and layout of a pixel buffer, the video description held by the
 * application, and a format description with text extensions. Going in, the buffer constructor
 * looks up each attachment text in a table that yields an enum member. Going out,
 * asCMFormatDescription turns members back into texts through three switches and stores them under
 * the same keys. The two directions are not exact inverses: several members share one text, and
 * some texts share one member. Tables and switches are separate, so a new colour member needs an
 * entry in both.
 */
#include "NerithKit/core/NRTMediaDescription.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "NerithKit/core/NRTFourCCItems.h"
#include "NerithKit/utils/CheckedMath.h"
#include "NerithKit/utils/NRTLog.h"

namespace nerith {
namespace {

using Attachment = NRTImageBufferAttachment;

// One row of an attachment table: the text and the member it names.
template <typename Member>
struct AttachmentRow {
    // A view of a string literal held by the attachment constants, so a row owns no memory and
    // stays valid for the whole run.
    std::string_view text;
    Member member;
};

// Each attachment key needs its own table because texts repeat across keys: "ITU_R_2020" is a
// primaries, a transfer and a matrix value, each with a different member type.
constexpr AttachmentRow<NRTColorPrimaries> kPrimariesRows[] = {
    {Attachment::colorPrimaries_ITU_R_709_2, NRTColorPrimaries::ituR709_2},
    {Attachment::colorPrimaries_EBU_3213, NRTColorPrimaries::ebu3213},
    {Attachment::colorPrimaries_SMPTE_C, NRTColorPrimaries::smpteC},
    {Attachment::colorPrimaries_DCI_P3, NRTColorPrimaries::dciP3},
    {Attachment::colorPrimaries_P3_D65, NRTColorPrimaries::dciP3D65},
    {Attachment::colorPrimaries_ITU_R_2020, NRTColorPrimaries::smpteBT2020},
};

// "UseGamma" names no curve of its own: unknown, and no warning either.
constexpr AttachmentRow<NRTColorTransfer> kTransferRows[] = {
    {Attachment::transferFunction_ITU_R_709_2, NRTColorTransfer::ituR709_2},
    {Attachment::transferFunction_SMPTE_240M_1995, NRTColorTransfer::smpte240M_1995},
    {Attachment::transferFunction_UseGamma, NRTColorTransfer::unknown},
    {Attachment::transferFunction_sRGB, NRTColorTransfer::ituR709_2},
    {Attachment::transferFunction_ITU_R_2020, NRTColorTransfer::bt2020_10},
    {Attachment::transferFunction_SMPTE_ST_428_1, NRTColorTransfer::smpteST428_1},
    {Attachment::transferFunction_SMPTE_ST_2084_PQ, NRTColorTransfer::smpteST2084},
    {Attachment::transferFunction_ITU_R_2100_HLG, NRTColorTransfer::aribSTD_B67},
    {Attachment::transferFunction_Linear, NRTColorTransfer::linear},
};

constexpr AttachmentRow<NRTColorMatrix> kMatrixRows[] = {
    {Attachment::yCbCrMatrix_ITU_R_709_2, NRTColorMatrix::ituR_709_2},
    {Attachment::yCbCrMatrix_ITU_R_601_4, NRTColorMatrix::ituR_601_4},
    {Attachment::yCbCrMatrix_SMPTE_240M_1995, NRTColorMatrix::smpte240M_1995},
    {Attachment::yCbCrMatrix_ITU_R_2020, NRTColorMatrix::bt2020_NCL},
};

// The member a text attachment names; a missing key or a value that is not a text is unknown
// without a message, a text no row has is unknown with a warning.
template <typename Member, size_t N>
Member readAttachment(const NRTAttachments& attachments, std::string_view key, const AttachmentRow<Member> (&rows)[N],
                      std::string_view warning) {
    // The map's transparent std::less<> lets the view be looked up without first building a
    // std::string.
    const auto found = attachments.find(key);
    if (found == attachments.end()) return Member::unknown;
    // get_if gives null when the variant holds the number alternative, where std::get would throw.
    const std::string* text = std::get_if<std::string>(&found->second);
    if (!text) return Member::unknown;
    // The comparison is exact, including case, and the first matching row wins.
    for (const auto& row : rows)
        if (row.text == *text) return row.member;
    logger().log(LogLevel::warning, std::string(warning) + *text);
    return Member::unknown;
}

// Several members collapse into one text, so a round trip can change the member: bt2020_12 is
// written as "ITU_R_2020", which the table reads back as bt2020_10. Members without a text,
// unknown among them, give an empty result.
std::optional<std::string_view> transferText(NRTColorTransfer transfer) {
    using T = NRTColorTransfer;
    switch (transfer) {
    // SMPTE 170M uses the same curve as BT.709.
    case T::ituR709_2:
    case T::smpte170M: return Attachment::transferFunction_ITU_R_709_2;
    case T::smpte240M_1995: return Attachment::transferFunction_SMPTE_240M_1995;
    case T::linear: return Attachment::transferFunction_Linear;
    case T::bt2020_10:
    case T::bt2020_12: return Attachment::transferFunction_ITU_R_2020;
    case T::smpteST2084: return Attachment::transferFunction_SMPTE_ST_2084_PQ;
    case T::smpteST428_1: return Attachment::transferFunction_SMPTE_ST_428_1;
    case T::aribSTD_B67: return Attachment::transferFunction_ITU_R_2100_HLG;
    default: return std::nullopt;
    }
}

std::optional<std::string_view> primariesText(NRTColorPrimaries primaries) {
    using P = NRTColorPrimaries;
    switch (primaries) {
    case P::ituR709_2: return Attachment::colorPrimaries_ITU_R_709_2;
    case P::ebu3213: return Attachment::colorPrimaries_EBU_3213;
    // SMPTE 240M has the same primaries as SMPTE C, so both share a text and read back as smpteC.
    case P::smpteC:
    case P::smpte240M: return Attachment::colorPrimaries_SMPTE_C;
    case P::smpteBT2020: return Attachment::colorPrimaries_ITU_R_2020;
    case P::dciP3: return Attachment::colorPrimaries_DCI_P3;
    case P::dciP3D65: return Attachment::colorPrimaries_P3_D65;
    default: return std::nullopt;
    }
}

std::optional<std::string_view> matrixText(NRTColorMatrix matrix) {
    using M = NRTColorMatrix;
    switch (matrix) {
    case M::ituR_709_2: return Attachment::yCbCrMatrix_ITU_R_709_2;
    case M::ituR_601_4: return Attachment::yCbCrMatrix_ITU_R_601_4;
    case M::smpte240M_1995: return Attachment::yCbCrMatrix_SMPTE_240M_1995;
    // One text serves both the constant and the non-constant luminance matrix; reading it back
    // gives bt2020_NCL.
    case M::bt2020_NCL:
    case M::bt2020_CL: return Attachment::yCbCrMatrix_ITU_R_2020;
    case M::unknown: return std::nullopt;
    }
    // Reached only when the value equals none of the members listed above, which an enum cast from
    // an integer can hold.
    return std::nullopt;
}

// A size component as a 32-bit pixel count, truncated toward zero; empty when it is not
// finite, negative or too large.
std::optional<int32_t> pixelCount(double value) {
    const std::optional<int32_t> count = checked::toInteger<int32_t>(value);
    // Zero passes, so an encoded size of 0 by 0 still produces a format description.
    if (!count || *count < 0) return std::nullopt;
    return count;
}

}  // namespace

// Leaves rowBytes2 to rowBytes4 empty, which is what marks the description as not planar.
NRTVideoMediaDescription::NRTVideoMediaDescription(NRTMediaTimingDescription timing, NRTCodecFourCC codec,
                                                   CGSize encodedSize, CGSize displaySize, int64_t rowBytes,
                                                   NRTMediaVideoColor colorspace)
    : timing(timing), codec(codec), encodedSize(encodedSize), displaySize(displaySize), colorspace(colorspace),
      rowBytes(rowBytes) {}

// The delegated constructor runs first and handles the first entry; the body then fills in the
// others. A list of 1920, 960, 960 gives rowBytes 1920, rowBytes2 and rowBytes3 960, and leaves
// rowBytes4 empty. A list with one entry stays non-planar.
NRTVideoMediaDescription::NRTVideoMediaDescription(NRTMediaTimingDescription timing, NRTCodecFourCC codec,
                                                   CGSize encodedSize, CGSize displaySize,
                                                   const std::vector<int64_t>& rowBytes,
                                                   NRTMediaVideoColor colorspace)
    : NRTVideoMediaDescription(timing, codec, encodedSize, displaySize, rowBytes.empty() ? 0 : rowBytes[0],
                               colorspace) {
    if (rowBytes.size() > 1) rowBytes2 = rowBytes[1];
    if (rowBytes.size() > 2) rowBytes3 = rowBytes[2];
    if (rowBytes.size() > 3) rowBytes4 = rowBytes[3];
}

// Members are initialized in declaration order, so encodedSize is ready when displaySize copies
// it, and codec is set before the body derives the coding range from it.
NRTVideoMediaDescription::NRTVideoMediaDescription(const NRTPixelBuffer& buffer,
                                                   std::optional<NRTMediaTimingDescription> timing)
    : timing(timing.value_or(NRTMediaTimingDescription::zero())),
      codec(fromRawValue<NRTCodecFourCC>(buffer.pixelFormatType()).value_or(NRTCodecFourCC::unknown)),
      encodedSize{static_cast<double>(buffer.width()), static_cast<double>(buffer.height())},
      displaySize(encodedSize),
      rowBytes(buffer.bytesPerRowOfPlane(0)) {
    // Each plane keeps its own row length, so that planar access reads the chroma planes with
    // theirs.
    if (buffer.isPlanar()) {
        // Pointers to the three optional members let the loop address them by index: plane 1 goes
        // to rowBytes2, plane 3 to rowBytes4.
        std::optional<int64_t>* const further[] = {&rowBytes2, &rowBytes3, &rowBytes4};
        // The cap keeps the index inside the three-entry array. With two planes only rowBytes2 is
        // set; a planar buffer reporting a single plane sets none and is described as non-planar.
        const int64_t planes = std::min<int64_t>(buffer.planeCount(), 4);
        for (int64_t plane = 1; plane < planes; ++plane) *further[plane - 1] = buffer.bytesPerRowOfPlane(plane);
    }
    // Depends on the codec alone, so it is set even for a buffer without attachments, and the
    // attachments read below do not change it.
    colorspace.codingRange = NRTFourCCItems::defaultCodingRange(codec);
    // Without attachments the three colour fields keep their defaults. With them, all three are
    // assigned, and a missing key makes its field unknown.
    if (const std::optional<NRTAttachments> attachments = buffer.propagatedAttachments()) {
        colorspace.colorPrimaries = readAttachment(*attachments, Attachment::colorPrimariesKey, kPrimariesRows,
                                                   "Unsupported color primaries ");
        colorspace.colorTransfer = readAttachment(*attachments, Attachment::transferFunctionKey, kTransferRows,
                                                  "Unsupported transfer function ");
        colorspace.colorMatrix =
            readAttachment(*attachments, Attachment::yCbCrMatrixKey, kMatrixRows, "Unsupported color matrix ");
    }
}

std::optional<NRTVideoFormatDescription> NRTVideoMediaDescription::asCMFormatDescription() const {
    const std::optional<int32_t> width = pixelCount(encodedSize.width);
    const std::optional<int32_t> height = pixelCount(encodedSize.height);
    if (!width || !height) {
        logger().error("error in CMVideoFormatDescriptionCreate");
        return std::nullopt;
    }
    // The code type comes from the codec member, so a buffer whose pixel format matched no codec
    // yields the raw value of unknown, not its original format code.
    NRTVideoFormatDescription format{.codecType = rawValue(codec), .width = *width, .height = *height, .extensions = {}};
    // A colour without a text adds no key at all, so a reader finds the extension missing and not
    // an empty string.
    const auto add = [&](std::string_view key, std::optional<std::string_view> text) {
        if (text) format.extensions.emplace(key, *text);
    };
    add(Attachment::transferFunctionKey, transferText(colorspace.colorTransfer));
    add(Attachment::colorPrimariesKey, primariesText(colorspace.colorPrimaries));
    add(Attachment::yCbCrMatrixKey, matrixText(colorspace.colorMatrix));
    return format;
}

}  // namespace nerith
