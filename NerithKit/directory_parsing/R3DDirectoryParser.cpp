#include "NerithKit/directory_parsing/R3DDirectoryParser.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "NerithKit/utils/UnicodeText.h"

namespace nerith {
namespace {

constexpr char kRawExtension[] = ".R3D";
constexpr std::string_view kClipFolderSuffix = ".RDC";

// Up to Max non-empty pieces of a text split at a separator; `count` tells how many pieces
// there are in all, so that a text with more pieces is recognised without storing them.
template <size_t Max>
struct Pieces {
    std::array<std::string_view, Max> pieces{};
    size_t count = 0;

    Pieces(std::string_view s, char separator) {
        size_t start = 0;
        while (start <= s.size()) {
            size_t end = s.find(separator, start);
            if (end == std::string_view::npos) end = s.size();
            if (end > start) {
                if (count < Max) pieces[count] = s.substr(start, end - start);
                ++count;
            }
            start = end + 1;
        }
    }
};

std::string joined(std::initializer_list<std::string_view> pieces, char separator) {
    std::string out;
    for (std::string_view piece : pieces) {
        if (!out.empty()) out += separator;
        out += piece;
    }
    return out;
}

// Whether the tree holds a node for exactly this path.
bool treeHolds(const DirectoryParsingContext& ctx, std::string path) {
    return ctx.fileRepresentation.findRepForURL(FileURL::fromAbsolutePath(std::move(path))).has_value();
}

// A movie proxy: a raw file of the same name lies beside it.
bool isMovieProxy(const FileURL& movie, const DirectoryParsingContext& ctx) {
    const std::string stem(movie.lastComponentWithoutExtension());
    return treeHolds(ctx, movie.deletingLastPathComponent().path() + stem + kRawExtension);
}

// An MXF proxy inside a clip folder: a raw file of the same name, or of the name without
// its fourth "_" piece (P_Q_R_S_T.mxf beside P_Q_R_T.R3D), lies beside it.
bool isMXFProxy(const FileURL& mxf, const DirectoryParsingContext& ctx) {
    const FileURL folder = mxf.deletingLastPathComponent();
    if (!folder.lastPathComponent().ends_with(kClipFolderSuffix)) return false;
    const std::string_view stem = mxf.lastComponentWithoutExtension();
    if (treeHolds(ctx, folder.path() + std::string(stem) + kRawExtension)) return true;
    const Pieces<5> parts(stem, '_');
    if (parts.count != 5) return false;
    const auto& p = parts.pieces;
    return treeHolds(ctx, folder.path() + joined({p[0], p[1], p[2], p[4]}, '_') + kRawExtension);
}

// The name without its segment number when it has the four-part segment form
// (A__B_C_001 gives A_B_C); the name unchanged otherwise.
std::string redBaseName(std::string_view name) {
    const Pieces<4> parts(name, '_');
    if (parts.count == 4 && text::isDecimalDigits(parts.pieces[3])) {
        return joined({parts.pieces[0], parts.pieces[1], parts.pieces[2]}, '_');
    }
    return std::string(name);
}

}  // namespace

void R3DDirectoryParser::parseRepresentation(const DirectoryParsingContext& ctx) const {
    testFiles(supportedFiles(ctx), ctx);
}

void R3DDirectoryParser::testFiles(std::vector<FileRepresentation> reps, const DirectoryParsingContext& ctx) const {
    sortByName(reps);

    // Groups by base name (canonically equal names are one key), in the order of their
    // first member; each group's files stay in name order.
    struct Group {
        std::string baseName;
        std::vector<FileURL> urls;
    };
    std::vector<Group> groups;
    std::unordered_map<std::string, size_t> groupOfKey;
    for (const FileRepresentation& rep : reps) {
        if (rep.isDirectory()) continue;
        std::string baseName = redBaseName(rep.name());
        auto [it, inserted] = groupOfKey.try_emplace(text::nfc(baseName), groups.size());
        if (inserted) groups.push_back({std::move(baseName), {}});
        groups[it->second].urls.push_back(rep.fileURL());
    }
    for (Group& group : groups) {
        report({std::move(group.baseName), ClipItemType::r3d({std::move(group.urls)})}, ctx);
    }

    for (const FileRepresentation& rep : reps) {
        if (rep.isDirectory()) testFiles({rep.children().begin(), rep.children().end()}, ctx);
    }
}

bool R3DDirectoryParser::blockEmittingOfClipItemFromOtherParsers(const ClipItem& clip,
                                                                 const DirectoryParsingContext& ctx) const {
    switch (clip.type.kind()) {
    case ClipItemType::Case::mov: return isMovieProxy(clip.type.backing<MOVFileBacking>().url, ctx);
    case ClipItemType::Case::mxf: return isMXFProxy(clip.type.backing<MXFFileBacking>().primaryUrl, ctx);
    default: return false;
    }
}

}  // namespace nerith
