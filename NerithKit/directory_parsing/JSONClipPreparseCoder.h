#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "NerithKit/directory_parsing/ClipItem.h"
#include "NerithKit/utils/FileURL.h"

namespace nerith {

// One file of a clip in the clip-preparse JSON.
struct Asset {
    enum class AssetType { audio, video, imageSeqFrame, av, metadata };
    std::string path;
    AssetType type;
    friend bool operator==(const Asset&, const Asset&) = default;
};

std::string_view assetTypeText(Asset::AssetType type);

// The record of one clip in the clip-preparse JSON.
struct ClipJSONFormat {
    std::string clipName;
    std::string format;
    std::vector<Asset> clipAssets;
};

// A clip's files in the order the clip-preparse JSON lists them.
std::vector<Asset> retrieveClipAssets(const ClipItem& clip);

// Writes the clip-preparse JSON of clips handed over one at a time, so that a card's clips
// never sit in memory together: each record goes to the file as the clip arrives (the first
// is held back until a second one shows whether the document is an object or an array).
// The destination changes only when finish() succeeds; a failure is kept and thrown by
// finish() as std::system_error, and clips added after it are dropped.
class ClipPreparseStream {
public:
    explicit ClipPreparseStream(const FileURL& targetURL);
    ~ClipPreparseStream();
    ClipPreparseStream(const ClipPreparseStream&) = delete;
    ClipPreparseStream& operator=(const ClipPreparseStream&) = delete;

    void add(const ClipItem& clip);
    void finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

struct JSONClipPreparseCoder {
    // The document: one object for exactly one clip, else an array.
    static std::string encode(std::span<const ClipItem> clips);
    // Writes the document in one plain write; throws std::system_error when it cannot.
    static void writeJSONforClips(std::span<const ClipItem> clips, const FileURL& targetURL);
};

}  // namespace nerith
