#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/qkvk/QKMetadataContainer.h"
#include "platform/qkvk/reading/QKVKClipItem.h"
#include "platform/qkvk/reading/QKVKMovieReader.h"
#include "platform/qkvk/writing/QKVKMovieWriter.h"

// In-memory stand-ins for the media layer, for tests of the engine and the front.
namespace testsupport {

// Makes the media layer group metadata keys by the lookup table of the source tree (the test
// program has no resource bundle beside it).
void useSourceTreeMetadataLookup();

// A movie described in memory; reader() gives a reader over what was added.
class FakeMovie {
public:
    FakeMovie& video(nerith::FourCharCode codec, double width, double height, int32_t timeScale, int64_t sampleDuration,
                     int64_t duration, double displayWidth = 0);
    FakeMovie& audio(double sampleRate, uint32_t channels, int32_t timeScale, int64_t duration,
                     nerith::FourCharCode format = nerith::fourCharCode("lpcm"), uint32_t bits = 16);
    FakeMovie& duration(int64_t value, int32_t timescale);
    // A text entry; "timecode" keys with a rate code hold a timecode value instead.
    FakeMovie& tag(std::string key, std::string value, std::string keySpace = "format",
                   nerith::FourCharCode timecodeRate = 0);
    FakeMovie& noMetadata();

    std::shared_ptr<qkvk::QKVKMovieReader> reader() const;

private:
    std::vector<std::shared_ptr<qkvk::QKVKMovieReaderTrack>> tracks_;
    std::vector<qkvk::QKMetadataItem> items_;
    bool hasMetadata_ = true;
    qkvk::QKVKMediaTime duration_;
};

// A clip object that opens a given reader (or none, with an optional error) without files.
class FakeClipItem : public qkvk::QKVKClipItem {
public:
    static std::shared_ptr<FakeClipItem> make(const std::string& path, std::shared_ptr<qkvk::QKVKMovieReader> reader,
                                              std::optional<qkvk::QKVKError> errorOnOpen = std::nullopt);
    std::shared_ptr<qkvk::QKVKMovieReader> openMovieReader(qkvk::QKVKReadingUse use) override;
    int openCount() const { return openCount_; }

private:
    using QKVKClipItem::QKVKClipItem;
    std::shared_ptr<qkvk::QKVKMovieReader> reader_;
    std::optional<qkvk::QKVKError> errorOnOpen_;
    int openCount_ = 0;
};

// Routes the media layer's file opens to readers by path while it lives; a path it does not
// know opens as no reader.
class ScopedFakeFiles {
public:
    explicit ScopedFakeFiles(std::map<std::string, std::shared_ptr<qkvk::QKVKMovieReader>> files);
    ~ScopedFakeFiles();
    ScopedFakeFiles(const ScopedFakeFiles&) = delete;
    ScopedFakeFiles& operator=(const ScopedFakeFiles&) = delete;
};

// A metadata container that answers from a fixed list of collections and records what it is
// asked to change.
class FakeMetadataContainer : public qkvk::QKMetadataContainer {
public:
    explicit FakeMetadataContainer(std::vector<qkvk::QKMetadataCollectionItem> collections = {})
        : collections_(std::move(collections)) {}

    std::optional<qkvk::QKMetadataItem> getBestValueForCommonKey(
        std::string_view commonKey, std::optional<std::string_view> keySpace) const override;
    std::optional<qkvk::QKMetadataCollectionItem> getCollectionForCommonKey(std::string_view commonKey) const override;
    std::vector<qkvk::QKMetadataCollectionItem> displayCollections() const override { return collections_; }
    void clearCommonKey(std::string_view commonKey) override;
    void addValue(qkvk::QKMetadataItem item) override;
    void removeEmptyEntries() override { ++removeEmptyEntriesCalls; }
    std::shared_ptr<qkvk::QKMetadataContainer> copy() const override;
    void registerDelegate(qkvk::QKMetadataContainerDelegate* delegate, std::vector<std::string> watchedKeys) override;
    void unregisterDelegate(qkvk::QKMetadataContainerDelegate* delegate) override;

    // Tells the registered delegates that a key changed.
    void mutate(const std::string& commonKey);

    std::vector<std::string> clearedKeys;
    std::vector<qkvk::QKMetadataItem> addedItems;
    int removeEmptyEntriesCalls = 0;
    std::map<qkvk::QKMetadataContainerDelegate*, std::vector<std::string>> delegates;

private:
    std::vector<qkvk::QKMetadataCollectionItem> collections_;
};

// A track that delivers given samples in order, then the null sample. seekToTime goes to the
// last sample whose pts is at or before the time (the sample that holds it) and is recorded.
class FakeSampleTrack : public qkvk::QKVKStaticTrack {
public:
    FakeSampleTrack(nerith::FourCharCode mediaType, std::shared_ptr<const qkvk::QKVKMediaDescription> description,
                    int32_t timeScale, int64_t duration, std::vector<qkvk::QKVKTrackSample> samples)
        : QKVKStaticTrack(mediaType, std::move(description), timeScale, duration), samples_(std::move(samples)) {}

    // count samples of bytesEach bytes (filled with their index), each a copy of the track's
    // description timed at i * sampleDuration.
    static std::shared_ptr<FakeSampleTrack> evenlyTimed(std::shared_ptr<const qkvk::QKVKMediaDescription> description,
                                                        int count, size_t bytesEach, int64_t maxGOP = 0);

    bool seekToTime(const qkvk::QKVKMediaTime& time) override;
    qkvk::QKVKTrackSample nextSample() override;
    int64_t maxGOPLengthInSamples() const override { return maxGOP_; }

    std::vector<qkvk::QKVKMediaTime> seeks() const;
    int samplesDelivered() const;

private:
    mutable std::mutex mutex_;
    std::vector<qkvk::QKVKTrackSample> samples_;
    size_t next_ = 0;
    int delivered_ = 0;
    int64_t maxGOP_ = 0;
    std::vector<qkvk::QKVKMediaTime> seeks_;
};

// One sample as a fake writer track received it.
struct WrittenSample {
    std::vector<uint8_t> bytes;
    std::shared_ptr<qkvk::QKVKMediaDescription> description;
};

// A writer track that records what it is given; it refuses samples after refuseAfter writes
// (when set) and after it was finished.
class FakeWriterTrack : public qkvk::QKVKMovieWriterTrack {
public:
    explicit FakeWriterTrack(nerith::FourCharCode mediaType) : mediaType_(mediaType) {}

    nerith::FourCharCode mediaType() const override { return mediaType_; }
    bool writeSample(const qkvk::QKVKSampleData& sample, const qkvk::QKVKMediaDescription& description) override;
    void finishWriting() override;
    void setTrackMediaDescription(const qkvk::QKVKTimeCodeDescription& timecode) override;

    void refuseAfter(int writes);
    std::vector<WrittenSample> samples() const;
    int finishCount() const;
    std::optional<qkvk::QKVKTimeCodeDescription> timecode() const;

private:
    nerith::FourCharCode mediaType_;
    mutable std::mutex mutex_;
    std::vector<WrittenSample> samples_;
    std::optional<int> refuseAfter_;
    int finishCount_ = 0;
    std::optional<qkvk::QKVKTimeCodeDescription> timecode_;
};

// A movie writer that records its tracks and metadata and touches no file.
class FakeMovieWriter : public qkvk::QKVKMovieWriter {
public:
    FakeMovieWriter(int32_t outputType, std::string path) : outputType_(outputType), path_(std::move(path)) {}

    void setMetadata(std::shared_ptr<const qkvk::QKMetadataContainer> metadata) override;
    std::shared_ptr<qkvk::QKVKMovieWriterTrack> newMovieTrackOfType(nerith::FourCharCode mediaType) override;
    bool finishMovie() override;
    // Touches no file; counted.
    std::optional<std::string> abandonMovie() override;
    // Stands for whatever is at the name it was made with.
    bool movieFileIsAt(const std::string& path) const override { return path == path_; }
    std::optional<std::string> firstError() const override { return std::nullopt; }

    int32_t outputType() const { return outputType_; }
    const std::string& path() const { return path_; }
    std::shared_ptr<const qkvk::QKMetadataContainer> metadata() const;
    bool metadataWasSet() const;
    std::vector<std::shared_ptr<FakeWriterTrack>> tracks() const;
    std::vector<std::shared_ptr<FakeWriterTrack>> tracksOfType(nerith::FourCharCode mediaType) const;
    int finishCount() const;
    int abandonCount() const;
    // What finishMovie answers (true unless set).
    void setFinishResult(bool result);

private:
    int32_t outputType_;
    std::string path_;
    mutable std::mutex mutex_;
    std::shared_ptr<const qkvk::QKMetadataContainer> metadata_;
    bool metadataSet_ = false;
    std::vector<std::shared_ptr<FakeWriterTrack>> tracks_;
    int finishCount_ = 0;
    int abandonCount_ = 0;
    bool finishResult_ = true;
};

// Makes the media layer's writerOfType give fake writers while it lives (or none when
// failCreation), and keeps every writer it made.
class ScopedFakeWriters {
public:
    explicit ScopedFakeWriters(bool failCreation = false);
    ~ScopedFakeWriters();
    ScopedFakeWriters(const ScopedFakeWriters&) = delete;
    ScopedFakeWriters& operator=(const ScopedFakeWriters&) = delete;

    std::vector<std::shared_ptr<FakeMovieWriter>> writers() const;

private:
    struct Made {
        std::mutex mutex;
        std::vector<std::shared_ptr<FakeMovieWriter>> writers;
    };
    std::shared_ptr<Made> made_ = std::make_shared<Made>();
};

}  // namespace testsupport
