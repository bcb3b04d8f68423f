#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "NerithKit/utils/FileURL.h"
#include "Zado/QKZadoBatchItemProgress.h"
#include "Zado/QKZadoSettingsDictionary.h"
#include "Zado/QKZadoSourceClipItem.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/qkvk/QKMetadataContainer.h"
#include "platform/qkvk/QKVKMediaTime.h"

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
class QKZadoFileConverter final : public QKZadoStoredItemProgress {
public:
    static std::shared_ptr<QKZadoFileConverter> make();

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
    QKZadoFileConverter();

    std::shared_ptr<platform::dispatch::SerialQueue> serializationQueue_;
    QKZadoMediaTimeRange timeRange_;
    std::atomic<bool> overrideDropAudioSetting_ = false;
    std::atomic<bool> overrideForceFFMpegDecomp_ = false;
    std::shared_ptr<QKZadoSourceClipItem> sourceClip_;
    std::optional<nerith::FileURL> destinationURL_;
    int32_t outputType_ = 0;
    std::optional<QKZadoSettingsDictionary> videoSettings_;
    std::optional<QKZadoSettingsDictionary> audioSettings_;
    std::weak_ptr<QKZadoConverterDelegate> delegate_;
    std::shared_ptr<qkvk::QKMetadataContainer> metadata_;
};

}  // namespace zado
