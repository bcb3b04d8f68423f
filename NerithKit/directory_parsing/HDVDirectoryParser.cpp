/*
 * Turns .m2t files into clips, one folder level at a time. parseRepresentation hands the supported
 * tree to testFiles, which sorts a level by name, reports joined groups when combineSpans is set,
 * then reports each file left over as its own clip and calls itself for each folder. The two
 * grouping passes share one set of taken URLs: the hdv pass fills it first, the dash pass consults
 * it, and the last loop uses it so that no joined file is reported twice.
 */
#include "NerithKit/directory_parsing/HDVDirectoryParser.h"

#include <algorithm>
#include <map>
#include <unordered_set>

#include "NerithKit/utils/UnicodeText.h"

namespace nerith {
namespace {

using TakenSet = std::unordered_set<FileURL>;

std::vector<std::string_view> nonEmptyPieces(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    // The bound is inclusive, so start may equal the size and yield nothing. Without a further
    // separator, end becomes the size and start goes one past it, which ends the loop. "a__b" cut
    // at '_' gives "a" and "b".
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

std::string_view droppingGraphemePrefix(std::string_view text, size_t count) {
    return text.substr(text::graphemePrefix(text, count).size());
}

ClipItem transportStreamClip(std::string_view name, std::vector<FileURL> urls) {
    return {std::string(name), ClipItemType::m2t({std::move(urls)})};
}

using KeyOf = std::optional<std::string> (*)(std::string_view);
using IsCandidate = bool (*)(const FileRepresentation&, const TakenSet&);

// Joins the files of one level that share a key with at least one candidate; groups come
// in ascending key order (canonically equal keys are one key), each named by its key as
// its first member writes it, members in the level's order.
void reportGroups(const std::vector<const FileRepresentation*>& files, KeyOf keyOf, IsCandidate isCandidate,
                  TakenSet& taken, const DirectoryParsingContext& ctx) {
    struct Group {
        std::string name;
        std::vector<FileURL> urls;
        bool hasCandidate = false;
    };
    std::map<std::string, Group> groups;  // by NFC key
    for (const FileRepresentation* file : files) {
        std::optional<std::string> key = keyOf(file->name());
        if (!key) continue;
        // Composed keys decide membership, so differently encoded spellings of a key meet in one
        // group. The key is moved away only on the next line, after it has been normalized.
        Group& group = groups[text::nfc(*key)];
        if (group.urls.empty()) group.name = std::move(*key);
        group.urls.push_back(file->fileURL());
        // taken does not change during this loop, so candidates are judged by what earlier passes
        // took, not by this one. A file that is no candidate still joins, and is reported if
        // another member is one.
        group.hasCandidate = group.hasCandidate || isCandidate(*file, taken);
    }
    for (auto& [normalized, group] : groups) {
        if (!group.hasCandidate) continue;
        // The URLs must be recorded before the next line moves them into the clip. A group of one
        // is reported too, under its key: a lone "hdv01_0001" becomes the clip "hdv01".
        taken.insert(group.urls.begin(), group.urls.end());
        DirectoryParser::report(transportStreamClip(group.name, std::move(group.urls)), ctx);
    }
}

bool anyFile(const FileRepresentation&, const TakenSet&) { return true; }

// A dash group starts only from a file that no hdv group took and whose name ends in two digits.
bool isDashCandidate(const FileRepresentation& file, const TakenSet& taken) {
    return !taken.contains(file.fileURL()) && text::isDecimalDigits(text::graphemeSuffix(file.name(), 2));
}

}  // namespace

std::optional<std::string> HDVDirectoryParser::hdvKey(std::string_view name) {
    // The prefix matches in any case, but the key keeps the name's own spelling, so "HDV01_0001"
    // and "hdv01_0002" fall into different groups.
    if (text::lowercased(text::graphemePrefix(name, 3)) != "hdv") return std::nullopt;
    std::vector<std::string_view> pieces = nonEmptyPieces(name, '_');
    if (pieces.empty() || pieces.size() > 2) return std::nullopt;
    std::string_view number = droppingGraphemePrefix(pieces.front(), 3);
    // Exactly two digits must follow the prefix: "hdv01_0001" leaves "01" and passes, while
    // "hdv1_0001" leaves "1" and has no key.
    if (text::graphemeCount(number) != 2 || !text::isDecimalDigits(number)) return std::nullopt;
    return std::string(pieces.front());
}

std::optional<std::string> HDVDirectoryParser::dashKey(std::string_view name) {
    std::vector<std::string_view> pieces = nonEmptyPieces(name, '-');
    if (pieces.size() != 2 || !text::isDecimalDigits(pieces[0]) ||
        !text::isDecimalDigits(text::graphemeSuffix(pieces[1], 2))) {
        return std::nullopt;
    }
    // The cut is made from the end of the whole name, not at the dash, so "0007-0112" gives
    // "0007-01" and not "0007-".
    return std::string(name.substr(0, name.size() - text::graphemeSuffix(name, 2).size()));
}

void HDVDirectoryParser::parseRepresentation(const DirectoryParsingContext& ctx) const {
    testFiles(supportedFiles(ctx), ctx);
}

void HDVDirectoryParser::testFiles(std::vector<FileRepresentation> reps, const DirectoryParsingContext& ctx) const {
    // Sorting comes before any pointer into reps is taken, since it moves the elements those
    // pointers would refer to.
    sortByName(reps);
    TakenSet taken;
    if (ctx.options.contains(DirectoryParserOptions::combineSpans)) {
        std::vector<const FileRepresentation*> files;
        for (const FileRepresentation& rep : reps) {
            if (!rep.isDirectory()) files.push_back(&rep);
        }
        reportGroups(files, hdvKey, anyFile, taken, ctx);
        reportGroups(files, dashKey, isDashCandidate, taken, ctx);
    }

    for (const FileRepresentation& rep : reps) {
        if (rep.isDirectory()) {
            testFiles({rep.children().begin(), rep.children().end()}, ctx);
        } else if (!taken.contains(rep.fileURL())) {
            report(transportStreamClip(rep.name(), {rep.fileURL()}), ctx);
        }
    }
}

}  // namespace nerith
