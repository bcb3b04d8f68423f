/*
 * Pulls a video track through the transcode client one sample at a time and writes what comes back
 * to the output track. processSamples queues itself again after a sample, or comes back after 50
 * ms while inFlightLimit is exceeded; the client answers through its delegate callbacks. sent_,
 * sentHidden_ and received_ tie the two directions together, since their difference is the number
 * of samples in flight. End of track, cancel and a failed write go through sendTearDown, a service
 * error through returnedError, and both paths meet in finalFrameTranscoded, which lets the
 * completion run once.
 */
#include "Zado/QKZadoVideoChannelConverter.h"

#include <algorithm>
#include <cstdio>

#include "Zado/QKZadoLog.h"
#include "platform/qkvk/transcode/QKVKVideoEncoding.h"

namespace zado {
namespace {

using nerith::fourCharCode;
using namespace std::chrono_literals;

constexpr uint64_t kMinimumInFlight = 50;
constexpr uint64_t kLongGOPInFlight = 501;
constexpr uint64_t kRawInterframeInFlight = 15;
constexpr uint64_t kRawInFlight = 2;
// Counted in waits of 50 ms, so 200 in a row are about 10 seconds without a read. Passing it only
// adds a log line; the waiting goes on.
constexpr uint32_t kStalledThrottleCount = 200;

}  // namespace

std::shared_ptr<QKZadoVideoChannelConverter> QKZadoVideoChannelConverter::make(
    std::shared_ptr<qkvk::QKVKMovieReaderTrack> inputTrack, std::shared_ptr<qkvk::QKVKMovieWriterTrack> outputTrack) {
    // The constructor is private, which std::make_shared cannot reach, hence the plain new.
    return std::shared_ptr<QKZadoVideoChannelConverter>(
        new QKZadoVideoChannelConverter(std::move(inputTrack), std::move(outputTrack)));
}

std::shared_ptr<QKZadoChannelHandler> QKZadoVideoChannelConverter::makeForSettings(
    std::shared_ptr<qkvk::QKVKMovieReaderTrack> inputTrack, std::shared_ptr<qkvk::QKVKMovieWriterTrack> outputTrack,
    const QKZadoSettingsDictionary& videoSettings, nerith::FourCharCode framerate) {
    auto converter = make(std::move(inputTrack), std::move(outputTrack));
    // Comes after make because setTranscoder calls weak_from_this, which is empty until a
    // shared_ptr owns the converter.
    converter->setTranscoder(std::make_shared<QKZadoTranscodeClient>(videoSettings));
    if (framerate != 0) converter->setFramerateAdjustment(framerate);
    return converter;
}

QKZadoVideoChannelConverter::QKZadoVideoChannelConverter(std::shared_ptr<qkvk::QKVKMovieReaderTrack> inputTrack,
                                                         std::shared_ptr<qkvk::QKVKMovieWriterTrack> outputTrack)
    : inputTrack_(std::move(inputTrack)), outputTrack_(std::move(outputTrack)) {
    char label[96];
    std::snprintf(label, sizeof label, "<QKZadoVideoChannelConverter: %p> serialization queue", static_cast<void*>(this));
    queue_ = platform::dispatch::SerialQueue::make(label);
}

void QKZadoVideoChannelConverter::after(std::chrono::milliseconds delay, platform::dispatch::Work work) {
    // A custom runner is not given the queue, so it has to bring the work there itself: the pass
    // counters have no lock.
    if (delayed_) delayed_(delay, std::move(work));
    else platform::dispatch::asyncAfter(queue_, delay, std::move(work));
}

void QKZadoVideoChannelConverter::setTranscoder(std::shared_ptr<QKZadoTranscodeClient> transcoder) {
    // The delegate goes over as a weak pointer because the converter owns the client; a strong one
    // would keep both alive for good.
    if (transcoder) transcoder->setDelegate(weak_from_this(), queue_);
    transcoder_ = std::move(transcoder);
}

void QKZadoVideoChannelConverter::prerollConversion() {
    if (inputTrack_) inputTrack_->seekToTime(qkvk::QKVKMediaTime::zero());
}

void QKZadoVideoChannelConverter::startWithCompletionHandler(CompletionHandler completion) {
    // Stored before the first pass is queued, since an empty track can reach the completion at
    // once.
    setCompletionHandler(std::move(completion));
    queue_->async([self = shared_from_this()] { self->processSamples(); });
}

void QKZadoVideoChannelConverter::pause() { paused_ = true; }

void QKZadoVideoChannelConverter::resume() {
    // Without the first test, a resume that follows no pause would start a second chain of passes
    // beside the running one.
    if (!paused_ || finished_) return;
    paused_ = false;
    queue_->async([self = shared_from_this()] { self->processSamples(); });
}

void QKZadoVideoChannelConverter::cancel() { sendTearDown(std::nullopt); }

nerith::FourCharCode QKZadoVideoChannelConverter::inputCodec() const {
    const auto description = inputTrack_ ? std::dynamic_pointer_cast<const qkvk::QKVKVideoDescription>(
                                               inputTrack_->trackMediaDescription())
                                         : nullptr;
    return description ? description->codec : 0;
}

uint64_t QKZadoVideoChannelConverter::inFlightLimit() const {
    const nerith::FourCharCode codec = inputCodec();
    if (codec == fourCharCode("BRAW") || codec == fourCharCode("r3d ")) {
        // Camera RAW frames are large: only a few in flight, more when the encoder holds
        // frames back. "ffmp" counts as interframe like "avc1" and "hvc1".
        bool interframe = false;
        // Before the first sample the client may have no formats yet, so the output codec is also
        // worked out from the settings, with an empty description standing in for the input.
        // Either answer being long-GOP raises the limit from 2 to 15.
        if (transcoder_) {
            if (const auto output = transcoder_->outputFormat()) interframe = qkvk::isLongGOPVideoCodec(output->codec);
            const auto input = transcoder_->inputFormat();
            const qkvk::QKVKVideoDescription none;
            interframe = interframe || qkvk::isLongGOPVideoCodec(
                                           transcoder_->makeOutputFormatFromInputFormat(input ? *input : none)->codec);
        }
        return interframe ? kRawInterframeInFlight : kRawInFlight;
    }
    // Unsigned, as the track gives it: an unknown (negative) length allows any number.
    const uint64_t gop = static_cast<uint64_t>(inputTrack_ ? inputTrack_->maxGOPLengthInSamples() + 1 : 1);
    // With intraframe output, a longest GOP of 15 gives max(16, 50) = 50 and one of 250 gives 251.
    // Long-GOP output takes 501 whatever the source has.
    const uint64_t limit = transcoder_ && transcoder_->isOutputFormatLongGOP() ? kLongGOPInFlight
                                                                               : std::max(gop, kMinimumInFlight);
    // Never below what the service may hold before it returns a sample (many frame threads on
    // a machine with many processors): waiting for a return it cannot make would never end.
    return std::max(limit, transcoder_ ? transcoder_->samplesHeldAtMost() : 0);
}

void QKZadoVideoChannelConverter::processSamples() {
    if (finished_ || paused_) return;
    const uint64_t limit = inFlightLimit();
    // Decode-only samples are subtracted because they never come back. The test is "greater than",
    // so with a limit of 50 a pass still reads at 50 in flight and the first wait comes at 51.
    if (static_cast<uint32_t>(sent_ - sentHidden_ - received_) > limit) {
        QKZADO_LOG(9, "throttling");
        if (++throttleCount_ > kStalledThrottleCount)
            QKZADO_LOG(9, "throttling stalled, should we kill the video channel converter?");
        after(50ms, [self = shared_from_this()] { self->processSamples(); });
        return;
    }
    throttleCount_ = 0;
    std::shared_ptr<qkvk::QKVKSampleData> sample;
    std::shared_ptr<qkvk::QKVKMediaDescription> description;
    // The callback fills these locals by reference, so it has to run before retrieveNextSample
    // returns.
    inputTrack_->retrieveNextSample([&](auto s, auto d) {
        sample = std::move(s);
        description = std::move(d);
    });
    auto video = std::dynamic_pointer_cast<qkvk::QKVKVideoDescription>(description);
    // A missing sample, a nil sample and a description that is not video all count as the end of
    // the track and fall through to the teardown.
    if (sample && !sample->isNil() && video) {
        ++sent_;
        // Read here because the description is moved into the client on the next step.
        if (video->decodeOnly) ++sentHidden_;
        if (transcoder_) transcoder_->enqueueOneSampleForTranscode(std::move(sample), std::move(video));
        // Queued again instead of looping, so that client callbacks waiting on the same queue get
        // their turn and received_ can advance between reads.
        queue_->async([self = shared_from_this()] { self->processSamples(); });
        return;
    }
    sendTearDown(std::nullopt);
}

void QKZadoVideoChannelConverter::sendTearDown(const std::optional<qkvk::QKVKError>& error) {
    finished_ = true;
    // Only a real error is stored; a teardown without one must not wipe out an earlier failure.
    if (error) setErrToReturn(error);
    if (transcoder_)
        transcoder_->flushFramesAndFinish();
    else
        finalFrameTranscoded();
}

void QKZadoVideoChannelConverter::returnOneSampleFromTranscode(std::shared_ptr<qkvk::QKVKSampleData> sample,
                                                               std::shared_ptr<qkvk::QKVKVideoDescription> description) {
    if (const auto input = inputTrack_ ? std::dynamic_pointer_cast<const qkvk::QKVKVideoDescription>(
                                             inputTrack_->trackMediaDescription())
                                       : nullptr)
        description->fieldOrder = input->fieldOrder;
    // Counted before the early return below, so that dropped samples also leave the in-flight
    // number.
    ++received_;
    // After a failure the track is already ended; what the service still returns is dropped.
    if (outputEnded_) return;
    // Progress is a position in seconds, not a fraction: dts 250 at time scale 25 reports 10.0.
    if (const auto progress = progressHandler(); progress && description->timeScale > 0)
        progress(static_cast<float>(double(description->dts) / description->timeScale));
    if (!outputTrack_ || !outputTrack_->writeSample(*sample, *description))
        sendTearDown(qkvk::QKVKError{qkvk::kQKZadoClipFatal, -5, "Error writing to output movie."});
}

void QKZadoVideoChannelConverter::finalFrameTranscoded() {
    // Both a flush and the error timer can lead here. The flag is tested on the serial queue, so
    // the second arrival does nothing.
    queue_->async([self = shared_from_this()] {
        if (self->backendFinished_) return;
        self->backendFinished_ = true;
        self->endOutput();
        QKZADO_LOG(7, "transcode finished, call completion handler");
        self->callCompletionHandlerIfNecessary(self->errToReturnPostTranscode());
    });
}

void QKZadoVideoChannelConverter::returnedError(const qkvk::QKVKError& error) {
    QKZADO_LOG(3, "received error from xpcservice %s", error.description().c_str());
    finished_ = true;
    // When the input codec has an FFmpeg fallback and another service did the decoding, the caller
    // gets a silent retry code in place of the error, which then appears only in the log.
    if (qkvk::QKVKTranscodeClient::shouldTryFFMpegFallback(inputCodec()) && transcoder_ &&
        transcoder_->decodeService() != qkvk::kQKVKTranscodeFFmpegService)
        setErrToReturn(qkvk::QKVKError{kQKZadoUserSilentDomain, kQKZadoRetryCode, ""});
    else
        setErrToReturn(error);
    // The track ends now, so that the movie's other tracks neither wait for it nor pile up
    // before the header while the timer runs; the completion still waits for the timer.
    endOutput();
    after(2000ms, [self = shared_from_this()] { self->finalFrameTranscoded(); });
}

void QKZadoVideoChannelConverter::endOutput() {
    if (outputEnded_) return;
    // Reached from returnedError and again from finalFrameTranscoded two seconds later; the flag
    // keeps finishWriting to a single call.
    outputEnded_ = true;
    if (outputTrack_) outputTrack_->finishWriting();
}

std::optional<qkvk::QKVKError> QKZadoVideoChannelConverter::errToReturnPostTranscode() const {
    std::lock_guard guard(errorLock_);
    return errToReturn_;
}

void QKZadoVideoChannelConverter::setErrToReturn(const std::optional<qkvk::QKVKError>& error) {
    std::lock_guard guard(errorLock_);
    errToReturn_ = error;
}

}  // namespace zado
