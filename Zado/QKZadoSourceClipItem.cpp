/*
 * Keeps one clip's metadata container, clip object and trim points together and derives from them
 * the texts and timecodes that describe the clip. Setters store a value and then announce it,
 * while start timecode, duration and the trimmed clip are worked out afresh on each call. Rotation
 * and reel name take another path: populateMetadata reads them from the container, but a job on
 * the main queue stores them, so they lag behind a metadata change. The container and the clip
 * object are shared, so the item detaches from the old one before taking a new one.
 */
#include "Zado/QKZadoSourceClipItem.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "NerithKit/utils/CheckedMath.h"
#include "NerithKit/utils/UUID.h"
#include "platform/dispatch/Dispatch.h"

namespace zado {

using qkvk::QKMetadataValue;
using qkvk::QKVKMediaTime;
using qkvk::QKVKTimeCodeDescription;

namespace {

constexpr const char* kConflictingValues = "Conflicting Values";

std::string valueText(const QKMetadataValue& value) {
    return qkvk::QKMetadataItem("", std::nullopt, value).valueAsString();
}

// Text counts only when strtod consumes all of it and the result is finite: "90" gives 90, while
// "90 deg", "" and "inf" give 0. Values of other kinds, such as a timecode, also give 0.
double valueNumber(const QKMetadataValue& value) {
    if (const auto* number = std::get_if<int64_t>(&value)) return static_cast<double>(*number);
    if (const auto* number = std::get_if<double>(&value)) return *number;
    if (const auto* text = std::get_if<std::string>(&value)) {
        char* end = nullptr;
        const double number = std::strtod(text->c_str(), &end);
        if (end != text->c_str() && *end == '\0' && std::isfinite(number)) return number;
    }
    return 0;
}

// A timecode of the whole frames in `seconds` at the code; empty when they do not fit.
std::optional<QKVKTimeCodeDescription> timecodeForSeconds(double seconds, nerith::FourCharCode code) {
    // Four seconds at 25 frames per second make 100 frames. The checked conversion matters because
    // a long or non-finite duration could exceed int32_t.
    const double frames = QKVKTimeCodeDescription::frameRateFrameCountPerSecond(code) * seconds;
    const auto count = nerith::checked::toInteger<int32_t>(frames);
    if (!count) return std::nullopt;
    return QKVKTimeCodeDescription::timecodeWithFrames(*count, code);
}

}  // namespace

// The random identity makes each new item unequal to the others until copy() overwrites it. This
// first container is stored directly, so the item becomes a delegate only of containers passed to
// setMetadata.
QKZadoSourceClipItem::QKZadoSourceClipItem()
    : internalHash_(nerith::UUID::random().uuidString()), metadata_(qkvk::makeMetadataContainer()) {}

// The constructor is private, which rules out std::make_shared. Ownership by a shared_ptr is what
// makes weak_from_this() usable in populateMetadata and setClipitem.
std::shared_ptr<QKZadoSourceClipItem> QKZadoSourceClipItem::make() {
    return std::shared_ptr<QKZadoSourceClipItem>(new QKZadoSourceClipItem());
}

// The container was given a raw pointer to this item and may live on in other hands, so it has to
// be told before the item goes.
QKZadoSourceClipItem::~QKZadoSourceClipItem() {
    if (metadata_) metadata_->unregisterDelegate(this);
    if (clipitem_) clipitem_->removeObserver(clipErrorObserver_);
}

// "rotation" and "reelName" have no entry here because populateMetadata's queued job announces
// them itself.
std::vector<std::string> QKZadoSourceClipItem::keyPathsForValuesAffectingValueForKey(const std::string& key) const {
    if (key == "error") return {"clipitem.error"};
    if (key == "duration") return {"metadata", "movieDuration", "trimStart", "trimEnd"};
    if (key == "trimEnabled") return {"trimStart", "trimEnd"};
    if (key == "timecodeString") return {"metadata", "trimStart"};
    return KeyValueObservable::keyPathsForValuesAffectingValueForKey(key);
}

void QKZadoSourceClipItem::setThumbnailImage(std::shared_ptr<const qkvk::QKVKImage> image) {
    thumbnailImage_ = std::move(image);
    didChangeValueForKey("thumbnailImage");
}

void QKZadoSourceClipItem::setMovieDuration(QKVKMediaTime duration) {
    movieDuration_ = duration;
    didChangeValueForKey("movieDuration");
}

void QKZadoSourceClipItem::setTrimStart(QKVKMediaTime time) {
    trimStart_ = time;
    didChangeValueForKey("trimStart");
}

void QKZadoSourceClipItem::setTrimEnd(QKVKMediaTime time) {
    trimEnd_ = time;
    didChangeValueForKey("trimEnd");
}

void QKZadoSourceClipItem::setClipitem(std::shared_ptr<qkvk::QKVKClipItem> clip) {
    // The token belongs to the old clip object, so it must be removed before clipitem_ is
    // replaced.
    if (clipitem_) clipitem_->removeObserver(clipErrorObserver_);
    clipitem_ = std::move(clip);
    if (clipitem_) {
        // The clip may outlive the item; the observer holds the item weakly.
        clipErrorObserver_ = clipitem_->addObserver("error", [weak = weak_from_this()](const std::string&) {
            if (auto item = weak.lock()) item->didChangeValueForKey("clipitem.error");
        });
    }
    didChangeValueForKey("clipitem");
    // A new clip object can bring a different error, so observers of "error", which depends on
    // this path, have to read again.
    didChangeValueForKey("clipitem.error");
}

// Metadata and clip go through their setters so that the copy gets its own delegate registration
// and error observer. The other fields are assigned directly, since nobody can be observing the
// copy yet.
std::shared_ptr<QKZadoSourceClipItem> QKZadoSourceClipItem::copy() const {
    auto copied = make();
    // Set ahead of setMetadata, whose derived values arrive later on the main queue. Without these
    // two lines the copy would report 0 degrees and no reel name until then, and a later position
    // could overwrite the fresher result.
    copied->rotation_.store(rotation(), std::memory_order_release);
    copied->reelName_ = reelName_;
    copied->internalHash_ = internalHash_;
    copied->setMetadata(metadata_ ? metadata_->copy() : nullptr);
    copied->pathDescription = pathDescription;
    copied->pathDetails = pathDetails;
    copied->audioDetails = audioDetails;
    copied->videoDetails = videoDetails;
    copied->thumbnailImage_ = thumbnailImage_;
    copied->setClipitem(clipitem_);
    copied->overrideTimecode = overrideTimecode;
    copied->audioTracksMetadata = audioTracksMetadata;
    copied->videoTracksMetadata = videoTracksMetadata;
    copied->movieDuration_ = movieDuration_;
    copied->flagged = flagged;
    copied->clipLoaded = clipLoaded;
    copied->encodedSize = encodedSize;
    copied->displaySize = displaySize;
    copied->framerate = framerate;
    copied->trimStart_ = trimStart_;
    copied->trimEnd_ = trimEnd_;
    return copied;
}

// A null container is accepted: nothing is registered or derived, and rotation and reel name keep
// their last values.
void QKZadoSourceClipItem::setMetadata(std::shared_ptr<qkvk::QKMetadataContainer> metadata) {
    if (metadata_) metadata_->unregisterDelegate(this);
    metadata_ = std::move(metadata);
    if (metadata_) {
        metadata_->registerDelegate(this, {"rotation", "timecode", "reel"});
        populateMetadata();
    }
    didChangeValueForKey("metadata");
}

void QKZadoSourceClipItem::containerHasMutatedKey(qkvk::QKMetadataContainer&, const std::string&) {
    populateMetadata();
}

// Reads the container on the calling thread and hands only the results to the main queue. A
// missing or conflicting rotation becomes 0; a missing reel becomes "", a conflicting one the
// conflict text.
void QKZadoSourceClipItem::populateMetadata() {
    const auto rotation = metadata_ ? metadata_->getCollectionForCommonKey("rotation") : std::nullopt;
    const auto reel = metadata_ ? metadata_->getCollectionForCommonKey("reel") : std::nullopt;
    double newRotation = 0;
    if (rotation && !rotation->inConflict()) newRotation = valueNumber(rotation->metadataValue());
    std::string newReel;
    if (reel) newReel = reel->inConflict() ? kConflictingValues : valueText(reel->metadataValue());
    // The weak pointer lets the item be destroyed while the job waits. reelName_ is a plain
    // string, so its update is kept on the main queue, whereas rotation_ is atomic for readers on
    // other queues.
    platform::dispatch::mainQueue().async([weak = weak_from_this(), newRotation, newReel = std::move(newReel)] {
        if (auto item = weak.lock()) {
            item->rotation_.store(newRotation, std::memory_order_release);
            item->reelName_ = newReel;
            item->didChangeValueForKey("rotation");
            item->didChangeValueForKey("reelName");
        }
    });
}

// The override wins over the metadata's best timecode, and frame 0 with code 0 stands in when
// neither exists. The reel name is then applied to whichever was chosen, the override included.
QKVKTimeCodeDescription QKZadoSourceClipItem::startTimecode() const {
    std::optional<QKVKTimeCodeDescription> timecode = overrideTimecode;
    if (!timecode && metadata_ && metadata_->getCollectionForCommonKey("timecode"))
        if (const auto best = metadata_->getBestValueForCommonKey("timecode"))
            if (const auto* value = std::get_if<QKVKTimeCodeDescription>(&best->metadataValue())) timecode = *value;
    if (!timecode) timecode = QKVKTimeCodeDescription::timecodeWithFrames(0, 0);

    if (metadata_)
        if (const auto reel = metadata_->getBestValueForCommonKey("reel", "tmcd"))
            timecode->setSourceName(reel->valueAsString());

    // A trim start of 2 s at 25 frames per second is 50 frames, so 01:00:00:00 becomes
    // 01:00:02:00. If the conversion yields nothing, the unshifted timecode is returned.
    if (trimEnabled() && trimStart_.isNumeric() && trimStart_.value != 0)
        if (const auto frames = qkvk::valueInTimescale(trimStart_, timecode->framesPerSecond()))
            return timecode->timecodeOffset(*frames);
    return *timecode;
}

std::string QKZadoSourceClipItem::timecodeString() const {
    // The collection is checked before startTimecode() is asked, so an override appears here only
    // when the metadata has a timecode collection without conflict.
    const auto collection = metadata_ ? metadata_->getCollectionForCommonKey("timecode") : std::nullopt;
    if (!collection) return "";
    if (collection->inConflict()) return kConflictingValues;
    return startTimecode().timecodeString();
}

std::string QKZadoSourceClipItem::duration() const {
    if (!movieDuration_.isNumeric()) return "";
    // The frame rate used for the text when the metadata holds no timecode value.
    nerith::FourCharCode code = nerith::fourCharCode("f30p");
    if (const auto collection = metadata_ ? metadata_->getCollectionForCommonKey("timecode") : std::nullopt)
        if (const QKMetadataValue value = collection->metadataValue();
            const auto* timecode = std::get_if<QKVKTimeCodeDescription>(&value))
            code = timecode->framerate();
    const double movieSeconds = movieDuration_.seconds();
    const auto full = timecodeForSeconds(movieSeconds, code);
    if (!full) return "";
    std::string suffix;
    if (trimEnabled()) {
        // An open end falls back to the movie's own limit. For a 10 s movie, trims at 2 s and 12 s
        // keep 10 - 2 = 8 s; a start at 12 s alone gives -2, which is raised to 0.
        const double start = trimStart_.isNumeric() ? trimStart_.seconds() : 0.0;
        const double end = trimEnd_.isNumeric() ? trimEnd_.seconds() : movieSeconds;
        // The trimmed range within the movie.
        const double kept = std::max(0.0, std::min(end, movieSeconds) - std::max(start, 0.0));
        if (const auto trimmed = timecodeForSeconds(kept, code))
            suffix = " (trimmed " + trimmed->timecodeString() + ")";
    }
    return full->timecodeString() + suffix;
}

// Without trims the stored clip object itself is returned; otherwise each call builds a new
// timeline and leaves the stored clip as it is. Open trim points are infinite, so they are
// replaced by zero and the movie duration: an end of 5 s alone gives the range 0 to 5 s.
std::shared_ptr<qkvk::QKVKClipItem> QKZadoSourceClipItem::trimmedClipItem() const {
    if (!trimEnabled()) return clipitem_;
    auto timeline = qkvk::QKVKTimelineClipItem::make();
    timeline->addSourceClipToTimeline(clipitem_);
    timeline->setClipName(clipitem_ ? clipitem_->clipName() : std::string());
    timeline->setTrimStart(trimStart_.isNumeric() ? trimStart_ : QKVKMediaTime::zero());
    timeline->setTrimEnd(trimEnd_.isNumeric() ? trimEnd_ : movieDuration_);
    return timeline;
}

// A timeline over a single source is not joined, which is also the shape trimmedClipItem builds.
// Without a clip object both casts give null and the answer is false.
bool QKZadoSourceClipItem::isJoinedClip() const {
    if (const auto timeline = std::dynamic_pointer_cast<qkvk::QKVKTimelineClipItem>(clipitem_))
        return timeline->sourceClips().size() > 1;
    if (const auto muxed = std::dynamic_pointer_cast<qkvk::QKVKMuxedClipItem>(clipitem_))
        return !muxed->joinURLs().empty();
    return false;
}

// An empty optional means there is no clip object, which differs from a clip whose name is "".
std::optional<std::string> QKZadoSourceClipItem::clipName() const {
    if (!clipitem_) return std::nullopt;
    return clipitem_->clipName();
}

std::optional<nerith::FileURL> QKZadoSourceClipItem::clipURL() const {
    return clipitem_ ? clipitem_->clipURL() : std::nullopt;
}

std::optional<nerith::FileURL> QKZadoSourceClipItem::userSourceURL() const {
    return clipitem_ ? clipitem_->userSourceURL() : std::nullopt;
}

std::optional<qkvk::QKVKError> QKZadoSourceClipItem::error() const {
    return clipitem_ ? clipitem_->error() : std::nullopt;
}

}  // namespace zado
