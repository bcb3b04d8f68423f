#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "NerithKit/core/NRTFourCCItem.h"
#include "NerithKit/core/NRTMedia.h"

namespace nerith {

// The codec catalogue: one ordered list of rows, built once on first use. Every query scans
// it from the front and the first row that fits wins, so the order of the rows is part of
// the answers. Queries take no lock; nothing assigns `items` after construction.
class NRTFourCCItems {
public:
    static NRTFourCCItems& shared();

    NRTFourCCItems(const NRTFourCCItems&) = delete;
    NRTFourCCItems& operator=(const NRTFourCCItems&) = delete;

    std::vector<NRTFourCCItem> items;

    static const std::vector<NRTFourCCItem>& allItems();

    // Whether the code is carried by some codec / family case.
    static bool isCodecType(uint32_t code);
    static bool isCodecFamily(uint32_t code);

    // The answers below come from the codec's first row. Without a row the flags are false,
    // the optional answers empty and the frame rate unknown.
    static bool isCodec(NRTCodecFourCC codec, NRTCodecFamily inCodecFamily);
    // "Unknown" for the codec unknown.
    static std::optional<std::string> displayName(NRTCodecFourCC codec);
    static bool isRGB(NRTCodecFourCC codec);
    static bool isYCbCr(NRTCodecFourCC codec);
    static bool isUncompressed(NRTCodecFourCC codec);
    static bool isDNxHD(NRTCodecFourCC codec);
    static bool isDNxHR(NRTCodecFourCC codec);
    static bool isAvid(NRTCodecFourCC codec);
    static bool isAvidDV(NRTCodecFourCC codec);
    static bool isRAW(NRTCodecFourCC codec);
    static bool supportsAlpha(NRTCodecFourCC codec);
    static bool encodesSuperLuma(NRTCodecFourCC codec);
    static std::optional<int64_t> bitDepth(NRTCodecFourCC codec);
    static std::optional<NRTChromaSubsampling> chromaSubsampling(NRTCodecFourCC codec);
    static NRTVideoFrameRate videoFrameRate(NRTCodecFourCC codec);
    // r210 is video range and r4fl full range; otherwise RGB rows are full range and YCbCr
    // rows video range; anything else unknown. Never custom.
    static NRTColorCodingRange defaultCodingRange(NRTCodecFourCC codec);

    // The bit-rate class of the first row matching all values exactly (`any` matches only
    // `any`); is444 asks for chroma exactly 4:4:4, else anything but 4:4:4.
    static std::optional<NRTBitRate> bitRate(NRTCodecFourCC codec, NRTFrameFormat frameFormat,
                                             NRTVideoFrameRate videoFrameRate, int64_t bitDepth, bool is444);

    // The row of a family closest to a raster and rate, by passes of decreasing strictness;
    // the passes that accept another raster of the same size run only with allowResize.
    static std::optional<NRTFourCCItem> codecFourCCItem(NRTCodecFamily family, NRTFrameFormat frameFormat,
                                                        NRTVideoFrameRate videoFrameRate, bool allowResize);

    // The raster a codec would use for a source raster: the source itself when the codec has
    // it or takes any square-pixel raster, else the codec's first raster of the same size,
    // else its first raster. Unknown for the codec unknown; empty when the codec has no row.
    static std::optional<NRTFrameFormat> frameFormat(NRTCodecFourCC codec, NRTFrameFormat closestToSourceFrameFormat);

    // The rate class of a timescale and frame duration: a few exact pairs, then whole frame
    // counts, then 29.97, 59.94 and 23.976 within a single-precision tolerance.
    static NRTVideoFrameRate videoFrameRate(int64_t timescale, int64_t frameDuration, bool isInterlaced);

    // The raster class of a size by the display aspect ratio (4:3 family, 16:9, or neither).
    static NRTFrameFormat frameFormat(int64_t width, int64_t height, int64_t displayWidth, int64_t displayHeight);

private:
    NRTFourCCItems();
};

}  // namespace nerith
