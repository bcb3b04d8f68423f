#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/dispatch/Dispatch.h"
#include "platform/qkvk/QKVKError.h"
#include "platform/qkvk/QKVKMediaDescription.h"
#include "platform/qkvk/QKVKSampleData.h"
#include "platform/qkvk/transcode/QKVKTranscodeSettings.h"

namespace qkvk {

// Identifiers of the two decode services.
inline constexpr const char* kQKVKTranscodePlatformService = "video.tarvik.QKVKTranscodeService";
inline constexpr const char* kQKVKTranscodeFFmpegService = "video.tarvik.QKVKTranscodeFFmpeg";
// The domain of the service's errors.
inline constexpr const char* kQKVKTranscodeErrorDomain = "video.tarvik.QKVKTranscodeError";

// Receives what the transcode service returns, on the queue given with it.
class QKVKTranscodeClientDelegate {
public:
    virtual ~QKVKTranscodeClientDelegate() = default;
    // One encoded sample with its description (timing, codec parameters, frame rate).
    virtual void returnOneSampleFromTranscode(std::shared_ptr<QKVKSampleData> sample,
                                              std::shared_ptr<QKVKVideoDescription> description) = 0;
    // After flushFramesAndFinish, once every sample has been returned.
    virtual void finalFrameTranscoded() = 0;
    // The service failed; nothing more is returned.
    virtual void returnedError(const QKVKError& error) = 0;
};

// Decodes video samples, runs them through the settings' filters and encodes them to the
// output format, on threads of its own: the caller's thread only queues samples, and
// decoding, picture processing and encoding overlap one another. Every queue between them
// is bounded, so a caller that queues faster than the service works waits a little in
// enqueue; a stage that fails frees every other stage, so the service never stalls.
// The service starts with the first sample.
class QKVKTranscodeClient {
public:
    QKVKTranscodeClient(std::shared_ptr<const QKVKVideoDescription> inputFormat,
                        std::shared_ptr<const QKVKVideoDescription> outputFormat, QKVKTranscodeSettings outputSettings);
    virtual ~QKVKTranscodeClient();
    QKVKTranscodeClient(const QKVKTranscodeClient&) = delete;
    QKVKTranscodeClient& operator=(const QKVKTranscodeClient&) = delete;

    // Set before the first sample. The output format gives the codec, encoded size, time
    // scale and frame-rate code of the output; without one the input's are kept.
    std::shared_ptr<const QKVKVideoDescription> inputFormat() const { return inputFormat_; }
    std::shared_ptr<const QKVKVideoDescription> outputFormat() const { return outputFormat_; }
    void setOutputFormat(std::shared_ptr<const QKVKVideoDescription> format) { outputFormat_ = std::move(format); }
    const QKVKTranscodeSettings& outputSettings() const { return settings_; }
    void setOutputSettings(QKVKTranscodeSettings settings) { settings_ = std::move(settings); }

    // The delegate is held weakly; its calls run on the queue.
    void setDelegate(std::weak_ptr<QKVKTranscodeClientDelegate> delegate,
                     std::shared_ptr<platform::dispatch::Queue> queue);

    // Queues one compressed sample described by format (its codec parameters and timing).
    // Samples after an error or after flushFramesAndFinish are dropped.
    virtual void enqueueOneSampleForTranscode(std::shared_ptr<QKVKSampleData> sample,
                                              std::shared_ptr<const QKVKVideoDescription> format);
    // No more samples: the rest is encoded and returned, then finalFrameTranscoded follows.
    void flushFramesAndFinish();

    // The most samples the service may hold before it must return one (queued samples, the
    // decoder's delay, frames between the stages, the encoder's frame threads): a caller that
    // waits for a return before sending more must allow this many in flight. Known in part once
    // the first sample came, in full once the encoder opened; 0 before.
    uint64_t samplesHeldAtMost() const { return held_; }

    // The identifier of the decode service in use.
    std::string decodeService() const;
    bool isOutputFormatLongGOP() const;
    // Whether a failure decoding the codec is worth another try through the FFmpeg service:
    // FFmpeg has a decoder for it.
    static bool shouldTryFFMpegFallback(nerith::FourCharCode codec);

private:
    struct Pipeline;
    // Checks the first sample's format and starts the stages.
    void start(const std::shared_ptr<const QKVKVideoDescription>& first);
    void fail(const std::string& reason);
    std::weak_ptr<QKVKTranscodeClientDelegate> currentDelegate();
    void deliver(platform::dispatch::Work work);

    std::shared_ptr<const QKVKVideoDescription> inputFormat_;
    std::shared_ptr<const QKVKVideoDescription> outputFormat_;
    QKVKTranscodeSettings settings_;
    std::mutex delegateLock_;
    std::weak_ptr<QKVKTranscodeClientDelegate> delegate_;
    std::shared_ptr<platform::dispatch::Queue> queue_;
    // Serialises enqueue and flush, which may come from different threads.
    std::mutex feedLock_;
    std::unique_ptr<Pipeline> pipeline_;
    bool flushed_ = false;
    std::atomic<bool> failed_{false};
    std::atomic<uint64_t> held_{0};
};

}  // namespace qkvk
