#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "NerithKit/core/NRTMedia.h"
#include "platform/qkvk/QKMetadataContainer.h"
#include "platform/qkvk/reading/QKVKClipItem.h"
#include "platform/qkvk/QKVKMediaTime.h"
#include "platform/qkvk/QKVKTimeCodeDescription.h"
#include "platform/qkvk/thumbnails/QKVKImage.h"
#include "platform/observing/KeyValueObservable.h"

namespace zado {

// One property of a track dictionary: a number or a text.
using QKZadoTrackValue = std::variant<int64_t, std::string>;
using QKZadoTrackDictionary = std::map<std::string, QKZadoTrackValue>;

// One source clip of a batch: a clip object with its metadata, duration, sizes, trims and
// track properties, and the start timecode, duration text, reel name and rotation derived
// from them. Items are shared; make them with make() so that work posted to the main queue
// can find them. Equality and hash follow internalHash alone.
//
// Observers are told of changes of the stored values by their names ("metadata",
// "movieDuration", "trimStart", "trimEnd", "clipitem", "thumbnailImage", "rotation",
// "reelName"), and of the derived ones: "error" with "clipitem.error" (a new clip object, or a
// change of its error), "duration" with "metadata", "movieDuration", "trimStart" and
// "trimEnd", "trimEnabled" with "trimStart" and "trimEnd", "timecodeString" with "metadata"
// and "trimStart".
class QKZadoSourceClipItem final : public qkvk::QKMetadataContainerDelegate,
                                   public platform::KeyValueObservable,
                                   public std::enable_shared_from_this<QKZadoSourceClipItem> {
public:
    static std::shared_ptr<QKZadoSourceClipItem> make();
    ~QKZadoSourceClipItem() override;
    QKZadoSourceClipItem(const QKZadoSourceClipItem&) = delete;
    QKZadoSourceClipItem& operator=(const QKZadoSourceClipItem&) = delete;

    // A new item with the same identity, its own copy of the metadata and the same clip object.
    std::shared_ptr<QKZadoSourceClipItem> copy() const;

    // Set by the work populateMetadata queues on the main queue; read by converters on their own
    // queues, so it is handed over atomically. Clockwise degrees.
    double rotation() const { return rotation_.load(std::memory_order_acquire); }
    const std::string& reelName() const { return reelName_; }
    const std::string& internalHash() const { return internalHash_; }

    const std::shared_ptr<qkvk::QKMetadataContainer>& metadata() const { return metadata_; }
    // Moves the watch of "rotation", "timecode" and "reel" to the new container and derives
    // rotation and reel name from it.
    void setMetadata(std::shared_ptr<qkvk::QKMetadataContainer> metadata);
    void containerHasMutatedKey(qkvk::QKMetadataContainer& container, const std::string& commonKey) override;
    void populateMetadata();

    std::vector<std::string> keyPathsForValuesAffectingValueForKey(const std::string& key) const override;

    // A preview image made by the media layer's thumbnail generator; released with the item.
    const std::shared_ptr<const qkvk::QKVKImage>& thumbnailImage() const { return thumbnailImage_; }
    void setThumbnailImage(std::shared_ptr<const qkvk::QKVKImage> image);

    const qkvk::QKVKMediaTime& movieDuration() const { return movieDuration_; }
    void setMovieDuration(qkvk::QKVKMediaTime duration);
    const qkvk::QKVKMediaTime& trimStart() const { return trimStart_; }
    void setTrimStart(qkvk::QKVKMediaTime time);
    const qkvk::QKVKMediaTime& trimEnd() const { return trimEnd_; }
    void setTrimEnd(qkvk::QKVKMediaTime time);
    // A trim point counts when it is numeric.
    bool trimEnabled() const { return trimStart_.isNumeric() || trimEnd_.isNumeric(); }

    // The clip's first timecode after trimming.
    qkvk::QKVKTimeCodeDescription startTimecode() const;
    // "" without a "timecode" collection; "Conflicting Values" for an unresolved conflict.
    std::string timecodeString() const;
    // The movie duration as timecode text, with " (trimmed <kept>)" when trimmed; "" when the
    // movie duration is not numeric.
    std::string duration() const;

    bool flagged = false;
    bool clipLoaded = false;
    bool isExpandedRow = false;
    nerith::CGSize displaySize;
    nerith::CGSize encodedSize;
    uint32_t framerate = 0;
    std::string pathDescription;
    std::string pathDetails;
    std::string audioDetails;
    std::string videoDetails;
    std::vector<QKZadoTrackDictionary> audioTracksMetadata;
    std::vector<QKZadoTrackDictionary> videoTracksMetadata;
    std::optional<qkvk::QKVKTimeCodeDescription> overrideTimecode;

    const std::shared_ptr<qkvk::QKVKClipItem>& clipitem() const { return clipitem_; }
    // Also watches the new clip object's error for the observers of "error".
    void setClipitem(std::shared_ptr<qkvk::QKVKClipItem> clip);
    // The clip object to read: the clip itself, or a timeline over it that applies the trims.
    std::shared_ptr<qkvk::QKVKClipItem> trimmedClipItem() const;
    bool isJoinedClip() const;

    // Read through to the clip object; empty without one.
    std::optional<std::string> clipName() const;
    std::optional<nerith::FileURL> clipURL() const;
    std::optional<nerith::FileURL> userSourceURL() const;
    std::optional<qkvk::QKVKError> error() const;

    friend bool operator==(const QKZadoSourceClipItem& a, const QKZadoSourceClipItem& b) {
        return a.internalHash_ == b.internalHash_;
    }

private:
    QKZadoSourceClipItem();

    std::atomic<double> rotation_{0};
    std::string reelName_;
    std::string internalHash_;
    std::shared_ptr<qkvk::QKMetadataContainer> metadata_;
    qkvk::QKVKMediaTime movieDuration_;
    qkvk::QKVKMediaTime trimStart_ = qkvk::QKVKMediaTime::negativeInfinity();
    qkvk::QKVKMediaTime trimEnd_ = qkvk::QKVKMediaTime::positiveInfinity();
    std::shared_ptr<qkvk::QKVKClipItem> clipitem_;
    platform::KeyValueObservable::ObserverToken clipErrorObserver_ = 0;
    std::shared_ptr<const qkvk::QKVKImage> thumbnailImage_;
};

}  // namespace zado

template <>
struct std::hash<zado::QKZadoSourceClipItem> {
    size_t operator()(const zado::QKZadoSourceClipItem& item) const noexcept {
        return std::hash<std::string>{}(item.internalHash());
    }
};
