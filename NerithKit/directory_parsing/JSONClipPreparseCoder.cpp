/*
 * Lists the files of a clip with a role for each and writes them as JSON, either into a string or
 * piece by piece into a file. visitAssets is the one walk over a clip's files; both the JSON
 * records and retrieveClipAssets go through it, so their order and roles agree. A
 * ClipPreparseStream takes any number of add() calls and then finish(), which completes the
 * document and reports a failure from any earlier step.
 */
#include "NerithKit/directory_parsing/JSONClipPreparseCoder.h"

#include <exception>
#include <optional>

#include "NerithKit/utils/FileUtils.h"
#include "NerithKit/utils/JSONWriter.h"

namespace nerith {
namespace {

// Calls visit(url, type) for each of the clip's files, in the order the JSON lists them.
template <typename Visit>
void visitAssets(const ClipItem& clip, Visit& visit) {
    using Case = ClipItemType::Case;
    using Type = Asset::AssetType;
    const auto all = [&visit](const std::vector<FileURL>& urls, Type type) {
        for (const FileURL& url : urls) visit(url, type);
    };
    const ClipItemType& t = clip.type;
    switch (t.kind()) {
    case Case::mov:
    case Case::crm:
    case Case::braw:
    case Case::phantomCine:
    // The result is dereferenced without a test, so each kind listed here has to have a primary
    // URL.
    case Case::dv: visit(*t.primaryURL(), Type::av); break;
    case Case::m2t: all(t.backing<M2TFileBacking>().urls, Type::av); break;
    case Case::mts: all(t.backing<MTSFileBacking>().urls, Type::av); break;
    case Case::r3d: all(t.backing<R3DFileBacking>().urls, Type::av); break;
    case Case::mxf:
    case Case::arriMXF:
    case Case::xocnMXF: {
        const MXFFileBacking& b = t.backing<MXFFileBacking>();
        visit(b.primaryUrl, Type::av);
        all(b.audioUrls, Type::audio);
        break;
    }
    case Case::arriARI: {
        const ARIFileBacking& b = t.backing<ARIFileBacking>();
        all(b.urls, Type::imageSeqFrame);
        all(b.audioUrls, Type::audio);
        break;
    }
    case Case::arriARX: {
        const ARXFileBacking& b = t.backing<ARXFileBacking>();
        all(b.urls, Type::imageSeqFrame);
        all(b.audioUrls, Type::audio);
        break;
    }
    case Case::timeline:
        // A timeline contributes no entry of its own. Its members are visited in order with the
        // same visitor, so nested timelines end up as one flat list.
        for (const ClipItem& member : t.members()) visitAssets(member, visit);
        break;
    case Case::audioFile: visit(t.fileURL(), Type::audio); break;
    case Case::nonVideo: break;
    }
}

void writeRecord(JSONWriter& json, const ClipItem& clip) {
    json.beginObject();
    json.key("clipName");
    json.value(clip.clipName);
    json.key("format");
    json.value(clip.type.formatDescriptionName());
    json.key("clipAssets");
    json.beginArray();
    auto writeAsset = [&json](const FileURL& url, Asset::AssetType type) {
        json.beginObject();
        json.key("path");
        json.value(url.fileSystemPathString());
        json.key("type");
        json.value(assetTypeText(type));
        json.endObject();
    };
    visitAssets(clip, writeAsset);
    json.endArray();
    json.endObject();
}

void writeDocument(JSONWriter& json, std::span<const ClipItem> clips) {
    // No clips give an empty array, one clip a bare object, and two or more an array of objects.
    // ClipPreparseStream has to produce the same three shapes.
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
    std::vector<Asset> assets;
    auto collect = [&assets](const FileURL& url, Asset::AssetType type) {
        assets.push_back({url.fileSystemPathString(), type});
    };
    visitAssets(clip, collect);
    return assets;
}

std::string JSONClipPreparseCoder::encode(std::span<const ClipItem> clips) {
    JSONWriter json;
    writeDocument(json, clips);
    return json.take();
}

void JSONClipPreparseCoder::writeJSONforClips(std::span<const ClipItem> clips, const FileURL& targetURL) {
    ClipPreparseStream stream(targetURL);
    for (const ClipItem& clip : clips) stream.add(clip);
    stream.finish();
}

// The JSON writer's callback captures this, so a State must stay at one address; the stream keeps
// it behind a unique_ptr. As file is declared before json, it is also destroyed after it.
struct ClipPreparseStream::State {
    explicit State(const FileURL& targetURL) : targetURL(targetURL) {}

    // Runs a step of writing unless an earlier one failed; a failure is kept for finish().
    template <typename Step>
    void attempt(Step&& step) {
        if (failure) return;
        try {
            // The file is opened by the first step that writes, inside the try block, so a failure
            // to open is kept like a failed write. It must be open before step() runs, because the
            // callback of json dereferences it. With fewer than two clips this first happens in
            // finish().
            if (!file) file.emplace(targetURL);
            step();
        } catch (...) {
            failure = std::current_exception();
            held.reset();
        }
    }

    FileURL targetURL;
    std::optional<FileWriter> file;
    // The document goes to the file in large chunks as it is written.
    JSONWriter json{[this](std::string_view chunk) { file->write(chunk); }};
    std::optional<ClipItem> held;  // the first clip, until the second one arrives
    size_t count = 0;
    std::exception_ptr failure;
};

ClipPreparseStream::ClipPreparseStream(const FileURL& targetURL) : state_(std::make_unique<State>(targetURL)) {}

// Defined here because unique_ptr needs the complete State to destroy it.
ClipPreparseStream::~ClipPreparseStream() = default;

void ClipPreparseStream::add(const ClipItem& clip) {
    State& s = *state_;
    if (s.failure) return;
    if (++s.count == 1) {
        s.held = clip;
        return;
    }
    s.attempt([&s, &clip] {
        // True only for the second clip: the array is opened and the first clip is written ahead
        // of this one. Later clips find held empty and are just appended.
        if (s.held) {
            s.json.beginArray();
            writeRecord(s.json, *s.held);
            s.held.reset();
        }
        writeRecord(s.json, clip);
    });
}

void ClipPreparseStream::finish() {
    State& s = *state_;
    s.attempt([&s] {
        // With one clip nothing has been written yet, and it becomes the bare object. With two or
        // more, add() has already opened the array, so it only needs closing; with none it is
        // opened here first, giving an empty array.
        if (s.count == 1) {
            writeRecord(s.json, *s.held);
        } else {
            if (s.count == 0) s.json.beginArray();
            s.json.endArray();
        }
        // Text still buffered in json has to reach the file before the file is closed.
        s.json.flush();
        s.file->close();
    });
    if (s.failure) std::rethrow_exception(s.failure);
}

}  // namespace nerith
