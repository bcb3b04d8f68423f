#pragma once

#include <atomic>
#include <memory>
#include <optional>

#include "Zado/QKZadoHandlerBlocks.h"
#include "Zado/QKZadoFrameRetiming.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/qkvk/reading/QKVKMovieReader.h"
#include "platform/qkvk/writing/QKVKMovieWriter.h"

namespace zado {

// Copies a track's samples unchanged into an output track, one sample per pass on its own
// serial queue; a stretch of the input without a sample moves the output on as far (see
// QKVKMovieReaderTrack::setNoSampleBeforeHandler). Video descriptions are retimed when a frame
// rate is set; R3D and Blackmagic RAW video are refused.
class QKZadoChannelPassthrough final : public QKZadoHandlerBlocks,
                                       public std::enable_shared_from_this<QKZadoChannelPassthrough> {
public:
    static std::shared_ptr<QKZadoChannelPassthrough> make(std::shared_ptr<qkvk::QKVKMovieReaderTrack> inputTrack,
                                                          std::shared_ptr<qkvk::QKVKMovieWriterTrack> outputTrack);

    // A frame-rate code; 0 keeps the timing. Set before the preroll.
    void setFramerateAdjustment(nerith::FourCharCode framerate) { framerateAdjustment_ = framerate; }
    nerith::FourCharCode framerateAdjustment() const { return framerateAdjustment_; }

    void prerollConversion() override;
    void startWithCompletionHandler(CompletionHandler completion) override;
    void pause() override { paused_ = true; }
    void resume() override;
    void cancel() override { sendTearDown(std::nullopt); }

    const std::shared_ptr<platform::dispatch::SerialQueue>& serializationQueue() const { return queue_; }

private:
    QKZadoChannelPassthrough(std::shared_ptr<qkvk::QKVKMovieReaderTrack> inputTrack,
                             std::shared_ptr<qkvk::QKVKMovieWriterTrack> outputTrack);
    void processSamples();
    void scheduleNextPass();
    void sendTearDown(std::optional<qkvk::QKVKError> error);

    std::shared_ptr<qkvk::QKVKMovieReaderTrack> inputTrack_;
    std::shared_ptr<qkvk::QKVKMovieWriterTrack> outputTrack_;
    std::shared_ptr<platform::dispatch::SerialQueue> queue_;
    std::optional<QKZadoFrameRetiming> retimer_;
    std::atomic<bool> finished_ = false;
    std::atomic<bool> paused_ = false;
    bool hasBeenTornDown_ = false;
    // The error of a tear-down that came before the start (a failed preroll, an early cancel).
    std::optional<qkvk::QKVKError> tearDownError_;
    std::atomic<nerith::FourCharCode> framerateAdjustment_ = 0;
};

}  // namespace zado
