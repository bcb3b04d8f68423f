#include "NerithKit/directory_parsing/JSONClipPreparseCoder.h"

#include "NerithKit/utils/FileUtils.h"
#include "NerithKit/utils/JSONWriter.h"

namespace nerith {
namespace {

void appendAll(std::vector<Asset>& assets, const std::vector<FileURL>& urls, Asset::AssetType type) {
    for (const FileURL& url : urls) assets.push_back({url.fileSystemPathString(), type});
}

void writeRecord(JSONWriter& json, const ClipItem& clip) {
    json.beginObject();
    json.key("clipName");
    json.value(clip.clipName);
    json.key("format");
    json.value(clip.type.formatDescriptionName());
    json.key("clipAssets");
    json.beginArray();
    for (const Asset& asset : retrieveClipAssets(clip)) {
        json.beginObject();
        json.key("path");
        json.value(asset.path);
        json.key("type");
        json.value(assetTypeText(asset.type));
        json.endObject();
    }
    json.endArray();
    json.endObject();
}

void writeDocument(JSONWriter& json, std::span<const ClipItem> clips) {
    if (clips.size() == 1) {
        writeRecord(json, clips.front());
    } else {
        json.beginArray();
        for (const ClipItem& clip : clips) writeRecord(json, clip);
        json.endArray();
    }
}

}  // namespace

std::string_view assetTypeText(Asset::AssetType type) {
    switch (type) {
    case Asset::AssetType::audio: return "audio";
    case Asset::AssetType::video: return "video";
    case Asset::AssetType::imageSeqFrame: return "imageSeqFrame";
    case Asset::AssetType::av: return "av";
    case Asset::AssetType::metadata: return "metadata";
    }
    return "av";
}

std::vector<Asset> retrieveClipAssets(const ClipItem& clip) {
    using Case = ClipItemType::Case;
    using Type = Asset::AssetType;
    const ClipItemType& t = clip.type;
    std::vector<Asset> assets;
    switch (t.kind()) {
    case Case::mov:
    case Case::crm:
    case Case::braw:
    case Case::phantomCine:
    case Case::dv:
        assets.push_back({t.primaryURL()->fileSystemPathString(), Type::av});
        break;
    case Case::m2t: appendAll(assets, t.backing<M2TFileBacking>().urls, Type::av); break;
    case Case::mts: appendAll(assets, t.backing<MTSFileBacking>().urls, Type::av); break;
    case Case::r3d: appendAll(assets, t.backing<R3DFileBacking>().urls, Type::av); break;
    case Case::mxf:
    case Case::arriMXF:
    case Case::xocnMXF: {
        const MXFFileBacking& b = t.backing<MXFFileBacking>();
        assets.push_back({b.primaryUrl.fileSystemPathString(), Type::av});
        appendAll(assets, b.audioUrls, Type::audio);
        break;
    }
    case Case::arriARI: {
        const ARIFileBacking& b = t.backing<ARIFileBacking>();
        appendAll(assets, b.urls, Type::imageSeqFrame);
        appendAll(assets, b.audioUrls, Type::audio);
        break;
    }
    case Case::arriARX: {
        const ARXFileBacking& b = t.backing<ARXFileBacking>();
        appendAll(assets, b.urls, Type::imageSeqFrame);
        appendAll(assets, b.audioUrls, Type::audio);
        break;
    }
    case Case::timeline:
        for (const ClipItem& member : t.members()) {
            std::vector<Asset> sub = retrieveClipAssets(member);
            assets.insert(assets.end(), sub.begin(), sub.end());
        }
        break;
    case Case::audioFile: assets.push_back({t.fileURL().fileSystemPathString(), Type::audio}); break;
    case Case::nonVideo: break;
    }
    return assets;
}

std::string JSONClipPreparseCoder::encode(std::span<const ClipItem> clips) {
    JSONWriter json;
    writeDocument(json, clips);
    return json.take();
}

void JSONClipPreparseCoder::writeJSONforClips(std::span<const ClipItem> clips, const FileURL& targetURL) {
    // A card's clip list can be tens of megabytes: it goes to the file as it is written.
    FileWriter file(targetURL);
    JSONWriter json([&file](std::string_view chunk) { file.write(chunk); });
    writeDocument(json, clips);
    json.flush();
    file.close();
}

}  // namespace nerith
