#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "NerithKit/utils/FileURL.h"
#include "Zado/QKZadoBatchItemProgress.h"
#include "Zado/QKZadoChannelHandler.h"
#include "Zado/QKZadoSettingsDictionary.h"
#include "Zado/QKZadoSourceClipItem.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/qkvk/QKMetadataContainer.h"
#include "platform/qkvk/QKVKMediaTime.h"
#include "platform/qkvk/reading/QKVKMovieReader.h"
#include "platform/qkvk/writing/QKVKMovieWriter.h"

namespace zado {

class QKZadoFileConverter;

// Told of a converter's progress and end, on the main queue. Both calls are optional.
class QKZadoConverterDelegate {
public:
    virtual ~QKZadoConverterDelegate() = default;
    // The converter's progress changed (0.0 to 1.0).
    virtual void fileConverter(QKZadoFileConverter&, float /*progress*/) {}
    virtual void fileConverterFinishedWriting(QKZadoFileConverter&) {}
};

// A span of media time.
struct QKZadoMediaTimeRange {
    qkvk::QKVKMediaTime start = qkvk::QKVKMediaTime::zero();
    qkvk::QKVKMediaTime duration = qkvk::QKVKMediaTime::zero();

    friend bool operator==(const QKZadoMediaTimeRange&, const QKZadoMediaTimeRange&) = default;
};

// The engine's unit of work: one source clip to one output movie. The batch builder fills
// it; a copy of a converter is the converter itself. A new converter has status 0,
// progress 0.0, no error, no label and both overrides off.
//
// A run opens the clip, creates the output movie, makes one stream handler per output
// stream (video, audio, and a timecode track written at set-up), starts them all, waits for
// them on its own queue and finishes the movie; a failed run leaves its output under a
// "(partial)" name, or removes it when the movie could not be finished. Two failures run the
// conversion once more: sound in a track planned for stripping (keep all audio) and a video
// decoder that asks for the fallback decoder.
class QKZadoFileConverter final : public QKZadoStoredItemProgress {
public:
    static std::shared_ptr<QKZadoFileConverter> make();

    // Makes the handler that re-encodes the video track from the amended video settings and
    // the output frame-rate code (0: keep). Without a maker, the video channel converter; a
    // maker that makes nothing fails the run with "Video encoding is not available".
    using VideoConverterMaker = std::function<std::shared_ptr<QKZadoChannelHandler>(
        std::shared_ptr<qkvk::QKVKMovieReaderTrack> input, std::shared_ptr<qkvk::QKVKMovieWriterTrack> output,
        const QKZadoSettingsDictionary& videoSettings, nerith::FourCharCode framerate)>;
    static void setVideoConverterMaker(VideoConverterMaker maker);

    // Begins a run (resumes when progress is above 0).
    void start();
    void pause();
    void resume();
    void cancel();

    // The steps of a run, on the serial queue; public for tests.
    bool setUpChannelConverters();
    // One flag per channel of the track: 1 when the first 61 seconds are all 0.0; empty when
    // the track cannot be decoded.
    std::vector<int> isAudioTrackEmptyMask(const std::shared_ptr<qkvk::QKVKMovieReaderTrack>& track);
    // The channel layout tag of a channel count.
    static uint32_t getLayoutForChannelCount(int32_t count);

    // The user defaults a run reads ("disableAudioConsolidation", "audioBitDepth"); the
    // standard ones unless set.
    void setUserDefaults(std::shared_ptr<const platform::UserDefaults> defaults) { userDefaults_ = std::move(defaults); }

    // The handlers of the current run, in creation order.
    const std::vector<std::shared_ptr<QKZadoChannelHandler>>& channelHandlers() const { return channelHandlers_; }
    const std::shared_ptr<qkvk::QKVKMovieReader>& movieReader() const { return movieReader_; }
    const std::shared_ptr<qkvk::QKVKMovieWriter>& movieWriter() const { return movieWriter_; }
    // The power assertion held while converting; 0 when none.
    uint32_t assertionID() const { return assertionID_; }
    // Host clock time at which the current run's set-up succeeded.
    uint64_t startTime() const { return startTime_; }

    // The converter's own queue for the steps of a run.
    const std::shared_ptr<platform::dispatch::SerialQueue>& serializationQueue() const { return serializationQueue_; }

    // Zero to the movie's duration: the denominator of progress.
    const QKZadoMediaTimeRange& timeRange() const { return timeRange_; }
    void setTimeRange(QKZadoMediaTimeRange range) { timeRange_ = range; }

    // Set by the keep-all-audio retry: no silence analysis, no track dropped for silence.
    bool overrideDropAudioSetting() const { return overrideDropAudioSetting_; }
    void setOverrideDropAudioSetting(bool value) { overrideDropAudioSetting_ = value; }
    // Set by the decoder retry: the video is decoded through the fallback decoder.
    bool overrideForceFFMpegDecomp() const { return overrideForceFFMpegDecomp_; }
    void setOverrideForceFFMpegDecomp(bool value) { overrideForceFFMpegDecomp_ = value; }

    const std::shared_ptr<QKZadoSourceClipItem>& sourceClip() const { return sourceClip_; }
    // Stores a copy of the item (same identity, its own metadata).
    void setSourceClip(const std::shared_ptr<QKZadoSourceClipItem>& item);

    const std::optional<nerith::FileURL>& destinationURL() const { return destinationURL_; }
    // Also labels the converter with the URL's last component when it has no label yet.
    void setDestinationURL(std::optional<nerith::FileURL> url);

    // The container: 0 "mov", 1 and 2 "mxf", 3 "mp4".
    int32_t outputType() const { return outputType_; }
    void setOutputType(int32_t type) { outputType_ = type; }

    const std::optional<QKZadoSettingsDictionary>& videoSettings() const { return videoSettings_; }
    void setVideoSettings(std::optional<QKZadoSettingsDictionary> settings) { videoSettings_ = std::move(settings); }
    const std::optional<QKZadoSettingsDictionary>& audioSettings() const { return audioSettings_; }
    void setAudioSettings(std::optional<QKZadoSettingsDictionary> settings) { audioSettings_ = std::move(settings); }

    std::shared_ptr<QKZadoConverterDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<QKZadoConverterDelegate>& delegate) { delegate_ = delegate; }

    // The output movie's metadata.
    const std::shared_ptr<qkvk::QKMetadataContainer>& metadata() const { return metadata_; }
    // Stores an independent copy of the container.
    void setMetadata(const std::shared_ptr<const qkvk::QKMetadataContainer>& metadata);

    // Kept for the client; the converter neither sets nor reads them.
    double lastTimestamp = 0;
    float lastProgress = 0;
    double accumulatedTimeElapsed = 0;
    float accumulatedProgressDelta = 0;

private:
    struct Run;

    QKZadoFileConverter();
    std::shared_ptr<QKZadoFileConverter> self();
    // Status 1, the power assertion, then the set-up and start on the serial queue; a retry's
    // run does not begin once the converter is cancelled.
    void beginRun(bool retry);
    void startConvertingAsync();
    void handlerCompleted(const std::shared_ptr<Run>& run, size_t index, const std::optional<qkvk::QKVKError>& error);
    void finishRun(const std::shared_ptr<Run>& run);
    void renameToPartial();
    void convertingDidFinish();
    void setErrorAsync(qkvk::QKVKError error);
    void setUpVideo(const std::shared_ptr<qkvk::QKVKMovieReaderTrack>& track);
    void setUpAudio(const std::vector<std::shared_ptr<qkvk::QKVKMovieReaderTrack>>& tracks,
                    const std::shared_ptr<qkvk::QKVKMovieReaderTrack>& videoTrack);
    void setUpTimecode(const std::shared_ptr<qkvk::QKVKMovieReaderTrack>& videoTrack);
    // The video handler's progress block over the track it reads.
    QKZadoChannelHandler::ProgressHandler progressBlock(std::shared_ptr<const qkvk::QKVKMovieReaderTrack> track);

    std::vector<std::shared_ptr<QKZadoChannelHandler>> channelHandlers_;
    std::shared_ptr<QKZadoChannelHandler> videoConverter_;
    std::shared_ptr<qkvk::QKVKMovieReader> movieReader_;
    std::shared_ptr<qkvk::QKVKMovieWriter> movieWriter_;
    std::atomic<uint32_t> assertionID_ = 0;
    uint64_t startTime_ = 0;
    std::shared_ptr<const platform::UserDefaults> userDefaults_;

    std::shared_ptr<platform::dispatch::SerialQueue> serializationQueue_;
    QKZadoMediaTimeRange timeRange_;
    std::atomic<bool> overrideDropAudioSetting_ = false;
    std::atomic<bool> overrideForceFFMpegDecomp_ = false;
    // Set by cancel, cleared by start.
    std::atomic<bool> cancelled_ = false;
    std::shared_ptr<QKZadoSourceClipItem> sourceClip_;
    std::optional<nerith::FileURL> destinationURL_;
    int32_t outputType_ = 0;
    std::optional<QKZadoSettingsDictionary> videoSettings_;
    std::optional<QKZadoSettingsDictionary> audioSettings_;
    std::weak_ptr<QKZadoConverterDelegate> delegate_;
    std::shared_ptr<qkvk::QKMetadataContainer> metadata_;
};

}  // namespace zado
