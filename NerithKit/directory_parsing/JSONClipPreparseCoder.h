#pragma once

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

struct JSONClipPreparseCoder {
    // The document: one object for exactly one clip, else an array.
    static std::string encode(std::span<const ClipItem> clips);
    // Writes the document in one plain write; throws std::system_error when it cannot.
    static void writeJSONforClips(std::span<const ClipItem> clips, const FileURL& targetURL);
};

}  // namespace nerith
