/*
 * Turns movie files into clips in two stages. With combineSpans set, parseRepresentation first
 * joins EX card spans across the whole tree, since their parts lie in separate folders, and keeps
 * those files out of what follows. testFiles then walks the remaining tree level by level, joins
 * chapter files within one folder, reports each other file as a single movie and calls itself for
 * subfolders. Both joining steps report their own clips and return the URLs they took, so that no
 * later step reports them again.
 */
#include "NerithKit/directory_parsing/MOVDirectoryParser.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "NerithKit/utils/UnicodeText.h"

namespace nerith {
namespace {

using TakenSet = std::unordered_set<FileURL>;

bool isNumerical(std::string_view s) { return text::isDecimalDigits(s); }

ClipItem singleMovie(std::string_view name, const FileRepresentation& rep) {
    return ClipItem::MOVClipItem(std::string(name), rep.fileURL());
}

ClipItem joinedRecording(std::string_view name, const std::vector<FileRepresentation>& files) {
    std::vector<ClipItem> members;
    members.reserve(files.size());
    for (const FileRepresentation& file : files) members.push_back(singleMovie(file.name(), file));
    return {std::string(name), ClipItemType::timeline(std::move(members))};
}

// count has to be the length of the prefixes given, because the first count characters are
// compared as a whole. The comparison is case-sensitive.
bool startsWithAny(std::string_view name, size_t count, std::initializer_list<std::string_view> prefixes) {
    std::string_view prefix = text::graphemePrefix(name, count);
    return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return p == prefix; });
}

// Joins the spanned files of EX cards across the whole tree; returns the files it took.
TakenSet joinSonyEXSpans(const DirectoryParsingContext& ctx) {
    TakenSet taken;
    std::vector<FileRepresentation> files = DirectoryParser::filterFileRepsForContextExclusions(
        ctx.fileRepresentation.flatFilter(MOVDirectoryParser::isSonyEXSpan, {"mp4"}), ctx);
    // The order fixed here is the order of the members in each timeline. The indexes stored below
    // refer to it, so files must not change afterwards.
    sortByName(files);

    // Candidates by base name (canonically composed), each list in sorted order.
    std::vector<std::string> bases;
    bases.reserve(files.size());
    std::unordered_map<std::string, std::vector<size_t>> filesByBase;
    for (size_t i = 0; i < files.size(); ++i) {
        bases.push_back(MOVDirectoryParser::sonyEXBaseName(files[i]));
        filesByBase[text::nfc(bases.back())].push_back(i);
    }

    for (size_t s = 0; s < files.size(); ++s) {
        const FileRepresentation& start = files[s];
        // A start already joined (the same clip on a second card) is not a group of its own.
        if (text::graphemeSuffix(start.name(), 3) != "_01" || taken.contains(start.fileURL())) continue;
        std::vector<FileRepresentation> members;
        // The list contains the start itself, so it is not empty. "A_01" and "A_02" both have the
        // base "A" and become the timeline "A" with two members.
        for (size_t i : filesByBase[text::nfc(bases[s])]) members.push_back(files[i]);
        for (const FileRepresentation& m : members) taken.insert(m.fileURL());
        // A lone first part is still reported here, named by its base without "_01", rather than
        // left to testFiles, which would use the full name.
        if (members.size() == 1) {
            DirectoryParser::report(singleMovie(bases[s], start), ctx);
        } else {
            DirectoryParser::report(joinedRecording(bases[s], members), ctx);
        }
    }
    return taken;
}

// Joins the chapter files of one folder level; returns the files it took.
TakenSet joinChapters(const std::vector<FileRepresentation>& sorted, const DirectoryParsingContext& ctx) {
    TakenSet taken;
    std::vector<const FileRepresentation*> starts;
    std::vector<const FileRepresentation*> followers;
    for (const FileRepresentation& rep : sorted) {
        if (rep.isDirectory()) continue;  // folders are never chapters
        // The four-character test has to come first, because "GH01" and "GX01" would also pass the
        // two-character test and be filed as followers.
        if (startsWithAny(rep.name(), 4, {"GOPR", "GH01", "GX01"})) {
            starts.push_back(&rep);
        } else if (startsWithAny(rep.name(), 2, {"GH", "GP", "GX"})) {
            followers.push_back(&rep);
        }
    }
    // Followers by their last four characters, each list in sorted order.
    std::unordered_map<std::string_view, std::vector<const FileRepresentation*>> followersByNumber;
    for (const FileRepresentation* f : followers) followersByNumber[text::graphemeSuffix(f->name(), 4)].push_back(f);

    for (const FileRepresentation* start : starts) {
        // The start leads and its followers come in name order. "GH010042", "GH020042" and
        // "GH030042" share "0042" and form one timeline named "GH010042".
        std::vector<FileRepresentation> group = {*start};
        if (auto it = followersByNumber.find(text::graphemeSuffix(start->name(), 4)); it != followersByNumber.end()) {
            for (const FileRepresentation* f : it->second) group.push_back(*f);
        }
        // A start without followers is not taken, so testFiles reports it as a single movie.
        if (group.size() < 2) continue;
        for (const FileRepresentation& g : group) taken.insert(g.fileURL());
        DirectoryParser::report(joinedRecording(start->name(), group), ctx);
    }
    return taken;
}

}  // namespace

bool MOVDirectoryParser::isSonyEXSpan(const FileRepresentation& rep) {
    if (rep.isDirectory() || rep.extension() != "mp4") return false;
    if (!text::canonicallyEqual(rep.name(), rep.parent())) return false;
    // For CLPR/A_01/A_01.MP4 this drops the extension, the file name and the clip folder, which
    // leaves CLPR.
    FileURL clipsFolder = rep.fileURL().deletingPathExtension().deletingLastPathComponent().deletingLastPathComponent();
    if (clipsFolder.lastPathComponent() != "CLPR") return false;
    return text::graphemeFromEnd(rep.name(), 3) == "_" && isNumerical(text::graphemeSuffix(rep.name(), 2)) &&
           text::graphemeCount(rep.name()) >= 3;
}

// Drops the last piece of the name when it is all digits: "X_0001_01" becomes "X_0001". Otherwise
// the name is returned unchanged. Empty pieces vanish in the rebuilt name, so "A__B_01" gives
// "A_B".
std::string MOVDirectoryParser::sonyEXBaseName(const FileRepresentation& rep) {
    std::vector<std::string_view> pieces;
    std::string_view name = rep.name();
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('_', start);
        if (end == std::string_view::npos) end = name.size();
        if (end > start) pieces.push_back(name.substr(start, end - start));
        start = end + 1;
    }
    if (pieces.empty() || !isNumerical(pieces.back())) return std::string(rep.name());
    std::string base;
    for (size_t i = 0; i + 1 < pieces.size(); ++i) {
        if (i) base += '_';
        base += pieces[i];
    }
    return base;
}

void MOVDirectoryParser::parseRepresentation(const DirectoryParsingContext& ctx) const {
    TakenSet taken;
    if (ctx.options.contains(DirectoryParserOptions::combineSpans)) taken = joinSonyEXSpans(ctx);

    testFiles(supportedFiles(ctx, [&taken](const FileRepresentation& rep) { return !taken.contains(rep.fileURL()); }),
              ctx);
}

void MOVDirectoryParser::testFiles(std::vector<FileRepresentation> reps, const DirectoryParsingContext& ctx) const {
    sortByName(reps);
    TakenSet taken;
    // The set is made anew for each level, so chapters are not joined across folders.
    if (ctx.options.contains(DirectoryParserOptions::combineSpans)) taken = joinChapters(reps, ctx);

    for (const FileRepresentation& rep : reps) {
        if (rep.isDirectory()) {
            testFiles({rep.children().begin(), rep.children().end()}, ctx);
        } else if (!taken.contains(rep.fileURL())) {
            report(singleMovie(rep.name(), rep), ctx);
        }
    }
}

}  // namespace nerith
