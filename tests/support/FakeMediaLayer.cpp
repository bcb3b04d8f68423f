/*
 * Builds in-memory movies, tracks, metadata and writers in place of the media layer's own, and
 * sets them on its static hooks for the length of a scope. FakeMovie collects track descriptions
 * and tags and turns them into a reader, which a clip item or the file opener can hand out. On the
 * writing side, the writer maker creates writers whose tracks record what they receive, and a test
 * reads these back later. Sample tracks, writer tracks and writers guard their changing state with
 * a mutex; the metadata container and the clip item have no lock.
 */
#include "tests/support/FakeMediaLayer.h"

#include <algorithm>

namespace testsupport {

using namespace qkvk;

void useSourceTreeMetadataLookup() {
    useMetadataLookupTable(std::make_shared<nerith::MetadataLookupHelper>(nerith::FileURL::fromAbsolutePath(
        KVOX_SOURCE_DIR "/NerithKit/resources/Nerith_NerithKit.bundle/trimora.metadatalookup")));
}

FakeMovie& FakeMovie::video(nerith::FourCharCode codec, double width, double height, int32_t timeScale,
                            int64_t sampleDuration, int64_t duration, double displayWidth) {
    auto description = std::make_shared<QKVKVideoDescription>();
    description->mediaType = nerith::fourCharCode("vide");
    description->codec = codec;
    description->encodedSize = {width, height};
    // A displayWidth of zero or less means shown as encoded. With 1440 by 1080 and a displayWidth
    // of 1920, encodedSize stays 1440 wide and displaySize becomes 1920 by 1080.
    description->displaySize = {displayWidth > 0 ? displayWidth : width, height};
    description->timeScale = timeScale;
    description->sampleDuration = sampleDuration;
    tracks_.push_back(std::make_shared<QKVKStaticTrack>(description->mediaType, description, timeScale, duration));
    return *this;
}

FakeMovie& FakeMovie::audio(double sampleRate, uint32_t channels, int32_t timeScale, int64_t duration,
                            nerith::FourCharCode format, uint32_t bits) {
    auto description = std::make_shared<QKVKAudioDescription>();
    description->mediaType = nerith::fourCharCode("soun");
    description->timeScale = timeScale;
    description->asbd.sampleRate = sampleRate;
    description->asbd.formatID = format;
    description->asbd.channelsPerFrame = channels;
    description->asbd.bitsPerChannel = bits;
    tracks_.push_back(std::make_shared<QKVKStaticTrack>(description->mediaType, description, timeScale, duration));
    return *this;
}

FakeMovie& FakeMovie::duration(int64_t value, int32_t timescale) {
    duration_ = QKVKMediaTime::make(value, timescale);
    return *this;
}

FakeMovie& FakeMovie::tag(std::string key, std::string value, std::string keySpace, nerith::FourCharCode timecodeRate) {
    // value is copied, not moved like the other two strings, because the timecode parse below
    // still reads it.
    QKMetadataItem item(std::move(key), std::move(keySpace), value);
    // A string that does not parse as a timecode at this rate leaves the item with its plain text
    // value.
    if (timecodeRate != 0)
        if (auto timecode = QKVKTimeCodeDescription::timecodeWithString(value, timecodeRate))
            item.setMetadataValue(*timecode);
    items_.push_back(std::move(item));
    return *this;
}

FakeMovie& FakeMovie::noMetadata() {
    hasMetadata_ = false;
    return *this;
}

// Two readers made from one movie share its track objects. After noMetadata the container is null,
// while a movie that merely has no tags gives an empty one.
std::shared_ptr<QKVKMovieReader> FakeMovie::reader() const {
    std::shared_ptr<QKMetadataContainer> metadata;
    if (hasMetadata_) {
        metadata = makeMetadataContainer();
        for (const QKMetadataItem& item : items_) metadata->addValue(item);
    }
    return std::make_shared<QKVKStaticMovieReader>(tracks_, metadata, duration_);
}

std::shared_ptr<FakeClipItem> FakeClipItem::make(const std::string& path, std::shared_ptr<QKVKMovieReader> reader,
                                                 std::optional<QKVKError> errorOnOpen) {
    std::shared_ptr<FakeClipItem> clip(new FakeClipItem(nerith::FileURL::fromAbsolutePath(path)));
    clip->reader_ = std::move(reader);
    clip->errorOnOpen_ = std::move(errorOnOpen);
    return clip;
}

std::shared_ptr<QKVKMovieReader> FakeClipItem::openMovieReader(QKVKReadingUse) {
    ++openCount_;
    // The error is set again on each open and does not hold back the reader, so a test can combine
    // an error with a reader or with none.
    if (errorOnOpen_) setError(errorOnOpen_);
    return reader_;
}

ScopedFakeFiles::ScopedFakeFiles(std::map<std::string, std::shared_ptr<QKVKMovieReader>> files) {
    QKVKMovieReader::setFileOpener([files = std::move(files)](const nerith::FileURL& url) {
        const auto found = files.find(url.path());
        return found == files.end() ? nullptr : found->second;
    });
}

// Clears the hook instead of putting back an earlier opener, so two of these must not overlap: the
// end of either removes whichever opener is set.
ScopedFakeFiles::~ScopedFakeFiles() { QKVKMovieReader::setFileOpener(nullptr); }

// Takes the first match in the collection's order. With a key space given, items that have none
// are passed over, and there is no fallback to another space.
std::optional<QKMetadataItem> FakeMetadataContainer::getBestValueForCommonKey(
    std::string_view commonKey, std::optional<std::string_view> keySpace) const {
    const auto collection = getCollectionForCommonKey(commonKey);
    if (!collection) return std::nullopt;
    for (const QKMetadataItem& item : collection->metadataItems)
        if (!keySpace || (item.keySpace() && *item.keySpace() == *keySpace)) return item;
    return std::nullopt;
}

std::optional<QKMetadataCollectionItem> FakeMetadataContainer::getCollectionForCommonKey(
    std::string_view commonKey) const {
    for (const QKMetadataCollectionItem& collection : collections_)
        if (collection.commonKey == commonKey) return collection;
    return std::nullopt;
}

void FakeMetadataContainer::clearCommonKey(std::string_view commonKey) {
    // Recorded even when no collection has this key, so clearedKeys shows the requests and not
    // their effect.
    clearedKeys.emplace_back(commonKey);
    std::erase_if(collections_, [&](const QKMetadataCollectionItem& c) { return c.commonKey == commonKey; });
}

// Groups by the item's own key, without a lookup table: the first item under a key opens a
// collection and later ones join it.
void FakeMetadataContainer::addValue(QKMetadataItem item) {
    addedItems.push_back(item);
    for (QKMetadataCollectionItem& collection : collections_)
        if (collection.commonKey == item.key()) {
            collection.metadataItems.push_back(std::move(item));
            return;
        }
    collections_.push_back({item.key(), {item}, std::nullopt});
}

// The copy starts with the current collections but with no records, counts or delegates.
std::shared_ptr<QKMetadataContainer> FakeMetadataContainer::copy() const {
    return std::make_shared<FakeMetadataContainer>(collections_);
}

void FakeMetadataContainer::registerDelegate(QKMetadataContainerDelegate* delegate,
                                             std::vector<std::string> watchedKeys) {
    delegates[delegate] = std::move(watchedKeys);
}

void FakeMetadataContainer::unregisterDelegate(QKMetadataContainerDelegate* delegate) { delegates.erase(delegate); }

// Only notifies: the collections stay as they are, and addValue and clearCommonKey do not call it.
void FakeMetadataContainer::mutate(const std::string& commonKey) {
    // Loops over a copy, because a delegate that registers or unregisters from its callback would
    // change the map during the loop.
    const auto registered = delegates;
    for (const auto& [delegate, keys] : registered)
        if (std::find(keys.begin(), keys.end(), commonKey) != keys.end())
            delegate->containerHasMutatedKey(*this, commonKey);
}

}  // namespace testsupport

namespace testsupport {

using namespace qkvk;

std::shared_ptr<FakeSampleTrack> FakeSampleTrack::evenlyTimed(std::shared_ptr<const QKVKMediaDescription> description,
                                                              int count, size_t bytesEach, int64_t maxGOP) {
    std::vector<QKVKTrackSample> samples;
    for (int i = 0; i < count; ++i) {
        const std::vector<uint8_t> bytes(bytesEach, static_cast<uint8_t>(i));
        auto timed = copyDescription(*description);
        // With a sampleDuration of 1001, sample 3 gets 3003 as both its pts and its dts.
        timed->pts = timed->dts = i * description->sampleDuration;
        samples.push_back({QKVKSampleData::sampleWithPtr(bytes.data(), bytes.size(), true), std::move(timed)});
    }
    auto track = std::make_shared<FakeSampleTrack>(description->mediaType, description, description->timeScale,
                                                   count * description->sampleDuration, std::move(samples));
    track->maxGOP_ = maxGOP;
    return track;
}

bool FakeSampleTrack::seekToTime(const QKVKMediaTime& time) {
    std::lock_guard lock(mutex_);
    seeks_.push_back(time);
    // A time that cannot be given in the track's timescale counts as 0.
    const int64_t target = valueInTimescale(time, timeScale()).value_or(0);
    next_ = 0;
    // With pts 0, 1001 and 2002, a target of 1500 stops at index 1. A target before the first pts
    // stays at index 0 and one past the end gives the last sample. The pts must rise through the
    // list, and a sample without a description ends the search.
    while (next_ + 1 < samples_.size() && samples_[next_ + 1].description &&
           samples_[next_ + 1].description->pts <= target)
        ++next_;
    return true;
}

QKVKTrackSample FakeSampleTrack::nextSample() {
    std::lock_guard lock(mutex_);
    // The null sample is not counted as delivered, and further calls keep returning it until a
    // seek moves back.
    if (next_ >= samples_.size()) return {QKVKSampleData::nilSample(), nullptr};
    ++delivered_;
    const QKVKTrackSample& sample = samples_[next_++];
    return {sample.sample, sample.description ? copyDescription(*sample.description) : nullptr};
}

std::vector<QKVKMediaTime> FakeSampleTrack::seeks() const {
    std::lock_guard lock(mutex_);
    return seeks_;
}

int FakeSampleTrack::samplesDelivered() const {
    std::lock_guard lock(mutex_);
    return delivered_;
}

bool FakeWriterTrack::writeSample(const QKVKSampleData& sample, const QKVKMediaDescription& description) {
    std::lock_guard lock(mutex_);
    // The limit counts the samples stored so far: refuseAfter(2) accepts two writes and refuses
    // the third. Refused writes leave no record.
    if (finishCount_ > 0 || (refuseAfter_ && static_cast<int>(samples_.size()) >= *refuseAfter_)) return false;
    const uint8_t* bytes = sample.getSamplePtr();
    samples_.push_back({std::vector<uint8_t>(bytes, bytes + sample.getSampleLength()), copyDescription(description)});
    return true;
}

void FakeWriterTrack::finishWriting() {
    std::lock_guard lock(mutex_);
    ++finishCount_;
}

void FakeWriterTrack::setTrackMediaDescription(const QKVKTimeCodeDescription& timecode) {
    std::lock_guard lock(mutex_);
    timecode_ = timecode;
}

void FakeWriterTrack::refuseAfter(int writes) {
    std::lock_guard lock(mutex_);
    refuseAfter_ = writes;
}

std::vector<WrittenSample> FakeWriterTrack::samples() const {
    std::lock_guard lock(mutex_);
    return samples_;
}

int FakeWriterTrack::finishCount() const {
    std::lock_guard lock(mutex_);
    return finishCount_;
}

std::optional<QKVKTimeCodeDescription> FakeWriterTrack::timecode() const {
    std::lock_guard lock(mutex_);
    return timecode_;
}

void FakeMovieWriter::setMetadata(std::shared_ptr<const QKMetadataContainer> metadata) {
    std::lock_guard lock(mutex_);
    metadata_ = std::move(metadata);
    // Tells a null container that was set from no call at all, which metadata() alone cannot do.
    metadataSet_ = true;
}

std::shared_ptr<QKVKMovieWriterTrack> FakeMovieWriter::newMovieTrackOfType(nerith::FourCharCode mediaType) {
    std::lock_guard lock(mutex_);
    auto track = std::make_shared<FakeWriterTrack>(mediaType);
    tracks_.push_back(track);
    return track;
}

bool FakeMovieWriter::finishMovie() {
    std::lock_guard lock(mutex_);
    ++finishCount_;
    return finishResult_;
}

std::optional<std::string> FakeMovieWriter::abandonMovie() {
    std::lock_guard lock(mutex_);
    ++abandonCount_;
    return std::nullopt;
}

std::shared_ptr<const QKMetadataContainer> FakeMovieWriter::metadata() const {
    std::lock_guard lock(mutex_);
    return metadata_;
}

bool FakeMovieWriter::metadataWasSet() const {
    std::lock_guard lock(mutex_);
    return metadataSet_;
}

std::vector<std::shared_ptr<FakeWriterTrack>> FakeMovieWriter::tracks() const {
    std::lock_guard lock(mutex_);
    return tracks_;
}

std::vector<std::shared_ptr<FakeWriterTrack>> FakeMovieWriter::tracksOfType(nerith::FourCharCode mediaType) const {
    std::vector<std::shared_ptr<FakeWriterTrack>> found;
    // tracks() locks the mutex and returns a copy. Holding the lock here as well would deadlock,
    // since std::mutex is not recursive.
    for (auto& track : tracks())
        if (track->mediaType() == mediaType) found.push_back(track);
    return found;
}

int FakeMovieWriter::finishCount() const {
    std::lock_guard lock(mutex_);
    return finishCount_;
}

int FakeMovieWriter::abandonCount() const {
    std::lock_guard lock(mutex_);
    return abandonCount_;
}

void FakeMovieWriter::setFinishResult(bool result) {
    std::lock_guard lock(mutex_);
    finishResult_ = result;
}

ScopedFakeWriters::ScopedFakeWriters(bool failCreation) {
    // The maker holds the shared list and not this object, so a copy of it that outlives the scope
    // still has a valid list.
    QKVKMovieWriter::setWriterMaker(
        [made = made_, failCreation](int32_t outputType, const std::string& path) -> std::shared_ptr<QKVKMovieWriter> {
            if (failCreation) return nullptr;
            auto writer = std::make_shared<FakeMovieWriter>(outputType, path);
            std::lock_guard lock(made->mutex);
            made->writers.push_back(writer);
            return writer;
        });
}

// Restores no earlier maker, so these scopes must not overlap either.
ScopedFakeWriters::~ScopedFakeWriters() { QKVKMovieWriter::setWriterMaker(nullptr); }

std::vector<std::shared_ptr<FakeMovieWriter>> ScopedFakeWriters::writers() const {
    std::lock_guard lock(made_->mutex);
    return made_->writers;
}

}  // namespace testsupport
