#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "NerithKit/core/NRTMedia.h"

namespace nerith {

// One row of the codec catalogue: a codec variant tied to a family, a frame rate and a raster,
// with its name, depth, chroma layout, capability flags and bit-rate class. `any` as rate or
// format means the row is not tied to one. isRGB and isYCbCr are independent: most compressed
// codecs have both false.
struct NRTFourCCItem {
    NRTCodecFourCC codecFourCC;
    // The family's generic code where one exists (avc1, avidDNxHD, avidDNxHR), else unknown.
    NRTCodecFourCC baseCodecFourCC;
    NRTCodecFamily codecFamily;
    NRTVideoFrameRate videoFrameRate;
    NRTFrameFormat frameFormat;
    std::string displayName;
    int64_t bitDepth;
    NRTChromaSubsampling chromaSubsampling;
    bool encodesSuperLuma;  // values above nominal white are representable
    bool isRGB;
    bool isYCbCr;
    bool isUncompressed;
    bool isDNxHD;
    bool isDNxHR;
    bool isAvid;
    bool isAvidDV;
    bool isRAW;  // camera raw
    bool supportsAlpha;
    NRTBitRate bitRate;

    NRTFourCCItem(NRTCodecFourCC codecFourCC, NRTCodecFourCC baseCodecFourCC, NRTCodecFamily codecFamily,
                  NRTVideoFrameRate videoFrameRate, NRTFrameFormat frameFormat, std::string displayName,
                  int64_t bitDepth, NRTChromaSubsampling chromaSubsampling, bool encodesSuperLuma, bool isRGB,
                  bool isYCbCr, bool isUncompressed, bool isDNxHD, bool isDNxHR, bool isAvid, bool isAvidDV,
                  bool isRAW, bool supportsAlpha, NRTBitRate bitRate)
        : codecFourCC(codecFourCC), baseCodecFourCC(baseCodecFourCC), codecFamily(codecFamily),
          videoFrameRate(videoFrameRate), frameFormat(frameFormat), displayName(std::move(displayName)),
          bitDepth(bitDepth), chromaSubsampling(chromaSubsampling), encodesSuperLuma(encodesSuperLuma),
          isRGB(isRGB), isYCbCr(isYCbCr), isUncompressed(isUncompressed), isDNxHD(isDNxHD), isDNxHR(isDNxHR),
          isAvid(isAvid), isAvidDV(isAvidDV), isRAW(isRAW), supportsAlpha(supportsAlpha), bitRate(bitRate) {}

    // The same, storing the display name's text.
    NRTFourCCItem(NRTCodecFourCC codecFourCC, NRTCodecFourCC baseCodecFourCC, NRTCodecFamily codecFamily,
                  NRTVideoFrameRate videoFrameRate, NRTFrameFormat frameFormat, NRTDisplayName displayName,
                  int64_t bitDepth, NRTChromaSubsampling chromaSubsampling, bool encodesSuperLuma, bool isRGB,
                  bool isYCbCr, bool isUncompressed, bool isDNxHD, bool isDNxHR, bool isAvid, bool isAvidDV,
                  bool isRAW, bool supportsAlpha, NRTBitRate bitRate)
        : NRTFourCCItem(codecFourCC, baseCodecFourCC, codecFamily, videoFrameRate, frameFormat,
                        std::string(rawValue(displayName)), bitDepth, chromaSubsampling, encodesSuperLuma, isRGB,
                        isYCbCr, isUncompressed, isDNxHD, isDNxHR, isAvid, isAvidDV, isRAW, supportsAlpha, bitRate) {}
};

}  // namespace nerith
