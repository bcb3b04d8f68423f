/*
 * Groups ARRI frame files into clips by folder level and decides whether a loose sound clip
 * belongs to such frames. Reporting prunes the tree to candidate files, then a recursive pass
 * sorts each level into frames and sounds and sends the clip through DirectoryParser::report. The
 * veto works the other way round: it starts from an audio clip, finds its folder in the tree and
 * searches that for a frame with a matching name. The text up to the first dot names the clip and
 * is also what the veto matches on.
 */
#include "NerithKit/directory_parsing/ArriSequenceGrouping.h"

#include <algorithm>

#include "NerithKit/utils/UnicodeText.h"

namespace nerith {
namespace {

constexpr std::string_view kSoundExtension = "wav";

// Sorts the caller's vector in place, which LevelPass relies on when it takes the clip name from
// the first frame afterwards.
std::vector<FileURL> urlsInNameOrder(std::vector<const FileRepresentation*>& files) {
    sortByName(files);
    std::vector<FileURL> urls;
    urls.reserve(files.size());
    for (const FileRepresentation* file : files) urls.push_back(file->fileURL());
    return urls;
}

// One pass per folder level: the level's own clip first, then its folders depth first in
// the order of the pruned tree.
struct LevelPass {
    std::string_view frameExtension;
    const ArriClipTypeMaker& makeType;
    const DirectoryParsingContext& ctx;

    void operator()(std::span<const FileRepresentation> nodes) const {
        // Folders are never frames or sounds, whatever their extension.
        std::vector<const FileRepresentation*> frames;
        std::vector<const FileRepresentation*> sounds;
        for (const FileRepresentation& node : nodes) {
            if (node.isDirectory()) continue;
            if (node.extension() == frameExtension) {
                frames.push_back(&node);
            } else if (node.extension() == kSoundExtension) {
                sounds.push_back(&node);
            }
        }
        // A level with sounds but no frames reports nothing here.
        if (!frames.empty()) {
            ArriFrameSequence sequence{urlsInNameOrder(frames), urlsInNameOrder(sounds)};
            // This must follow the sorting above, so that the name comes from the first frame in
            // name order and not from the first one met in the tree.
            std::string clipName(arriClipNamePrefix(frames.front()->name()));
            DirectoryParser::report({std::move(clipName), makeType(std::move(sequence))}, ctx);
        }
        for (const FileRepresentation& node : nodes) {
            if (node.isDirectory()) (*this)(node.children());
        }
    }
};

// Whether a name begins with a prefix, user-perceived character by character under
// canonical equivalence; plain bytes when both are ASCII.
class NamePrefix {
public:
    // A prefix ending in a carriage return is kept off the byte path, because CR followed by LF is
    // a single user-perceived character and a byte match could split it.
    explicit NamePrefix(std::string_view prefix)
        : prefix_(prefix), asciiPrefix_(text::isASCII(prefix) && !prefix.ends_with('\r')),
          graphemes_(text::graphemeCount(prefix)) {}

    bool begins(std::string_view name) const {
        if (asciiPrefix_ && text::isASCII(name)) return name.starts_with(prefix_);
        // Cuts the name to as many user-perceived characters as the prefix has, so composed and
        // decomposed spellings compare equal although their byte lengths differ.
        return text::canonicallyEqual(text::graphemePrefix(name, graphemes_), prefix_);
    }

private:
    // The text is not owned and must outlive this object.
    std::string_view prefix_;
    bool asciiPrefix_;
    size_t graphemes_;
};

}  // namespace

std::string_view arriClipNamePrefix(std::string_view name) {
    // Leading dots are skipped first, so ".A001.0001" has start 1 and end 5 and gives "A001"
    // rather than an empty prefix.
    const size_t start = name.find_first_not_of('.');
    if (start == std::string_view::npos) return name;
    const size_t end = name.find('.', start);
    return name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

void reportArriFrameSequences(const DirectoryParsingContext& ctx, const std::vector<std::string>& supportedExtensions,
                              std::string_view frameExtension, const ArriClipTypeMaker& makeType) {
    const auto isCandidate = [&](const FileRepresentation& rep) {
        return std::find(supportedExtensions.begin(), supportedExtensions.end(), rep.extension()) !=
               supportedExtensions.end();
    };
    std::vector<FileRepresentation> candidates = DirectoryParser::filterFileRepsForContextExclusions(
        ctx.fileRepresentation.filter(isCandidate, ExtensionSet(supportedExtensions)), ctx);
    LevelPass{frameExtension, makeType, ctx}(candidates);
}

bool isSoundOfArriFrameSequence(const ClipItem& clip, const DirectoryParsingContext& ctx,
                                std::string_view frameExtension) {
    // The kind is checked before fileURL(), which throws std::bad_variant_access for a clip whose
    // payload is not a plain URL.
    if (clip.type.kind() != ClipItemType::Case::audioFile) return false;
    const FileURL& url = clip.type.fileURL();
    // The whole tree counts here, also files that the context exclusions leave out of clips.
    const std::optional<FileRepresentation> sound = ctx.fileRepresentation.findRepForURL(url);
    if (!sound || sound->extension() != kSoundExtension) return false;
    const std::optional<FileRepresentation> folder = ctx.fileRepresentation.findRepForURL(url.deletingLastPathComponent());
    if (!folder) return false;

    const NamePrefix prefix(arriClipNamePrefix(sound->name()));
    return folder->contains([&](const FileRepresentation& file) {
        return file.extension() == frameExtension && prefix.begins(file.name());
    }, {frameExtension});
}

}  // namespace nerith
