/*
 * Answers whether a DNxHD or DNxHR encoding exists and at what data rate. The codec's family
 * decides the route: DNxHD rates are looked up in the catalogue's rows, while DNxHR rates are
 * computed by scaling a reference rate by pixel count and frame rate. Both routes give 0 when
 * nothing matches, so 0 doubles as the answer for an unsupported combination. No result is kept
 * between calls.
 */
#include "platform/qkvk/QKVKDNXFormatMatrix.h"

#include <cmath>
#include <optional>

#include "NerithKit/core/NRTFourCCItems.h"
#include "platform/qkvk/QKVKVideoFormatMatrix.h"

namespace qkvk {

using nerith::fourCharCode;
using nerith::NRTCodecFourCC;
using nerith::NRTFourCCItem;
using nerith::NRTFourCCItems;
using nerith::NRTFrameFormat;

namespace {

// DNxHR is resolution independent: its data rate follows the pixel count and the frame rate.
// Published 1920x1080 rates at 29.97 fps, in Mb/s: LB 45, SQ 145, HQ and HQX 220, 444 440;
// other rasters and rates scale from these. Variants in the order a generic code tries them.
struct DNxHRProfile {
    NRTCodecFourCC codec;
    bool is444;
    double megabitsAt1080p2997;
};
constexpr DNxHRProfile kDNxHRProfiles[] = {
    {NRTCodecFourCC::avidDNxHR444Internal, true, 440}, {NRTCodecFourCC::avidDNxHR10Internal, false, 220},
    {NRTCodecFourCC::avidDNxHR8Internal, false, 220},  {NRTCodecFourCC::avidDNxHRSQInternal, false, 145},
    {NRTCodecFourCC::avidDNxHRLQInternal, false, 45},
};

// The HD and larger rasters DNxHR is offered for.
struct Raster {
    NRTFrameFormat format;
    double width, height;
};
constexpr Raster kDNxHRRasters[] = {
    {NRTFrameFormat::format1280x720_16x9, 1280, 720},    {NRTFrameFormat::format1440x1080_16x9a, 1440, 1080},
    {NRTFrameFormat::format1920x1080_16x9, 1920, 1080},  {NRTFrameFormat::format2048x1080_16x9, 2048, 1080},
    {NRTFrameFormat::format2048x1556_16x9, 2048, 1556},  {NRTFrameFormat::format3840x2160_16x9, 3840, 2160},
    {NRTFrameFormat::format4096x2160_16x9, 4096, 2160},
};

// The catalogue names 29.97 and 59.94 by one code each, whatever the timecode counting.
nerith::FourCharCode catalogueFrameRate(nerith::FourCharCode rate) {
    if (rate == fourCharCode("f299")) return fourCharCode("f30i");
    if (rate == fourCharCode("f59n")) return fourCharCode("f599");
    return rate;
}

bool chromaIs444(const NRTFourCCItem& row) { return row.chromaSubsampling == nerith::NRTChromaSubsampling::cs_4_4_4; }

// DNxHD exists only for the rasters and rates of the codec catalogue's rows.
int64_t dnxhdBitrate(NRTCodecFourCC codec, nerith::FourCharCode frameFormat, nerith::FourCharCode frameRate,
                     int64_t bitDepth, bool is444) {
    const nerith::FourCharCode rate = catalogueFrameRate(frameRate);
    for (const NRTFourCCItem& row : NRTFourCCItems::allItems()) {
        // Comparing the base codec too lets a generic code reach its variants' rows; the
        // catalogue's order then decides which fitting row answers.
        if (row.codecFourCC != codec && row.baseCodecFourCC != codec) continue;
        // A row without a known rate is passed over, so a later row can still match.
        if (!row.isDNxHD || row.bitRate == nerith::NRTBitRate::unknown) continue;
        if (nerith::rawValue(row.frameFormat) == frameFormat && nerith::rawValue(row.videoFrameRate) == rate &&
            row.bitDepth == bitDepth && chromaIs444(row) == is444)
            return nerith::rawValue(row.bitRate);
    }
    return 0;
}

int64_t dnxhrBitrate(NRTCodecFourCC codec, nerith::FourCharCode frameFormat, nerith::FourCharCode frameRate,
                     int64_t bitDepth, bool is444) {
    const auto rate = QKVKVideoFormatMatrix::frameRate(frameRate);
    // A rate code without a usable frame duration ends here, which also keeps the division below
    // from dividing by zero.
    if (!rate || rate->frameDuration <= 0) return 0;
    const double framesPerSecond = static_cast<double>(rate->timescale) / static_cast<double>(rate->frameDuration);
    const Raster* raster = nullptr;
    for (const Raster& candidate : kDNxHRRasters)
        if (nerith::rawValue(candidate.format) == frameFormat) raster = &candidate;
    if (!raster) return 0;
    for (const DNxHRProfile& profile : kDNxHRProfiles) {
        // The generic code passes this test for each profile, so the table's order decides: among
        // profiles with the same chroma layout and bit depth the earliest wins, and it never has
        // the lower rate. A specific code still has to match the requested chroma and depth, or
        // the result is 0.
        if (codec != profile.codec && codec != NRTCodecFourCC::avidDNxHR) continue;
        if (profile.is444 != is444 || NRTFourCCItems::bitDepth(profile.codec) != bitDepth) continue;
        // Pixel count and frame rate each scale the reference linearly. For SQ at 3840x2160 and
        // 60000/1001 frames per second the scale is 4 * 2 = 8, so 145 becomes 1160; for LB at
        // 1280x720 and 30000/1001 it is about 0.444, and 45 rounds to 20.
        const double scale = raster->width * raster->height / (1920.0 * 1080.0) * framesPerSecond / (30000.0 / 1001.0);
        return std::lround(profile.megabitsAt1080p2997 * scale);
    }
    return 0;
}

}  // namespace

bool QKVKDNXFormatMatrix::isCodec444(nerith::FourCharCode codec) {
    const auto known = nerith::fromRawValue<NRTCodecFourCC>(codec);
    // A code outside these two families answers false, even if its own chroma is 4:4:4.
    if (!known || !(NRTFourCCItems::isDNxHD(*known) || NRTFourCCItems::isDNxHR(*known))) return false;
    return NRTFourCCItems::chromaSubsampling(*known) == nerith::NRTChromaSubsampling::cs_4_4_4;
}

int64_t QKVKDNXFormatMatrix::bitrateForCodec(nerith::FourCharCode codec, nerith::FourCharCode frameFormat,
                                             nerith::FourCharCode frameRate, int64_t bitDepth, bool is444) {
    const auto known = nerith::fromRawValue<NRTCodecFourCC>(codec);
    if (!known) return 0;
    if (NRTFourCCItems::isDNxHD(*known)) return dnxhdBitrate(*known, frameFormat, frameRate, bitDepth, is444);
    if (NRTFourCCItems::isDNxHR(*known)) return dnxhrBitrate(*known, frameFormat, frameRate, bitDepth, is444);
    return 0;
}

}  // namespace qkvk
