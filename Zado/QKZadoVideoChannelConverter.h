#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "Zado/QKZadoHandlerBlocks.h"
#include "Zado/QKZadoTranscodeClient.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/qkvk/reading/QKVKMovieReader.h"
#include "platform/qkvk/writing/QKVKMovieWriter.h"

namespace zado {

// The stream handler that re-encodes the video track: it reads the source track one sample
// per pass and hands each to the transcode client, writing what the client returns to the
// output track. Reading is paced by the samples in flight in the service: a pass that finds
// more than the limit waits 50 ms. Every pass and every client callback runs on the
// converter's serial queue.
class QKZadoVideoChannelConverter final : public QKZadoHandlerBlocks,
                                          public qkvk::QKVKTranscodeClientDelegate,
                                          public std::enable_shared_from_this<QKZadoVideoChannelConverter> {
public:
    static std::shared_ptr<QKZadoVideoChannelConverter> make(std::shared_ptr<qkvk::QKVKMovieReaderTrack> inputTrack,
                                                            std::shared_ptr<qkvk::QKVKMovieWriterTrack> outputTrack);

    // The file converter's maker of video handlers: a converter with a client set up from the
    // video settings, told the output frame rate.
    static std::shared_ptr<QKZadoChannelHandler> makeForSettings(
        std::shared_ptr<qkvk::QKVKMovieReaderTrack> inputTrack, std::shared_ptr<qkvk::QKVKMovieWriterTrack> outputTrack,
        const QKZadoSettingsDictionary& videoSettings, nerith::FourCharCode framerate);

    // Sends the client its delegate and queue, then keeps it. Set once, before the preroll.
    void setTranscoder(std::shared_ptr<QKZadoTranscodeClient> transcoder);
    std::shared_ptr<QKZadoTranscodeClient> transcoder() const { return transcoder_; }

    void prerollConversion() override;
    void startWithCompletionHandler(CompletionHandler completion) override;
    void pause() override;
    void resume() override;
    void cancel() override;

    // One pass: reads at most one sample, or waits while too many are in flight.
    void processSamples();
    // Ends the reading: the client is flushed and the completion follows its last sample.
    void sendTearDown(const std::optional<qkvk::QKVKError>& error);

    // The samples the service may hold before reading waits.
    uint64_t inFlightLimit() const;

    void returnOneSampleFromTranscode(std::shared_ptr<qkvk::QKVKSampleData> sample,
                                      std::shared_ptr<qkvk::QKVKVideoDescription> description) override;
    void finalFrameTranscoded() override;
    void returnedError(const qkvk::QKVKError& error) override;

    uint32_t numberOfSamplesSent() const { return sent_; }
    uint32_t numberOfSamplesReceived() const { return received_; }
    uint32_t throttleCount() const { return throttleCount_; }
    bool finished() const { return finished_; }
    bool paused() const { return paused_; }
    bool backendFinished() const { return backendFinished_; }
    std::optional<qkvk::QKVKError> errToReturnPostTranscode() const;
    // Kept for the file converter; the new rate reaches the output through the client.
    uint32_t framerateAdjustment() const { return framerateAdjustment_; }
    void setFramerateAdjustment(uint32_t framerate) { framerateAdjustment_ = framerate; }
    const std::shared_ptr<platform::dispatch::SerialQueue>& serializationQueue() const { return queue_; }

    // Runs delayed work (the 50 ms throttle steps, the two-second error timer); tests put a
    // clock of their own here. By default, the dispatch layer's timer.
    using DelayedRunner = std::function<void(std::chrono::milliseconds, platform::dispatch::Work)>;
    void setDelayedRunner(DelayedRunner runner) { delayed_ = std::move(runner); }

private:
    QKZadoVideoChannelConverter(std::shared_ptr<qkvk::QKVKMovieReaderTrack> inputTrack,
                                std::shared_ptr<qkvk::QKVKMovieWriterTrack> outputTrack);
    void after(std::chrono::milliseconds delay, platform::dispatch::Work work);
    void setErrToReturn(const std::optional<qkvk::QKVKError>& error);
    nerith::FourCharCode inputCodec() const;
    // Finishes the output track, once; on the serial queue.
    void endOutput();

    std::shared_ptr<qkvk::QKVKMovieReaderTrack> inputTrack_;
    std::shared_ptr<qkvk::QKVKMovieWriterTrack> outputTrack_;
    std::shared_ptr<platform::dispatch::SerialQueue> queue_;
    std::shared_ptr<QKZadoTranscodeClient> transcoder_;
    DelayedRunner delayed_;
    // Touched only on the serial queue.
    uint32_t sent_ = 0;
    uint32_t received_ = 0;
    // Samples sent decode-only: the service returns nothing for them.
    uint32_t sentHidden_ = 0;
    uint32_t throttleCount_ = 0;
    bool backendFinished_ = false;
    bool outputEnded_ = false;
    std::atomic<bool> finished_{false};
    std::atomic<bool> paused_{false};
    std::atomic<uint32_t> framerateAdjustment_{0};
    mutable std::mutex errorLock_;
    std::optional<qkvk::QKVKError> errToReturn_;
};

}  // namespace zado
