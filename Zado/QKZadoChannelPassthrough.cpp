/*
 * Copies one track's samples from reader to writer without re-encoding, changing only video timing
 * when a frame rate adjustment is set. After preroll and start, each pass on the serial queue
 * moves one sample and queues the next, so pause, resume and teardown work can run between
 * samples. Empty input, refused footage and write errors all end in sendTearDown, which closes the
 * output track and reports the result.
 */
#include "Zado/QKZadoChannelPassthrough.h"

#include <cstdio>
#include <typeinfo>

#include "Zado/QKZadoLog.h"

namespace zado {

using nerith::fourCharCode;
using qkvk::QKVKError;

namespace {

constexpr const char* kClipMessageDomain = "QKZadoClipMessage";
constexpr int kPassthroughRefused = -16;

}  // namespace

std::shared_ptr<QKZadoChannelPassthrough> QKZadoChannelPassthrough::make(
    std::shared_ptr<qkvk::QKVKMovieReaderTrack> inputTrack, std::shared_ptr<qkvk::QKVKMovieWriterTrack> outputTrack) {
    // The queued blocks call shared_from_this, which needs an object already owned by a
    // shared_ptr.
    return std::shared_ptr<QKZadoChannelPassthrough>(
        new QKZadoChannelPassthrough(std::move(inputTrack), std::move(outputTrack)));
}

QKZadoChannelPassthrough::QKZadoChannelPassthrough(std::shared_ptr<qkvk::QKVKMovieReaderTrack> inputTrack,
                                                   std::shared_ptr<qkvk::QKVKMovieWriterTrack> outputTrack)
    : inputTrack_(std::move(inputTrack)), outputTrack_(std::move(outputTrack)) {
    char label[96];
    std::snprintf(label, sizeof label, "<QKZadoChannelPassthrough: %p> serialization queue", static_cast<void*>(this));
    queue_ = platform::dispatch::SerialQueue::make(label);
}

void QKZadoChannelPassthrough::prerollConversion() {
    // A stretch of the source without a sample moves the output track on, as the samples do;
    // retimed video is written at other times and waits for its samples.
    if (framerateAdjustment_ == 0)
        inputTrack_->setNoSampleBeforeHandler(
            [output = outputTrack_](const qkvk::QKVKMediaTime& time) { output->noSampleBefore(time); });
    // The handler above captures the output track rather than this object, so it does not depend
    // on the channel's lifetime.
    inputTrack_->seekToTime(qkvk::QKVKMediaTime::zero());
}

void QKZadoChannelPassthrough::startWithCompletionHandler(CompletionHandler completion) {
    // Stored before queuing, so even a stream that ends on its first pass finds its completion
    // handler.
    setCompletionHandler(std::move(completion));
    queue_->async([self = shared_from_this()] {
        // Torn down before the start: the completion still comes, once.
        if (self->hasBeenTornDown_)
            self->callCompletionHandlerIfNecessary(self->tearDownError_);
        else
            self->processSamples();
    });
}

void QKZadoChannelPassthrough::scheduleNextPass() {
    queue_->async([self = shared_from_this()] { self->processSamples(); });
}

void QKZadoChannelPassthrough::resume() {
    if (!paused_ || finished_) return;
    queue_->async([self = shared_from_this()] {
        self->paused_ = false;
        self->processSamples();
    });
}

void QKZadoChannelPassthrough::processSamples() {
    // A paused channel queues no further pass; resume clears the flag and restarts the chain.
    if (finished_ || paused_) return;
    std::shared_ptr<qkvk::QKVKSampleData> sample;
    std::shared_ptr<qkvk::QKVKMediaDescription> description;
    inputTrack_->retrieveNextSample([&](auto s, auto d) {
        sample = std::move(s);
        description = std::move(d);
    });
    // A missing description or an empty sample counts as the normal end, so teardown carries no
    // error.
    if (!description || !sample || sample->isNil() || sample->getSampleLength() == 0) {
        finished_ = true;
        sendTearDown(std::nullopt);
        return;
    }
    // Only a plain video description counts as video.
    auto* video = typeid(*description) == typeid(qkvk::QKVKVideoDescription)
                      ? static_cast<qkvk::QKVKVideoDescription*>(description.get())
                      : nullptr;
    if (video && video->codec == fourCharCode("r3d ")) {
        sendTearDown(QKVKError{kClipMessageDomain, kPassthroughRefused, "Passthrough not available for R3D footage"});
        return;
    }
    if (video && video->codec == fourCharCode("BRAW")) {
        sendTearDown(QKVKError{kClipMessageDomain, kPassthroughRefused, "Passthrough not available for BMD RAW footage"});
        return;
    }
    if (video && framerateAdjustment_ != 0) {
        // One retimer is kept for the whole stream, so it sees the video descriptions in order.
        if (!retimer_) retimer_.emplace(framerateAdjustment_);
        retimer_->retimeVideoDescription(*video);
    }
    // After a failed write the teardown is queued ahead of the next pass, which then finds
    // finished_ set and returns.
    if (!outputTrack_->writeSample(*sample, *description))
        sendTearDown(QKVKError{qkvk::kQKZadoClipFatal, -5, "Error writing to output movie."});
    // Seconds are pts over timeScale: 48000 at 24000 reports 2.0. A zero timeScale is skipped to
    // avoid dividing by it.
    if (auto progress = progressHandler(); progress && description->timeScale > 0)
        progress(static_cast<float>(double(description->pts) / description->timeScale));
    scheduleNextPass();
}

void QKZadoChannelPassthrough::sendTearDown(std::optional<QKVKError> error) {
    queue_->async([self = shared_from_this(), error = std::move(error)] {
        // Several teardowns may be queued; the first one decides the result.
        if (self->hasBeenTornDown_) return;
        self->hasBeenTornDown_ = true;
        self->finished_ = true;
        // Kept for a start that runs after teardown and must still report this outcome.
        self->tearDownError_ = error;
        self->outputTrack_->finishWriting();
        QKZADO_LOG(7, "transcode finished, call completion handler");
        self->callCompletionHandlerIfNecessary(error);
    });
}

}  // namespace zado
