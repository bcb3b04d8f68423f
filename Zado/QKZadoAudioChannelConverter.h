#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "Zado/QKZadoAudioConverterTrack.h"
#include "Zado/QKZadoHandlerBlocks.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/qkvk/audio/QKVKChannelMapper.h"

namespace zado {

// The audio stream handler: joins the channels of its input tracks, in order, into one planar
// float stream and, in cycles on its own serial queue, optionally downmixes it to stereo or
// leaves out the channels planned for stripping, then hands it to its outputs: all channels
// to one output, or one channel to each of several.
class QKZadoAudioChannelConverter final : public QKZadoHandlerBlocks,
                                          public std::enable_shared_from_this<QKZadoAudioChannelConverter> {
public:
    static std::shared_ptr<QKZadoAudioChannelConverter> make(
        const std::vector<std::shared_ptr<qkvk::QKVKMovieReaderTrack>>& inputTracks,
        const std::vector<std::shared_ptr<qkvk::QKVKMovieWriterTrack>>& outputTracks);

    // Set before the preroll.
    void setOutputFormat(std::shared_ptr<qkvk::QKVKAudioDescription> format) { outputFormat_ = std::move(format); }
    const std::shared_ptr<qkvk::QKVKAudioDescription>& outputFormat() const { return outputFormat_; }
    // 0: no retiming; otherwise the canonical rate is the source rate divided by it.
    void setAudioRetimingScaleFactor(double factor) { audioRetimingScaleFactor_ = factor; }
    double audioRetimingScaleFactor() const { return audioRetimingScaleFactor_; }
    // One flag per canonical channel: 1 = planned for stripping (must be silent), 0 = kept.
    void setDropChannelHintMask(std::vector<int> mask) { dropChannelHintMask_ = std::move(mask); }
    const std::optional<std::vector<int>>& dropChannelHintMask() const { return dropChannelHintMask_; }
    // For containers that cannot start a track after the movie (MXF has no edit list): the
    // output starts at the movie's zero, silent until the inputs' sound begins.
    void startAtMovieZero() { earliestSeconds_ = std::min(earliestSeconds_, 0.0); }

    void prerollConversion() override;
    void startWithCompletionHandler(CompletionHandler completion) override;
    void pause() override { paused_ = true; }
    void resume() override;
    void cancel() override { sendTearDown(std::nullopt); }

    const qkvk::QKVKStreamBasicDescription& canonicalASBD() const { return canonical_; }
    uint32_t maxOutputBufferSize() const { return maxOutputBufferSize_; }
    const qkvk::QKVKChannelMapper* channelMapper() const { return channelMapper_.get(); }

private:
    QKZadoAudioChannelConverter() = default;
    void processSamples();
    void scheduleNextCycle();
    void sendTearDown(std::optional<qkvk::QKVKError> error);
    bool writeToOutputs(const qkvk::QKVKAudioBufferList& list);
    // A source time as sample frames of the output format, retimed.
    int64_t outputFrames(double seconds, const qkvk::QKVKAudioDescription& format) const;

    std::shared_ptr<qkvk::QKVKAudioDescription> outputFormat_;
    double audioRetimingScaleFactor_ = 0;
    // Where the inputs' sound starts (the earliest first sample after its priming).
    double earliestSeconds_ = 0;
    std::optional<std::vector<int>> dropChannelHintMask_;
    std::vector<std::unique_ptr<QKZadoAudioConverterTrackInput>> inputSources_;
    std::vector<std::unique_ptr<QKZadoAudioConverterTrackOutput>> outputDests_;
    std::shared_ptr<platform::dispatch::SerialQueue> queue_;
    std::atomic<bool> finished_ = false;
    std::atomic<bool> paused_ = false;
    bool hasBeenTornDown_ = false;
    // The error of a tear-down that came before the start (a failed preroll, an early cancel).
    std::optional<qkvk::QKVKError> tearDownError_;
    uint32_t maxOutputBufferSize_ = 0;
    int64_t seekPts_ = 0;
    qkvk::QKVKStreamBasicDescription canonical_;
    qkvk::QKVKAudioBufferList canonicalBuffer_;
    std::unique_ptr<qkvk::QKVKChannelMapper> channelMapper_;
    qkvk::QKVKAudioBufferList mixDownBuffer_;
};

}  // namespace zado
