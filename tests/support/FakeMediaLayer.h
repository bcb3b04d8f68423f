#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/qkvk/QKMetadataContainer.h"
#include "platform/qkvk/QKVKClipItem.h"
#include "platform/qkvk/QKVKMovieReader.h"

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
    std::shared_ptr<qkvk::QKVKMovieReader> openMovieReader() override;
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

}  // namespace testsupport
