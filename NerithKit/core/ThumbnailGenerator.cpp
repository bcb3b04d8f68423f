/*
 * Turns one frame of a clip into a picture on disk. thumbnail() takes a sample from the first
 * video track, scales it when its size calls for that, picks at most one per-pixel operation and
 * writes the result. A LUT wins over the Rec. 709 conversion, which wins over plain camera log
 * encoding. For ProRes RAW the camera's gamut and curve come from the clip's metadata, which stays
 * cached between calls. lookUp() does no bounds checks: it relies on setApplyLUT() having checked
 * the table and on colours already clamped to [0, 1].
 */
#include "NerithKit/core/ThumbnailGenerator.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>

#include "NerithKit/core/NRTCameraCurves.h"
#include "NerithKit/core/NRTColorScience.h"
#include "NerithKit/core/NRTImage.h"
#include "NerithKit/core/NRTRec709Conversion.h"
#include "NerithKit/utils/LineSink.h"
#include "NerithKit/utils/UnicodeText.h"

namespace nerith {

namespace {

using PixelOperation = std::function<RGBA<Float>(RGBA<Float>)>;
using Curve = float (*)(float);

bool isSonyRAW(NRTCodecFourCC codec) { return codec == NRTCodecFourCC::sonyXOCN || codec == NRTCodecFourCC::sonyRAW; }

// Kept apart from the Sony formats because ProRes RAW does not tell the camera: its gamut and
// curve are looked up in the metadata, while Sony RAW needs only a fixed curve.
bool isProResRAW(NRTCodecFourCC codec) {
    return codec == NRTCodecFourCC::proResRAW || codec == NRTCodecFourCC::proResRAWHQ;
}

// Clamped to [0, 1]; NaN becomes 0 so that a table position is always inside the table.
float unit(float v) { return v > 0.0f ? std::min(v, 1.0f) : 0.0f; }

// The largest side an image file takes.
constexpr double kLargestSide = 65500;

// The even-sided size whose longer edge is `target`, aspect kept. A display side of 0 or less
// has no such size; a side no image file takes is refused before any pixel is made for it.
CGSize fittedSize(int64_t target, CGSize display) {
    // Written as a negated test so that a NaN side is refused as well.
    if (!(display.width > 0 && display.height > 0)) throw NRTMovieReaderError(NRTMovieReaderError::noVideoTrack);
    const double t = static_cast<double>(target);
    // The smaller ratio makes both edges fit. It is not capped at 1, so a frame smaller than the
    // target is enlarged.
    const double s = std::min(t / display.width, t / display.height);
    // Halving, flooring and doubling rounds each side down to an even number: 1000x750 with target
    // 500 gives s = 0.5, and 500x375 becomes 500x374.
    const CGSize size{std::floor(display.width * s * 0.5) * 2, std::floor(display.height * s * 0.5) * 2};
    if (size.width > kLargestSide || size.height > kLargestSide) throw NRTSampleErrors(NRTSampleErrors::cantDoThis);
    return size;
}

// The size a frame is shown at without a target: its display size, when its pixels are not
// square (an encoded size other than a positive display size); none when no scaling is due.
std::optional<CGSize> squarePixelSize(const NRTVideoMediaDescription& frame) {
    const CGSize display = frame.displaySize;
    if (!(display.width > 0 && display.height > 0) ||
        (display.width == frame.encodedSize.width && display.height == frame.encodedSize.height))
        return std::nullopt;
    // Rounded to whole pixels only; unlike fittedSize(), odd sides are kept.
    const CGSize size{std::round(display.width), std::round(display.height)};
    if (size.width > kLargestSide || size.height > kLargestSide) throw NRTSampleErrors(NRTSampleErrors::cantDoThis);
    return size;
}

// Mirrored around 0, so the argument of the logarithm never drops below 1. Both branches give
// 0.092864126 at v = 0.
float canonLog(float v) {
    return v >= 0 ? 0.24136077f * std::log10(96.777084f * v + 1) + 0.092864126f
                  : -0.24136077f * std::log10(-96.777084f * v + 1) + 0.092864126f;
}

// The straight part below 0.01 keeps 0 and negative input away from the logarithm; the two parts
// meet at about 0.181.
float panasonicVLog(float v) { return v < 0.01f ? 5.6f * v + 0.125f : 0.241514f * std::log10(v + 0.00873f) + 0.598206f; }

// Same shape as the curve above, with the parts meeting at about 0.1399 for v = 0.0078.
float djiDLog(float v) {
    return v <= 0.0078f ? 6.025f * v + 0.0929f : 0.256663f * std::log10(0.9892f * v + 0.0108f) + 0.584555f;
}

// The parts meet at about 0.1007 for v = 0.000889.
float fujiFLog2(float v) {
    return v < 0.000889f ? 8.799461f * v + 0.092864f : 0.245281f * std::log10(5.555556f * v + 0.064829f) + 0.384316f;
}

// Trilinear lookup in a checked 3D table; r, g and b lie in [0, 1].
RGBA<Float> lookUp(const LUT& lut, float r, float g, float b) {
    const int64_t n = lut.type.size;
    const float last = static_cast<float>(n - 1);
    struct Axis {
        int64_t lower, upper;
        double fraction;
    };
    // Finds the two table positions around v and how far v lies between them. With n = 3, v = 0.25
    // gives p = 0.5, so positions 0 and 1 with fraction 0.5. A whole p has equal positions and
    // fraction 0, which is why v = 1 stays on the last entry instead of reading past it.
    const auto axis = [&](float v) {
        const float p = v * last;
        const float lower = std::floor(p);
        return Axis{static_cast<int64_t>(lower), static_cast<int64_t>(std::ceil(p)), static_cast<double>(p - lower)};
    };
    const Axis ax[3] = {axis(r), axis(g), axis(b)};
    double sum[3] = {0, 0, 0};
    // Bits 0, 1 and 2 of the corner number choose the lower or upper position for red, green and
    // blue; corner 5 (binary 101) is upper red, lower green, upper blue. The eight weights add up
    // to 1.
    for (int corner = 0; corner < 8; ++corner) {
        int64_t index[3];
        double weight = 1;
        for (int a = 0; a < 3; ++a) {
            const bool upper = (corner >> a) & 1;
            index[a] = upper ? ax[a].upper : ax[a].lower;
            weight *= upper ? ax[a].fraction : 1 - ax[a].fraction;
        }
        // Red runs fastest, then green, then blue: with n = 33, position (1, 2, 3) is entry 1 + 33
        // * (2 + 33 * 3) = 3334.
        const RGBTuple& entry = lut.lutContents[static_cast<size_t>(index[0] + n * (index[1] + n * index[2]))];
        sum[0] += entry.r * weight;
        sum[1] += entry.g * weight;
        sum[2] += entry.b * weight;
    }
    const auto out = [](double v) { return std::clamp(static_cast<float>(v), 0.0f, 1.0f); };
    return {out(sum[0]), out(sum[1]), out(sum[2]), 1.0f};
}

// Each of red, green and blue through `curve`, then clamped; alpha 1.
RGBA<Float> encoded(float3 rgb, Curve curve) {
    return {unit(curve(rgb.x)), unit(curve(rgb.y)), unit(curve(rgb.z)), 1.0f};
}

float sonyLog(float v) { return camera_curves::sonyLog3(v); }

}  // namespace

// What linear ProRes RAW is encoded into: the pixels are first converted to `gamut`, then put
// through `curve`.
struct ThumbnailGenerator::Camera {
    NRTColorPrimaries gamut;
    Curve curve;
};

// The member is assigned last, so a throw from a check leaves the old table in use. Passing no
// table removes the current one.
void ThumbnailGenerator::setApplyLUT(std::optional<LUT> lut) {
    if (lut) {
        if (lut->type.type != LUTDimensions::LUT_3D_SIZE) throw LUTParsingErrors(LUTParsingErrors::Case::unsupportedType);
        if (lut->type.size < 1) throw LUTParsingErrors(LUTParsingErrors::Case::badSize);
        lut->validate();
    }
    applyLUT_ = std::move(lut);
}

// Matches the manufacturer in the metadata to a gamut and log curve. A failed read leaves the
// cache empty, so the next call tries again.
ThumbnailGenerator::Camera ThumbnailGenerator::findCamera(NRTColorPrimaries samplePrimaries) {
    if (!cachedMetaData_) {
        if (auto* metadataReader = dynamic_cast<NRTMovieMetadataReader*>(clipReader_.get())) {
            // A clip whose metadata cannot be read gets the default camera.
            try {
                cachedMetaData_ = metadataReader->readMetadata();
            } catch (...) {
            }
        }
    }
    // Used when there is no metadata, no manufacturer text or an unknown maker: the sample's own
    // primaries with the PQ curve.
    const Camera fallback{samplePrimaries, camera_curves::pq};
    if (!cachedMetaData_) return fallback;
    const std::optional<NRTMetadataItem> item = cachedMetaData_->findItem("com.apple.proapps.manufacturer");
    const std::optional<std::string> text = item ? item->valueAsString() : std::nullopt;
    if (!text) return fallback;
    // Lowercased so that "Canon" and "CANON" both match.
    const std::string maker = text::lowercased(*text);
    if (maker == "canon") return {NRTColorPrimaries::canonCinemaGamut, canonLog};
    if (maker == "sony") return {NRTColorPrimaries::sonySGamutCine, sonyLog};
    if (maker == "panasonic") return {NRTColorPrimaries::panasonicVGamut, panasonicVLog};
    if (maker == "dji") return {NRTColorPrimaries::djiDGamut, djiDLog};
    if (maker == "fujifilm") return {NRTColorPrimaries::smpteBT2020, fujiFLog2};
    printLine("unsupport prraw transfer func " + maker);
    return fallback;
}

void ThumbnailGenerator::thumbnail(const NRTTime& forTime) {
    const std::vector<std::shared_ptr<NRTMovieVideoTrackReader>> videoTracks = clipReader_->videoTracks();
    if (videoTracks.empty()) throw NRTMovieReaderError(NRTMovieReaderError::noVideoTrack);
    NRTMovieVideoTrackReader& track = *videoTracks.front();

    // The reader has to be configured before the sample is requested below, or the size hint would
    // come too late for this frame.
    if (targetThumbSize && scaledReadOptimizations) {
        NRTMovieReaderContext context;
        context.preferedFrameSize = fittedSize(*targetThumbSize, track.mediaDescription().displaySize);
        context.preferedColorSpace = NRTMediaVideoColor::unknown();
        context.isThumbnailing = true;
        clipReader_->configure(context);
    }

    std::shared_ptr<NRTVideoSample> sample = track.sample(forTime);
    // Fetched before the sample is moved into the image, because the pointer is not usable
    // afterwards.
    const NRTVideoMediaDescription desc = sample->description();
    std::shared_ptr<const NRTImage> image = NRTImage::withSample(std::move(sample));

    // Fitted to the target; a frame of non-square pixels is scaled also when its display size
    // is the target, or to its display size when there is no target.
    const std::optional<CGSize> size =
        targetThumbSize ? std::optional(fittedSize(*targetThumbSize, desc.displaySize)) : squarePixelSize(desc);
    const auto same = [&](const CGSize& other) { return size->width == other.width && size->height == other.height; };
    // Scaling is skipped only when the size equals both the display and the encoded size. A
    // 1440x1080 frame shown at 1920x1080 is therefore stretched even though its display size
    // already matches.
    if (size && !(same(desc.displaySize) && same(desc.encodedSize)))
        image = NRTImage::withStorage(
            image->storage().scaleImage(static_cast<int64_t>(size->width), static_cast<int64_t>(size->height)));

    const NRTCodecFourCC codec = track.mediaDescription().codec;
    const NRTColorTransfer transfer = desc.colorspace.colorTransfer;
    const bool linear = transfer == NRTColorTransfer::linear;
    // Linear camera RAW re-encoded into the camera's log curve, clamped.
    std::function<RGBA<Float>(float3)> cameraEncoding;
    if (linear && isSonyRAW(codec)) {
        cameraEncoding = [](float3 rgb) { return encoded(rgb, sonyLog); };
    } else if (linear && isProResRAW(codec) && (applyLUT_ || !applyRec709)) {
        // Not reached when the Rec. 709 conversion will run without a LUT, since that uses no
        // camera encoding; the metadata is then not read either.
        const Camera camera = findCamera(desc.colorspace.colorPrimaries);
        // The source side is fixed at BT.2020. The sample's primaries matter only as the target
        // gamut when findCamera() falls back.
        const std::optional<float3x3> toCamera =
            NRTColorScience::rgb2rgbMatrixForPrimaryConversion(NRTColorPrimaries::smpteBT2020, camera.gamut);
        if (!toCamera) throw NRTMovieReaderError(NRTMovieReaderError::noVideoTrack);
        cameraEncoding = [matrix = *toCamera, curve = camera.curve](float3 rgb) { return encoded(matrix * rgb, curve); };
    }

    PixelOperation operation;
    if (applyLUT_) {
        // Held by reference to avoid copying the table into the operation, which does not outlive
        // this call.
        const LUT& lut = *applyLUT_;
        operation = [&lut, cameraEncoding](RGBA<Float> pixel) {
            const float3 rgb{pixel.red, pixel.green, pixel.blue};
            // Footage without a camera encoding still has to be clamped here, since lookUp()
            // accepts only [0, 1].
            const RGBA<Float> in = cameraEncoding ? cameraEncoding(rgb) : RGBA<Float>(unit(rgb.x), unit(rgb.y), unit(rgb.z));
            return lookUp(lut, in.red, in.green, in.blue);
        };
    } else if (applyRec709) {
        // Gets the frame's pixels as they are, with their primaries and transfer; a Sony camera
        // encoding prepared above is not applied.
        operation = NRTRec709Conversion(desc.colorspace.colorPrimaries, transfer);
    } else if (cameraEncoding) {
        operation = [cameraEncoding](RGBA<Float> pixel) { return cameraEncoding({pixel.red, pixel.green, pixel.blue}); };
    }

    if (operation) {
        auto filtered = image->storage().applyImageFilter(operation);
        image = NRTImage::withStorage(std::make_unique<decltype(filtered)>(std::move(filtered)));
    } else {
        image = image->makeCopyOfFormat(NRTCodecFourCC::uncompressedRGBAfloat);
    }
    // The destination is first used here, so an error in an earlier step leaves it untouched.
    image->writeImageToDisk(destination_, ImageFormat::byExtension);
}

}  // namespace nerith
