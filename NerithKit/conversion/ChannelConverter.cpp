/*
 * Turns a decoded frame into one an encoder can take, and holds the size and progress arithmetic
 * that the converters share. In postProcessSample a frame passes through fitting, the size check,
 * scaling, the curve for linear camera footage and the change of pixel format, in that order. The
 * size helpers need only a description, so a caller can also work out and refuse a size before any
 * frame exists.
 */
#include "NerithKit/conversion/ChannelConverter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "NerithKit/core/NRTCameraCurves.h"
#include "NerithKit/core/NRTImage.h"
#include "NerithKit/core/NRTTime.h"

namespace nerith {

namespace {

bool isProResRAW(NRTCodecFourCC codec) {
    return codec == NRTCodecFourCC::proResRAW || codec == NRTCodecFourCC::proResRAWHQ;
}

bool isSonyRAW(NRTCodecFourCC codec) { return codec == NRTCodecFourCC::sonyXOCN || codec == NRTCodecFourCC::sonyRAW; }

// Applies `curve` to red, green and blue; alpha becomes 1.
template <typename Curve>
std::shared_ptr<const NRTImage> encodeComponents(const NRTImage& image, Curve curve) {
    auto filtered = image.storage().applyImageFilter([&](RGBA<Float> pixel) {
        return RGBA<Float>(curve(pixel.red), curve(pixel.green), curve(pixel.blue), 1.0f);
    });
    return NRTImage::withStorage(std::make_unique<decltype(filtered)>(std::move(filtered)));
}

}  // namespace

std::optional<CGSize> outputFrameSize(const TranscodePreset& preset, const NRTVideoMediaDescription& source) {
    if (!preset.scaledSize) return std::nullopt;
    const CGSize box = preset.scaledSize->asNSSize();
    const bool displayUsable = source.displaySize.width > 0 && source.displaySize.height > 0;
    const CGSize size = displayUsable ? source.displaySize : source.encodedSize;
    // The tighter side decides, and a scale above 1 enlarges a small source. For 4096x2160 in a
    // 1920x1080 box, s is min(0.46875, 0.5) = 0.46875, giving 1920x1012.5 and, after rounding
    // down, 1920x1012.
    const double s = std::min(box.width / size.width, box.height / size.height);
    const auto even = [](double side) { return std::floor(side / 2) * 2; };
    return CGSize{even(s * size.width), even(s * size.height)};
}

std::optional<std::string> outputSizeRefusal(const CGSize& size) {
    const auto side = [](double value) {
        char text[32];
        std::snprintf(text, sizeof text, "%.0f", value);
        return std::string(text);
    };
    const std::string text = side(size.width) + "x" + side(size.height);
    // The negated form also catches NaN, which a source with zero sizes produces when an infinite
    // scale is multiplied by 0; a plain "less than 2" test would let it through.
    if (!(size.width >= 2 && size.height >= 2))
        return "The output frame size " + text + " has no picture: the preset's box needs sides of at least 2 pixels.";
    if (size.width > kLargestOutputSide || size.height > kLargestOutputSide)
        return "The output frame size " + text + " is larger than " + side(kLargestOutputSide) + " pixels per side.";
    return std::nullopt;
}

double presentationSeconds(const NRTMediaTimingDescription& timing) {
    return NRTTime(timing.pts, timing.timeScale).asSeconds();
}

double progressAt(double seconds, double duration, double previous) {
    const double ratio = seconds / duration;
    // The finite test has to come first because clamp would hand a NaN on. 12 s of an expected 10
    // s gives 1.2, cut to 1.
    return std::isfinite(ratio) ? std::clamp(ratio, 0.0, 1.0) : previous;
}

std::shared_ptr<NRTVideoSample> ChannelConverter::postProcessSample(
    std::shared_ptr<NRTVideoSample> sample, const TranscodePreset& preset,
    const NRTVideoMediaDescription& sourceTrackDescription) {
    std::shared_ptr<const NRTImage> image = NRTImage::withSample(std::move(sample));
    // A copy, taken before scaling replaces the image, so the transfer test further down still
    // sees the frame as it was delivered.
    const NRTVideoMediaDescription desc = image->sample()->description();

    if (const std::optional<CGSize> target = outputFrameSize(preset, desc)) {
        if (std::optional<std::string> refusal = outputSizeRefusal(*target)) throw ConversionError(*refusal);
        // Compared with the display size even when the encoded size gave the target; a frame of
        // non-square pixels (encoded size other than its display size) is always scaled.
        const auto same = [&](const CGSize& size) { return target->width == size.width && target->height == size.height; };
        if (!same(desc.displaySize) || !same(desc.encodedSize))
            image = NRTImage::withStorage(image->storage().scaleImage(static_cast<int64_t>(target->width),
                                                                      static_cast<int64_t>(target->height)));
    }

    // The frame tells whether its light is linear, the track tells which camera format it came
    // from. Linear frames of other codecs keep their values.
    if (desc.colorspace.colorTransfer == NRTColorTransfer::linear) {
        const NRTCodecFourCC codec = sourceTrackDescription.codec;
        if (isProResRAW(codec)) {
            image = encodeComponents(*image, camera_curves::pq);
        } else if (isSonyRAW(codec)) {
            image = encodeComponents(*image, [](float v) { return std::clamp(camera_curves::sonyLog3(v), 0.0f, 1.0f); });
        }
    }

    // Going to 8 bits comes after the curve: linear values quantised first would leave too few
    // steps in the shadows.
    return image->makeCopyOfFormat(NRTCodecFourCC::uncompressedYCbCr8bit420Planar)->sample();
}

}  // namespace nerith
