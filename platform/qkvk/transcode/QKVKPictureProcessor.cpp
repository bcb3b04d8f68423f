/*
 * Turns decoded video frames into frames of the encoder's pixel format and size, applying a
 * resize, LUTs, colour conversions and text overlays on the way. Settings are checked once in
 * make, which fixes the picture's rectangle inside the output frame and builds the tables and
 * drawers; process then runs per frame and relies on them. A frame goes one of three ways: passed
 * on by reference, scaled straight into the output, or scaled to 8-bit RGB, changed by runSteps
 * and converted to the output format. The two scaling contexts are kept between frames, so one
 * processor holds state that process changes while it runs.
 */
#include "platform/qkvk/transcode/QKVKPictureProcessor.h"

#include <algorithm>
#include <array>
#include <cmath>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "NerithKit/core/NRTColorScience.h"
#include "platform/qkvk/thumbnails/QKVKTrilinearLUT.h"
#include "platform/qkvk/transcode/QKVKTextOverlay.h"

namespace qkvk {
namespace {

using nerith::NRTColorScience;

// The largest frame side the service takes; beyond it sizes are refused before any buffer is
// sized from them.
constexpr double kMaxSide = 16384;

// Drops the fraction, then the lowest bit, and never goes below 2: 1279.9 becomes 1279 and then
// 1278. Sides are kept even so that planes with halved chroma divide without a remainder. The
// caller checks the range first, as the cast to int needs a value that fits.
int evenSide(double side) { return std::max(2, static_cast<int>(side) & ~1); }

// Colour code points of a frame; unspecified ones are taken as Rec. 709.
QKVKColorCodes frameColor(const AVFrame& frame) {
    // Code 2 is the standard's "unspecified"; zero and negative codes are treated the same way, so
    // the result is always a positive code.
    const auto known = [](int code) { return code > 0 && code != 2 ? code : 1; };
    return {known(frame.color_primaries), known(frame.color_trc), known(frame.colorspace)};
}

// sws coefficients of a matrix code point; Rec. 709 when libswscale has none for it.
const int* coefficients(int64_t matrix) {
    // Codes that share a case have the same coefficients in libswscale. Code 1, which frameColor
    // puts in for unknown values, is served by the default.
    switch (matrix) {
        case 5: case 6: return sws_getCoefficients(SWS_CS_ITU601);
        case 7: return sws_getCoefficients(SWS_CS_SMPTE240M);
        case 9: case 10: return sws_getCoefficients(SWS_CS_BT2020);
        default: return sws_getCoefficients(SWS_CS_ITU709);
    }
}

// 8-bit RGB from one colour to another through linear light: the source's curve, the gamut
// matrix, the inverse of the destination's curve. Absent when either curve or gamut is
// unknown here or both colours are the same.
struct ColorConversion {
    // Linear light of each coded source level, so that a pixel costs three lookups instead of
    // three curve evaluations.
    std::array<float, 256> linear{};
    // Takes linear RGB in the source's primaries to linear RGB in the destination's.
    nerith::float3x3 matrix{};
    // The destination's coded levels in linear light, rising.
    std::array<float, 256> levels{};

    // Only primaries and transfer are compared: the pixels are already RGB, so a different YUV
    // matrix alone calls for no conversion here. Callers take an empty result as "leave the image
    // as it is".
    static std::optional<ColorConversion> make(const QKVKColorCodes& from, const QKVKColorCodes& to) {
        if (from.primaries == to.primaries && from.transfer == to.transfer) return std::nullopt;
        const auto decode = NRTColorScience::linearizeFunc(static_cast<nerith::NRTColorTransfer>(from.transfer));
        const auto encode = NRTColorScience::linearizeFunc(static_cast<nerith::NRTColorTransfer>(to.transfer));
        const auto matrix = NRTColorScience::rgb2rgbMatrixForPrimaryConversion(
            static_cast<nerith::NRTColorPrimaries>(from.primaries), static_cast<nerith::NRTColorPrimaries>(to.primaries));
        if (!decode || !encode || !matrix) return std::nullopt;
        ColorConversion conversion;
        conversion.matrix = *matrix;
        // Both tables hold the coded-to-linear direction, in spite of the name encode; toLevel
        // inverts the destination's curve by searching its table.
        for (int level = 0; level < 256; ++level) {
            conversion.linear[level] = decode(level / 255.0f);
            conversion.levels[level] = encode(level / 255.0f);
        }
        return conversion;
    }

    // Finds the coded level whose linear value is nearest, by binary search, which needs the table
    // to rise. With neighbouring levels at 0.10 and 0.14, the value 0.11 is 0.01 from the lower
    // and 0.03 from the upper, so the lower is taken; a tie goes to the upper. Values outside the
    // table, as the gamut matrix can yield, end at 0 or 255.
    uint8_t toLevel(float value) const {
        const auto above = std::lower_bound(levels.begin(), levels.end(), value);
        if (above == levels.begin()) return 0;
        if (above == levels.end()) return 255;
        const auto below = above - 1;
        return static_cast<uint8_t>((value - *below < *above - value ? below : above) - levels.begin());
    }

    // Works in place on packed RGB triples. The three levels of a pixel are all read into the
    // matrix product before the first is overwritten, since each output channel depends on all
    // three inputs.
    void apply(QKVKImage& image) const {
        for (size_t i = 0; i + 2 < image.pixels.size(); i += 3) {
            uint8_t* pixel = &image.pixels[i];
            const nerith::float3 out = matrix * nerith::float3{linear[pixel[0]], linear[pixel[1]], linear[pixel[2]]};
            pixel[0] = toLevel(out.x);
            pixel[1] = toLevel(out.y);
            pixel[2] = toLevel(out.z);
        }
    }
};

// Plane pointers of the frame moved to (x, y); x and y are even.
void offsetPlanes(const AVFrame& frame, int x, int y, uint8_t* planes[4]) {
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
    // Bytes per sample, rounded up from the bit depth: 8 bits give 1, 10 bits give (10 + 7) / 8 =
    // 2.
    const int bytes = (descriptor->comp[0].depth + 7) / 8;
    for (int plane = 0; plane < 4; ++plane) {
        planes[plane] = frame.data[plane];
        if (!planes[plane]) continue;
        // Planes 1 and 2 are shifted by the format's chroma subsampling; plane 3 has full
        // resolution like plane 0. In planar 4:2:0 with 10 bits, x = 100 moves plane 0 by 200
        // bytes and the chroma planes by 50 samples, 100 bytes. An odd x would lose half a chroma
        // sample in the shift and set chroma off against luma.
        const bool chroma = plane == 1 || plane == 2;
        const int px = chroma ? x >> descriptor->log2_chroma_w : x;
        const int py = chroma ? y >> descriptor->log2_chroma_h : y;
        planes[plane] += static_cast<ptrdiff_t>(py) * frame.linesize[plane] + static_cast<ptrdiff_t>(px) * bytes;
    }
}

// Scales the picture; an interlaced picture is scaled field by field, each field into the same
// field of the target, so that the two moments of a frame never blend.
std::optional<std::string> scaleInto(SwsContext*& context, const uint8_t* const source[], const int sourceStride[],
                                     int width, int height, AVPixelFormat from, int64_t fromMatrix, uint8_t* const target[],
                                     const int targetStride[], int targetWidth, int targetHeight, AVPixelFormat to,
                                     int64_t toMatrix, bool fields = false) {
    // Below four rows a field would have fewer than two, so such small pictures are scaled whole
    // even when interlaced.
    if (fields && height >= 4 && targetHeight >= 4) {
        for (int field = 0; field < 2; ++field) {
            const uint8_t* fieldSource[4] = {};
            uint8_t* fieldTarget[4] = {};
            int fieldSourceStride[4] = {}, fieldTargetStride[4] = {};
            for (int plane = 0; plane < 4; ++plane) {
                // Field 0 starts at row 0 and field 1 at row 1; the doubled stride then steps over
                // the other field's rows. A 1080-row picture becomes two pictures of 540 rows.
                if (source[plane]) fieldSource[plane] = source[plane] + field * sourceStride[plane];
                if (target[plane]) fieldTarget[plane] = target[plane] + field * targetStride[plane];
                fieldSourceStride[plane] = sourceStride[plane] * 2;
                fieldTargetStride[plane] = targetStride[plane] * 2;
            }
            // The recursive call leaves the fields argument at false and so takes the plain path
            // below. Both fields have the same sizes and formats, so the second reuses the context
            // of the first.
            if (auto failure = scaleInto(context, fieldSource, fieldSourceStride, width, height / 2, from, fromMatrix,
                                         fieldTarget, fieldTargetStride, targetWidth, targetHeight / 2, to, toMatrix))
                return failure;
        }
        return std::nullopt;
    }
    // Returns the same context while sizes, formats and flags are unchanged, and otherwise frees
    // it and makes a new one. The context is a reference to the caller's pointer, which therefore
    // has to take the result: the old value may be gone.
    context = sws_getCachedContext(context, width, height, from, targetWidth, targetHeight, to, SWS_BICUBIC, nullptr,
                                   nullptr, nullptr);
    if (!context) return "Cannot convert the video frames to the output's format.";
    int* inverse = nullptr;
    int* table = nullptr;
    int sourceRange = 0, targetRange = 0, brightness = 0, contrast = 0, saturation = 0;
    // Read first so that the call below replaces only the two matrices and hands ranges,
    // brightness, contrast and saturation back unchanged.
    sws_getColorspaceDetails(context, &inverse, &sourceRange, &table, &targetRange, &brightness, &contrast,
                             &saturation);
    // Set on every call, because the cached context is not matched by matrix: a stream that
    // changes its matrix but not its size would otherwise keep the old coefficients.
    sws_setColorspaceDetails(context, coefficients(fromMatrix), sourceRange, coefficients(toMatrix), targetRange,
                             brightness, contrast, saturation);
    sws_scale(context, source, sourceStride, 0, height, target, targetStride);
    return std::nullopt;
}

}  // namespace

// Answers either a processor with an empty message or null with the reason.
QKVKMade<QKVKPictureProcessor> QKVKPictureProcessor::make(const QKVKPictureShape& output,
                                                          const QKVKTranscodeSettings& settings) {
    std::unique_ptr<QKVKPictureProcessor> processor(new QKVKPictureProcessor());
    processor->output_ = output;
    processor->outputFormat_ = av_get_pix_fmt(output.pixelFormat.c_str());
    if (processor->outputFormat_ < 0) return {nullptr, "Unknown pixel format " + output.pixelFormat + "."};
    if (output.width < 2 || output.height < 2 || output.width > kMaxSide || output.height > kMaxSide)
        return {nullptr, "The output frame size is out of range."};
    // Without a resize filter the picture fills the whole output frame at offset 0.
    processor->pictureWidth_ = output.width;
    processor->pictureHeight_ = output.height;
    for (const QKVKVideoFilter& filter : settings.filters) {
        if (const auto* resize = std::get_if<QKVKResizeFilter>(&filter)) {
            const double w = resize->frameSize.width, h = resize->frameSize.height;
            // The size test is written as a negated "is in range" so that NaN, for which every
            // comparison is false, is refused too.
            if (!(w >= 2 && h >= 2 && w <= kMaxSide && h <= kMaxSide) || !std::isfinite(resize->insetX) ||
                !std::isfinite(resize->insetY))
                return {nullptr, "The picture size of the resize filter is out of range."};
            // The picture is cut down to the output frame, not scaled in proportion: a resize to
            // 1440.5 x 1200 in a 1920 x 1080 output gives 1440 x 1080.
            processor->pictureWidth_ = std::min(evenSide(w), output.width & ~1);
            processor->pictureHeight_ = std::min(evenSide(h), output.height & ~1);
            // Keeps the picture wholly inside the frame at an even offset. In a 1920-wide output
            // with a 1440-wide picture, an inset of 501.7 becomes 500 and is then held to 480; a
            // negative inset becomes 0. This has to follow the size, which sets the limit.
            processor->pictureX_ = std::clamp(static_cast<int>(resize->insetX) & ~1, 0,
                                              (output.width - processor->pictureWidth_) & ~1);
            processor->pictureY_ = std::clamp(static_cast<int>(resize->insetY) & ~1, 0,
                                              (output.height - processor->pictureHeight_) & ~1);
            // A resize is fully absorbed into the rectangle and not kept as a step, so it does not
            // by itself force the way through RGB. With several resize filters, the last one
            // counts.
            continue;
        }
        if (const auto* lut = std::get_if<QKVKLutFilter>(&filter)) {
            auto table = lut->lut ? QKVKTrilinearLUT::make(lut->lut->table()) : nullptr;
            if (!table) return {nullptr, "The LUT cannot be applied."};
            // One table is added per LUT filter, in the filters' order; runSteps counts through
            // them in step with filters_, so the two lists must stay matched.
            processor->luts_.push_back(std::move(table));
        }
        processor->filters_.push_back(filter);
    }
    processor->timecode_ = settings.timecode;
    // Built after the filter loop because the drawers are given the picture's size, which a later
    // resize filter could still change.
    for (const QKVKOverlay& overlay : settings.overlays) {
        std::string error;
        auto drawer = QKVKTextOverlay::make(overlay, processor->pictureWidth_, processor->pictureHeight_,
                                            settings.timecode.has_value(), error);
        if (!drawer) return {nullptr, error};
        processor->overlays_.push_back(std::move(drawer));
    }
    processor->needsRGB_ = !processor->filters_.empty() || !processor->overlays_.empty();
    return {std::move(processor), {}};
}

QKVKPictureProcessor::~QKVKPictureProcessor() {
    sws_freeContext(toPicture_);
    sws_freeContext(toOutput_);
}

// The last output colour filter decides; LUT filters do not change the answer, and with no such
// filter the source's colour goes through. process labels the output frame with this.
QKVKColorCodes QKVKPictureProcessor::outputColor(const QKVKColorCodes& source) const {
    QKVKColorCodes color = source;
    for (const QKVKVideoFilter& filter : filters_)
        if (const auto* output = std::get_if<QKVKOutputColorFilter>(&filter)) color = output->color;
    return color;
}

// Runs the filters in the order of the settings, with current tracking which colour the pixels are
// taken to be in. Each conversion starts from what the step before left, so the order of the
// filters matters.
std::optional<std::string> QKVKPictureProcessor::runSteps(QKVKImage& image, const QKVKColorCodes& source,
                                                         int64_t frameNumber) {
    QKVKColorCodes current = source;
    size_t lut = 0;
    for (const QKVKVideoFilter& filter : filters_) {
        if (const auto* lutFilter = std::get_if<QKVKLutFilter>(&filter)) {
            if (const auto conversion = ColorConversion::make(current, lutFilter->inputColor)) conversion->apply(image);
            luts_[lut++]->apply(image);
            // The LUT's output colour is what the next colour filter says it is.
            current = lutFilter->inputColor;
        } else if (const auto* output = std::get_if<QKVKOutputColorFilter>(&filter)) {
            if (const auto conversion = ColorConversion::make(current, output->color)) conversion->apply(image);
            current = output->color;
        }
    }
    // Overlays are drawn after the filters, so no LUT or colour conversion alters their pixels.
    // The timecode is the starting one moved on by the frame number, formatted once for all
    // overlays.
    if (!overlays_.empty()) {
        const std::string timecode = timecode_ ? timecode_->timecodeOffset(frameNumber).timecodeString() : "";
        for (const auto& overlay : overlays_) overlay->draw(image, timecode);
    }
    return std::nullopt;
}

// The out frame must come in blank, since both ways below attach buffers to it without releasing
// earlier ones. When the frame is passed on as it is, out shares its pixel buffers, so writing to
// one would change the other.
std::optional<std::string> QKVKPictureProcessor::process(const AVFrame& frame, int64_t frameNumber, AVFrame& out) {
    if (frame.width <= 0 || frame.height <= 0 || frame.width > kMaxSide || frame.height > kMaxSide)
        return "The decoded frame size is out of range.";
    // A picture already in the encoder's format and size is passed on without a copy.
    if (!needsRGB_ && frame.format == outputFormat_ && frame.width == output_.width &&
        frame.height == output_.height && pictureWidth_ == output_.width && pictureHeight_ == output_.height)
        return av_frame_ref(&out, &frame) < 0 ? std::optional<std::string>("Out of memory.") : std::nullopt;
    // Format and size have to be set before the buffer is requested, as the library works out the
    // planes from them.
    out.format = outputFormat_;
    out.width = output_.width;
    out.height = output_.height;
    if (av_frame_get_buffer(&out, 0) < 0) return "Out of memory.";
    ptrdiff_t strides[4];
    for (int plane = 0; plane < 4; ++plane) strides[plane] = out.linesize[plane];
    // The new buffer's contents are undefined, so the area around a smaller picture is blacked out
    // first; the picture is then written over its part.
    if (pictureWidth_ != output_.width || pictureHeight_ != output_.height)
        av_image_fill_black(out.data, strides, static_cast<AVPixelFormat>(outputFormat_), AVCOL_RANGE_MPEG, out.width,
                            out.height);
    const QKVKColorCodes source = frameColor(frame);
    const QKVKColorCodes target = outputColor(source);
    out.color_primaries = static_cast<AVColorPrimaries>(target.primaries);
    out.color_trc = static_cast<AVColorTransferCharacteristic>(target.transfer);
    out.colorspace = static_cast<AVColorSpace>(target.matrix);
    // The field flags are carried over because scaling by field keeps each field in its own rows.
    out.interlaced_frame = frame.interlaced_frame;
    out.top_field_first = frame.top_field_first;
    const bool fields = frame.interlaced_frame != 0;
    uint8_t* place[4];
    offsetPlanes(out, pictureX_, pictureY_, place);
    const auto from = static_cast<AVPixelFormat>(frame.format);
    const auto to = static_cast<AVPixelFormat>(outputFormat_);
    // Without filters the target colour equals the source's, so one scaling step does resize and
    // format change together.
    if (!needsRGB_)
        return scaleInto(toOutput_, frame.data, frame.linesize, frame.width, frame.height, from, source.matrix, place,
                         out.linesize, pictureWidth_, pictureHeight_, to, target.matrix, fields);
    // Tightly packed with three bytes per pixel: a 1440 x 1080 picture has rows of 4320 bytes and
    // 4,665,600 bytes in all.
    QKVKImage image{pictureWidth_, pictureHeight_, std::vector<uint8_t>(size_t(pictureWidth_) * pictureHeight_ * 3)};
    // Only plane 0 is used; the null entries matter, as scaling by field offsets just the planes
    // that are present.
    uint8_t* rgb[4] = {image.pixels.data(), nullptr, nullptr, nullptr};
    const int rgbStride[4] = {pictureWidth_ * 3, 0, 0, 0};
    // The resize happens in this step, so filters and overlays work at the picture's final size.
    // It has its own context: sharing one with the step back would rebuild it twice per frame.
    if (auto failure = scaleInto(toPicture_, frame.data, frame.linesize, frame.width, frame.height, from, source.matrix,
                                 rgb, rgbStride, pictureWidth_, pictureHeight_, AV_PIX_FMT_RGB24, source.matrix, fields))
        return failure;
    if (auto failure = runSteps(image, source, frameNumber)) return failure;
    const uint8_t* rgbSource[4] = {image.pixels.data(), nullptr, nullptr, nullptr};
    // Both sides have the same size, so this only changes the format. The target's matrix is used
    // to match the colour space set on out, and the fields stay apart here too, since reducing
    // chroma vertically would otherwise mix them.
    return scaleInto(toOutput_, rgbSource, rgbStride, pictureWidth_, pictureHeight_, AV_PIX_FMT_RGB24, target.matrix,
                     place, out.linesize, pictureWidth_, pictureHeight_, to, target.matrix, fields);
}

}  // namespace qkvk
