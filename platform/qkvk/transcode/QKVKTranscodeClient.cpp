#include "platform/qkvk/transcode/QKVKTranscodeClient.h"

#include <algorithm>
#include <limits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

#include "platform/qkvk/QKVKCodecParameters.h"
#include "platform/qkvk/QKVKFFmpegOwners.h"
#include "platform/qkvk/QKVKPixelShape.h"
#include "platform/qkvk/QKVKVideoFormatMatrix.h"
#include "platform/qkvk/transcode/QKVKBoundedQueue.h"
#include "platform/qkvk/transcode/QKVKPictureProcessor.h"
#include "platform/qkvk/transcode/QKVKVideoDecoder.h"
#include "platform/qkvk/transcode/QKVKVideoEncoding.h"
#include "platform/qkvk/writing/QKVKEncoder.h"
#include "platform/qkvk/writing/QKVKTimeOrder.h"

namespace qkvk {
namespace {

// Samples waiting to be decoded, and frames between the stages: two frames keep every stage
// busy; a queue holds fewer when two would pass its byte budget (4K frames go one at a time).
constexpr size_t kQueuedSamples = 8;
constexpr size_t kQueuedFrames = 2;
constexpr int64_t kQueuedFrameBytes = 48 << 20;
constexpr double kMaxSide = 16384;

struct FrameSize {
    int width = 0;
    int height = 0;
};

// The encoded size: the output's encoded size, else its display size, else the input's; even.
// Zero when out of range.
FrameSize encodedSize(const QKVKVideoDescription* output, const AVCodecParameters& input) {
    nerith::CGSize size{double(input.width), double(input.height)};
    if (output && !output->encodedSize.isZero()) size = output->encodedSize;
    else if (output && !output->displaySize.isZero()) size = output->displaySize;
    if (!(size.width >= 2 && size.height >= 2 && size.width <= kMaxSide && size.height <= kMaxSide)) return {};
    return {static_cast<int>(size.width) & ~1, static_cast<int>(size.height) & ~1};
}

// The output's timing: time scale and ticks per frame.
struct OutputTiming {
    int32_t timeScale = 0;
    int64_t frameDuration = 0;
    bool retimed = false;
};

// Ticks of the input's time scale per source frame: the frame-rate code's (rounded), else the
// sample's own duration; 0 when neither is known. The first sample of a variable-rate source
// (a phone's, that drops frames) may last two frames.
int64_t sourceFrameDuration(const QKVKVideoDescription& input) {
    if (input.timeScale <= 0) return 0;
    const int64_t ticks = QKVKVideoFormatMatrix::frameTicksForVideoFramerate(input.framerate, input.timeScale);
    return ticks > 0 ? ticks : std::max<int64_t>(0, input.sampleDuration);
}

// The number of the frame at `time` on a grid of frameDuration ticks from 0, rounded; times
// before 0 (a trimmed source's pre-roll) give numbers below 0.
int64_t frameNumberAt(int64_t time, int64_t frameDuration) {
    if (frameDuration <= 0) return 0;
    return (time >= 0 ? time + frameDuration / 2 : time - frameDuration / 2) / frameDuration;
}

std::optional<OutputTiming> outputTiming(const QKVKVideoDescription& input, const QKVKVideoDescription* output) {
    if (input.timeScale <= 0 || input.sampleDuration < 0) return std::nullopt;
    OutputTiming timing{input.timeScale, sourceFrameDuration(input), false};
    if (output && output->framerate != 0 && output->framerate != input.framerate &&
        QKVKVideoFormatMatrix::frameRate(output->framerate)) {
        timing.timeScale = QKVKVideoFormatMatrix::defaultTimeScaleForVideoFramerate(output->framerate);
        timing.frameDuration = QKVKVideoFormatMatrix::defaultSampleDurationForVideoFramerate(output->framerate);
        timing.retimed = true;
    }
    if (timing.timeScale <= 0 || timing.frameDuration <= 0 || timing.frameDuration > INT32_MAX) return std::nullopt;
    return timing;
}

std::shared_ptr<const QKVKCodecParameters> taggedParameters(std::shared_ptr<const QKVKCodecParameters> parameters,
                                                            nerith::FourCharCode tag) {
    if (tag == 0 || !parameters) return parameters;
    AVCodecParameters* copy = avcodec_parameters_alloc();
    if (!copy || avcodec_parameters_copy(copy, &parameters->parameters()) < 0) {
        avcodec_parameters_free(&copy);
        return nullptr;
    }
    // FourCharCode holds the first character in its high byte; a codec tag in its low byte.
    copy->codec_tag = MKTAG(tag >> 24, (tag >> 16) & 0xFF, (tag >> 8) & 0xFF, tag & 0xFF);
    auto tagged = QKVKCodecParameters::copyOf(*copy);
    avcodec_parameters_free(&copy);
    return tagged;
}

// The pixel shape that shows the encoded size at the display size; {0, 1} without a display size.
AVRational sampleAspect(const QKVKVideoDescription& output) {
    return pixelAspectRatio(output.encodedSize, output.displaySize).value_or(AVRational{0, 1});
}

// Frames a queue between the stages holds for the source's size; a decoded frame is taken at
// four bytes a pixel, as 10-bit 4:2:2.
size_t queuedFrames(const QKVKVideoDescription& source) {
    const auto* parameters = source.codecParameters ? &source.codecParameters->parameters() : nullptr;
    if (!parameters || parameters->width <= 0 || parameters->height <= 0) return kQueuedFrames;
    const int64_t frameBytes = int64_t(parameters->width) * parameters->height * 4;
    return static_cast<size_t>(std::clamp<int64_t>(kQueuedFrameBytes / frameBytes, 1, kQueuedFrames));
}

}  // namespace

struct QKVKTranscodeClient::Pipeline {
    struct Input {
        std::shared_ptr<QKVKSampleData> sample;
        std::shared_ptr<const QKVKVideoDescription> format;
    };
    explicit Pipeline(size_t frames) : decoded(frames), processed(frames) {}
    QKVKBoundedQueue<Input> inputs{kQueuedSamples};
    QKVKBoundedQueue<QKVKFramePointer> decoded;
    QKVKBoundedQueue<QKVKFramePointer> processed;
    std::thread decoding, processing, encoding;

    void abort() {
        inputs.abort();
        decoded.abort();
        processed.abort();
    }
    ~Pipeline() {
        abort();
        for (std::thread* thread : {&decoding, &processing, &encoding})
            if (thread->joinable()) thread->join();
    }
};

QKVKTranscodeClient::QKVKTranscodeClient(std::shared_ptr<const QKVKVideoDescription> inputFormat,
                                         std::shared_ptr<const QKVKVideoDescription> outputFormat,
                                         QKVKTranscodeSettings outputSettings)
    : inputFormat_(std::move(inputFormat)), outputFormat_(std::move(outputFormat)), settings_(std::move(outputSettings)) {}

QKVKTranscodeClient::~QKVKTranscodeClient() {
    // A client let go without a flush did not finish: its stages stop as after a failure, and
    // nothing more reaches the delegate.
    failed_ = true;
    {
        std::lock_guard lock(delegateLock_);
        delegate_.reset();
        queue_.reset();
    }
    pipeline_.reset();
}

void QKVKTranscodeClient::setDelegate(std::weak_ptr<QKVKTranscodeClientDelegate> delegate,
                                      std::shared_ptr<platform::dispatch::Queue> queue) {
    std::lock_guard lock(delegateLock_);
    delegate_ = std::move(delegate);
    queue_ = std::move(queue);
}

std::weak_ptr<QKVKTranscodeClientDelegate> QKVKTranscodeClient::currentDelegate() {
    std::lock_guard lock(delegateLock_);
    return delegate_;
}

void QKVKTranscodeClient::deliver(platform::dispatch::Work work) {
    std::lock_guard lock(delegateLock_);
    if (queue_) queue_->async(std::move(work));
}

void QKVKTranscodeClient::fail(const std::string& reason) {
    if (failed_.exchange(true)) return;
    if (pipeline_) pipeline_->abort();
    const std::weak_ptr<QKVKTranscodeClientDelegate> delegate = currentDelegate();
    deliver([delegate, error = QKVKError{kQKVKTranscodeErrorDomain, -1, reason}] {
        if (auto target = delegate.lock()) target->returnedError(error);
    });
}

std::string QKVKTranscodeClient::decodeService() const {
    return settings_.forceFFmpeg ? kQKVKTranscodeFFmpegService : kQKVKTranscodePlatformService;
}

bool QKVKTranscodeClient::isOutputFormatLongGOP() const {
    const nerith::FourCharCode codec = settings_.codec != 0 ? settings_.codec : outputFormat_ ? outputFormat_->codec : 0;
    return isLongGOPVideoCodec(codec);
}

bool QKVKTranscodeClient::shouldTryFFMpegFallback(nerith::FourCharCode codec) {
    const uint32_t tag = MKTAG(codec >> 24, (codec >> 16) & 0xFF, (codec >> 8) & 0xFF, codec & 0xFF);
    const AVCodecTag* const tables[] = {avformat_get_mov_video_tags(), nullptr};
    const AVCodecID id = av_codec_get_id(tables, tag);
    return id != AV_CODEC_ID_NONE && avcodec_find_decoder(id) != nullptr;
}

void QKVKTranscodeClient::enqueueOneSampleForTranscode(std::shared_ptr<QKVKSampleData> sample,
                                                       std::shared_ptr<const QKVKVideoDescription> format) {
    std::lock_guard feeding(feedLock_);
    if (failed_ || flushed_ || !sample || sample->isNil() || !format) return;
    if (!pipeline_) {
        if (!inputFormat_) inputFormat_ = format;
        pipeline_ = std::make_unique<Pipeline>(queuedFrames(*format));
        start(format);
    }
    pipeline_->inputs.push({std::move(sample), std::move(format)});
}

void QKVKTranscodeClient::flushFramesAndFinish() {
    std::lock_guard feeding(feedLock_);
    if (flushed_) return;
    flushed_ = true;
    if (pipeline_) {
        pipeline_->inputs.end();
        return;
    }
    const std::weak_ptr<QKVKTranscodeClientDelegate> delegate = currentDelegate();
    deliver([delegate] {
        if (auto target = delegate.lock()) target->finalFrameTranscoded();
    });
}

void QKVKTranscodeClient::start(const std::shared_ptr<const QKVKVideoDescription>& first) {
    const auto* parameters = first->codecParameters ? &first->codecParameters->parameters() : nullptr;
    const FrameSize size = parameters ? encodedSize(outputFormat_.get(), *parameters) : FrameSize{};
    const auto timing = outputTiming(*first, outputFormat_.get());
    const nerith::FourCharCode codec = settings_.codec != 0 ? settings_.codec
                                       : outputFormat_            ? outputFormat_->codec
                                                                  : first->codec;
    if (!parameters || parameters->width <= 0 || parameters->height <= 0 || parameters->width > kMaxSide ||
        parameters->height > kMaxSide)
        return fail("The source's frame size cannot be decoded.");
    if (size.width == 0) return fail("The output frame size is out of range.");
    if (!timing) return fail("The source's time scale or frame duration is out of range.");
    if (!isEncodableVideoCodec(codec)) return fail("The output codec cannot be encoded.");

    auto output = std::make_shared<QKVKVideoDescription>(outputFormat_ ? *outputFormat_ : *first);
    output->mediaType = nerith::fourCharCode("vide");
    output->codec = codec;
    output->timeScale = timing->timeScale;
    output->sampleDuration = timing->frameDuration;
    output->editOffset = 0;  // encoded frames are new samples, written where they are shown
    output->encodedSize = {double(size.width), double(size.height)};
    if (!outputFormat_ || outputFormat_->displaySize.isZero()) output->displaySize = output->encodedSize;
    if (!timing->retimed && output->framerate == 0) output->framerate = first->framerate;

    // The queued samples, the frames between the stages and one item in each stage's hands;
    // the decoder and encoder add what they hold once open.
    held_ = kQueuedSamples + 2 * queuedFrames(*first) + 3;

    Pipeline& pipeline = *pipeline_;
    const QKVKDecodeServiceKind kind =
        settings_.forceFFmpeg ? QKVKDecodeServiceKind::ffmpeg : QKVKDecodeServiceKind::platform;
    const int scaleFactor = std::max(1, settings_.scaleFactor);
    auto codecParameters = first->codecParameters;
    const int32_t inputScale = first->timeScale;

    pipeline.decoding = std::thread([this, &pipeline, kind, scaleFactor, codecParameters] {
        auto decoder = QKVKVideoDecoder::open(codecParameters->parameters(), kind, scaleFactor);
        if (!decoder.value) return fail(decoder.error);
        held_ += static_cast<uint64_t>(decoder.value->framesHeldAtMost());
        QKVKFramePointer packetFrame;
        AVPacket* packet = av_packet_alloc();
        if (!packet) return fail("Out of memory.");
        const auto sink = [&pipeline](const AVFrame& frame) -> std::optional<std::string> {
            QKVKFramePointer copy(av_frame_clone(&frame));
            if (!copy) return "Out of memory.";
            pipeline.decoded.push(std::move(copy));
            return std::nullopt;
        };
        std::optional<std::string> failure;
        while (auto input = pipeline.inputs.pop()) {
            av_packet_unref(packet);
            packet->data = const_cast<uint8_t*>(input->sample->getSamplePtr());
            packet->size = static_cast<int>(input->sample->getSampleLength());
            packet->pts = input->format->pts;
            packet->dts = input->format->dts;
            packet->duration = input->format->sampleDuration;
            if (input->sample->isKeyFrame()) packet->flags |= AV_PKT_FLAG_KEY;
            // A trim's frames outside its range are decoded for the frames that refer to them;
            // the decoder drops their pictures, so they are never encoded.
            if (input->format->decodeOnly) packet->flags |= AV_PKT_FLAG_DISCARD;
            if ((failure = decoder.value->decode(packet, sink))) break;
        }
        packet->data = nullptr;
        av_packet_free(&packet);
        if (!failure && !failed_) failure = decoder.value->decode(nullptr, sink);
        if (failure) return fail(*failure);
        pipeline.decoded.end();
    });

    const QKVKPictureShape shape{size.width, size.height,
                                 videoEncoderCandidates(codec, {}, std::nullopt).front().pixelFormat};
    // Burned-in timecodes count like the output's timecode track: the same frame count at the
    // output's rate.
    QKVKTranscodeSettings processing = settings_;
    if (processing.timecode && output->framerate != 0) processing.timecode->setFramerate(output->framerate);
    const int64_t inputFrameDuration = sourceFrameDuration(*first);
    pipeline.processing = std::thread([this, &pipeline, shape, processing = std::move(processing), timing = *timing,
                                       inputScale, inputFrameDuration] {
        auto processor = QKVKPictureProcessor::make(shape, processing);
        if (!processor.value) return fail(processor.error);
        int64_t previous = AV_NOPTS_VALUE;
        while (auto frame = pipeline.decoded.pop()) {
            const int64_t pts = (*frame)->best_effort_timestamp != AV_NOPTS_VALUE ? (*frame)->best_effort_timestamp
                                                                                   : (*frame)->pts;
            // Each frame keeps its own time (its number's place at a new rate, counted from the
            // movie's zero), so that a gap in the source, or a picture that starts after its
            // sound, stays where it is against the sound; a frame without a time, or not after
            // the one before, follows it.
            int64_t time = pts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE
                           : timing.retimed      ? frameNumberAt(pts, inputFrameDuration) * timing.frameDuration
                                                 : av_rescale(pts, timing.timeScale, inputScale);
            time = followingOn(previous, time, timing.frameDuration);
            if (time == AV_NOPTS_VALUE) time = 0;
            previous = time;
            QKVKFramePointer out(av_frame_alloc());
            if (!out) return fail("Out of memory.");
            const int64_t number = frameNumberAt(time, timing.frameDuration);
            if (auto failure = processor.value->process(**frame, number, *out)) return fail(*failure);
            out->pts = time;
            if (!pipeline.processed.push(std::move(out))) return;
        }
        if (!failed_) pipeline.processed.end();
    });

    pipeline.encoding = std::thread([this, &pipeline, output, codec, shape, timing = *timing] {
        QKVKVideoEncodingFrame frame{shape.width, shape.height,
                                     {1, timing.timeScale},
                                     {timing.timeScale, static_cast<int>(timing.frameDuration)},
                                     {}, output->fieldOrder, sampleAspect(*output)};
        std::unique_ptr<QKVKEncoder> encoder;
        std::shared_ptr<const QKVKCodecParameters> parameters;
        const std::weak_ptr<QKVKTranscodeClientDelegate> delegate = currentDelegate();
        const auto sink = [&](AVPacket* packet) -> std::optional<std::string> {
            auto description = std::make_shared<QKVKVideoDescription>(*output);
            description->codecParameters = parameters;
            description->pts = packet->pts;
            description->dts = packet->dts;
            description->sampleDuration = packet->duration > 0 ? packet->duration : timing.frameDuration;
            auto sample = QKVKSampleData::sampleWithPacket(packet);
            if (!sample) return "An encoded sample was empty.";
            deliver([delegate, sample, description] {
                if (auto target = delegate.lock()) target->returnOneSampleFromTranscode(sample, description);
            });
            return std::nullopt;
        };
        while (auto picture = pipeline.processed.pop()) {
            if (!encoder) {
                // The first picture carries the colour the output is tagged with, and its field
                // order when the source's stream states none.
                frame.color = {(*picture)->color_primaries, (*picture)->color_trc, (*picture)->colorspace};
                if (frame.fieldOrder == QKVKFieldOrder::unknown)
                    frame.fieldOrder = !(*picture)->interlaced_frame ? QKVKFieldOrder::progressive
                                       : (*picture)->top_field_first ? QKVKFieldOrder::topFirst
                                                                     : QKVKFieldOrder::bottomFirst;
                output->fieldOrder = frame.fieldOrder;
                output->color = frame.color;
                std::string error = "The output codec cannot be encoded.";
                for (const QKVKEncoderSettings& candidate : videoEncoderCandidates(codec, frame, settings_.h264Options)) {
                    auto opened = QKVKEncoder::open(candidate);
                    if (opened.value) {
                        encoder = std::move(opened.value);
                        break;
                    }
                    error = opened.error;
                }
                if (!encoder) return fail(error);
                // Each frame thread of the encoder keeps a picture until its packet is out.
                const AVCodecContext& context = encoder->context();
                held_ += (context.active_thread_type & FF_THREAD_FRAME) ? static_cast<uint64_t>(context.thread_count) : 1;
                parameters = taggedParameters(encoder->codecParameters(), streamTagForVideoCodec(codec));
                if (!parameters) return fail("Out of memory.");
            }
            // Every picture is coded as the stream states.
            (*picture)->interlaced_frame = isInterlaced(frame.fieldOrder);
            (*picture)->top_field_first = showsTopFieldFirst(frame.fieldOrder);
            if (auto failure = encoder->encode(picture->get(), sink)) return fail(*failure);
        }
        if (failed_) return;
        if (encoder)
            if (auto failure = encoder->encode(nullptr, sink)) return fail(*failure);
        deliver([delegate] {
            if (auto target = delegate.lock()) target->finalFrameTranscoded();
        });
    });
}

}  // namespace qkvk
