/*
 * Turns MXF files into clips and pairs video files with the separate audio files that belong to
 * them. parseRepresentation reads the Panasonic span lists, gathers the files of "audio" and
 * "video" folders from the whole tree, reports the spans, and passes files not named in a span to
 * testFiles. That method handles one folder level at a time, where a file's name and its folder's
 * name decide which audio it gets. Apart from this, blockEmittingOfClipItemFromOtherParsers tells
 * whether a clip is a secondary copy that should be held back because its main file is present.
 */
#include "NerithKit/directory_parsing/MXFDirectoryParser.h"

#include <algorithm>
#include <unordered_map>

#include "NerithKit/directory_parsing/PanasonicXMLSpanParser.h"
#include "NerithKit/utils/LineSink.h"
#include "NerithKit/utils/UnicodeText.h"

namespace nerith {
namespace {

using GenericAudio = std::vector<FileRepresentation>;

// Name tests count user-perceived characters and compare under canonical equivalence.
bool isPlainASCII(std::string_view s) { return text::isASCII(s) && s.find('\r') == std::string_view::npos; }

// ASCII text without a carriage return has one character per byte, so bytes can be compared
// directly; CR is excluded because CR LF counts as one character. Otherwise whole characters are
// compared, so the prefix "e" does not match an "e" followed by a combining accent.
bool beginsWith(std::string_view s, std::string_view prefix) {
    if (isPlainASCII(s) && isPlainASCII(prefix)) return s.starts_with(prefix);
    return text::canonicallyEqual(text::graphemePrefix(s, text::graphemeCount(prefix)), prefix);
}

bool endsWith(std::string_view s, std::string_view suffix) {
    if (isPlainASCII(s) && isPlainASCII(suffix)) return s.ends_with(suffix);
    return text::canonicallyEqual(text::graphemeSuffix(s, text::graphemeCount(suffix)), suffix);
}

// Whether the last n characters of s begin with the prefix.
bool tailBeginsWith(std::string_view s, size_t n, std::string_view prefix) {
    return beginsWith(text::graphemeSuffix(s, n), prefix);
}

std::string concat(std::string_view a, std::string_view b) {
    std::string out(a);
    out += b;
    return out;
}

// The parts of s (in canonical composition) cut at every occurrence of the separator that
// lies on character boundaries; empty parts are kept.
std::vector<std::string> splitAt(std::string_view s, std::string_view separator) {
    // The search below runs on a view of this string, so it must outlive the loop. The parts
    // handed back are copies.
    const std::string composed = text::nfc(s);
    const std::string_view n = composed;
    const bool plain = isPlainASCII(n);
    const size_t total = plain ? 0 : text::graphemeCount(n);
    const size_t separatorCount = text::graphemeCount(separator);
    const auto onBoundaries = [&](size_t pos) {
        if (plain) return true;
        // A cut inside a character raises the sum of the counts. If a combining mark that has no
        // composed form follows "x.A", the text has 3 characters, but cutting at ".A" counts 1 + 2
        // + 1 = 4, so the place is rejected.
        return text::graphemeCount(n.substr(0, pos)) + separatorCount +
                   text::graphemeCount(n.substr(pos + separator.size())) ==
               total;
    };
    std::vector<std::string> parts;
    size_t start = 0;
    size_t search = 0;
    while (true) {
        size_t pos = n.find(separator, search);
        if (pos == std::string_view::npos) break;
        if (!onBoundaries(pos)) {
            // Only the search moves on; start stays, so the rejected text remains in the current
            // part.
            search = pos + 1;
            continue;
        }
        parts.emplace_back(n.substr(start, pos - start));
        start = search = pos + separator.size();
    }
    // The rest is added even when empty, so the result has one part more than the cuts made. One
    // part means the separator was not found, two that it was found once.
    parts.emplace_back(n.substr(start));
    return parts;
}

bool isMXFInFolder(const FileRepresentation& rep, std::string_view lowerCasedFolder) {
    return !rep.isDirectory() && rep.extension() == "mxf" && text::lowercased(rep.parent()) == lowerCasedFolder;
}

ClipItem mxfClip(std::string_view name, const FileURL& url, std::vector<FileURL> audio = {}) {
    return {std::string(name), ClipItemType::mxf({url, std::move(audio)})};
}

// The clip of a video file with every generic audio file whose name begins with its name.
// The audio files are sorted by name, so the candidates are the run that starts where the
// video's name would be inserted.
ClipItem buildAVMuxed(const FileRepresentation& video, const GenericAudio& genericAudio) {
    std::vector<FileURL> audio;
    const std::string_view name = video.name();
    auto it = std::lower_bound(genericAudio.begin(), genericAudio.end(), name,
                               [](const FileRepresentation& a, std::string_view n) { return text::compareNFC(a.name(), n) < 0; });
    // This looser prefix test only bounds the run. A name that matches it but breaks off inside a
    // character is skipped by beginsWith below without ending the scan. For the video "0001AB",
    // "0001AB00" and "0001AB01" are taken and "0001AC00" stops the loop.
    const auto inRun = [&](const FileRepresentation& a) {
        if (isPlainASCII(a.name()) && isPlainASCII(name)) return a.name().starts_with(name);
        return text::nfc(a.name()).starts_with(text::nfc(name));
    };
    for (; it != genericAudio.end() && inRun(*it); ++it) {
        if (beginsWith(it->name(), name)) audio.push_back(it->fileURL());
    }
    return mxfClip(name, video.fileURL(), std::move(audio));
}

bool isAudioCandidate(const FileRepresentation& rep) {
    if (rep.isDirectory()) return false;
    const std::string_view name = rep.name();
    // Four patterns count as audio: "clip_A01", where "_A" starts the last four characters;
    // "X01A01" in a folder "X01"; ".A" anywhere in the name; and "X_A01_001", where "_A" starts
    // the last eight characters.
    return tailBeginsWith(name, 4, "_A") || beginsWith(name, concat(rep.parent(), "A")) ||
           splitAt(name, ".A").size() > 1 || tailBeginsWith(name, 8, "_A");
}

// ["a", "b"] with the names escaped as JSON string content.
std::string quotedList(const std::vector<std::string>& names) {
    std::string out = "[";
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += '"' + jsonEscaped(names[i]) + '"';
    }
    return out + "]";
}

// One timeline per P2 span, with the members whose video file is in the tree.
void reportPanasonicSpans(const std::vector<std::vector<std::string>>& spans,
                          const std::vector<FileRepresentation>& videoFiles,
                          const GenericAudio& genericAudio, const DirectoryParsingContext& ctx) {
    std::unordered_map<std::string, const FileRepresentation*> firstVideoNamed;
    // try_emplace keeps the first file of each name in sorted order, so a second file with the
    // same name elsewhere in the tree is not used.
    for (const FileRepresentation& video : videoFiles) firstVideoNamed.try_emplace(text::nfc(video.name()), &video);

    for (const std::vector<std::string>& span : spans) {
        std::vector<ClipItem> members;
        std::vector<std::string> found;
        for (const std::string& name : span) {
            auto it = firstVideoNamed.find(text::nfc(name));
            if (it == firstVideoNamed.end()) continue;
            members.push_back(buildAVMuxed(*it->second, genericAudio));
            found.push_back(members.back().clipName);
        }
        // Missing files are only printed; the timeline is still reported with the members found.
        // It takes the first listed name even if that file is missing, so a span must hold at
        // least one name.
        if (members.size() != span.size()) {
            printLine("panasonic span missing file(s): expected " + quotedList(span) + ", found " + quotedList(found));
        }
        DirectoryParser::report({span.front(), ClipItemType::timeline(std::move(members))}, ctx);
    }
}

}  // namespace

bool MXFDirectoryParser::canonSpan(const FileRepresentation& rep) {
    const std::string_view parent = rep.parent();
    const std::string_view name = rep.name();
    // Without this test, "Clip0001" and "Clip0002" in a folder "Clip" would pass as parts of one
    // recording and be joined.
    if (text::lowercased(parent) == "clip") return false;
    const size_t parentCount = text::graphemeCount(parent);
    // The name has to be longer than the folder's name, so at least one character is left for the
    // digit test: "AB1203" in the folder "AB12" leaves "03".
    if (parentCount >= text::graphemeCount(name) || !beginsWith(name, parent)) return false;
    return text::isDecimalDigits(name.substr(text::graphemePrefix(name, parentCount).size()));
}

void MXFDirectoryParser::parseRepresentation(const DirectoryParsingContext& ctx) const {
    const std::vector<std::vector<std::string>> spans =
        PanasonicXMLSpanParser::parsePanasonicCLIPFolder({&ctx.fileRepresentation, 1});

    const auto filesIn = [&](std::string_view folder) {
        const auto inFolder = [folder](const FileRepresentation& rep) { return isMXFInFolder(rep, folder); };
        std::vector<FileRepresentation> files =
            filterFileRepsForContextExclusions(ctx.fileRepresentation.flatFilter(inFolder, {"mxf"}), ctx);
        // buildAVMuxed does a binary search in the audio list, so the list must be sorted by name.
        sortByName(files);
        return files;
    };
    const GenericAudio genericAudio = filesIn("audio");
    const std::vector<FileRepresentation> videoFiles = filesIn("video");

    reportPanasonicSpans(spans, videoFiles, genericAudio, ctx);

    std::unordered_set<std::string> spanNames;
    // Names whose files were not found are included as well. The filter goes by name alone, so a
    // file with a span member's name is kept from testFiles whatever folder it is in.
    for (const std::vector<std::string>& span : spans) {
        for (const std::string& name : span) spanNames.insert(text::nfc(name));
    }
    const auto notInASpan = [&spanNames](const FileRepresentation& rep) {
        return !spanNames.contains(text::nfc(rep.name()));
    };
    std::unordered_set<FileURL> genericAudioURLs;
    for (const FileRepresentation& a : genericAudio) genericAudioURLs.insert(a.fileURL());
    testFiles(supportedFiles(ctx, notInASpan), genericAudio, genericAudioURLs, ctx);
}

void MXFDirectoryParser::testFiles(std::vector<FileRepresentation> reps, const GenericAudio& genericAudio,
                                   const std::unordered_set<FileURL>& genericAudioURLs,
                                   const DirectoryParsingContext& ctx) const {
    // Must come before the candidate pointers are taken, as sorting moves the elements. It also
    // sets the order of the audio files and of the folder span's members.
    sortByName(reps);
    std::vector<const FileRepresentation*> audioCandidates;
    std::unordered_set<FileURL> candidateURLs;
    for (const FileRepresentation& rep : reps) {
        if (!isAudioCandidate(rep)) continue;
        audioCandidates.push_back(&rep);
        candidateURLs.insert(rep.fileURL());
    }

    std::unordered_set<FileURL> taken;
    std::vector<ClipItem> folderSpan;
    // Reports a video with the audio candidates of this level that accepts() lets through, and
    // marks them as taken. The mark is not consulted here, so a candidate accepted for two videos
    // goes to both.
    const auto reportWithAudio = [&](std::string_view clipName, const FileRepresentation& video, const auto& accepts) {
        std::vector<FileURL> audio;
        for (const FileRepresentation* candidate : audioCandidates) {
            if (!accepts(*candidate)) continue;
            taken.insert(candidate->fileURL());
            audio.push_back(candidate->fileURL());
        }
        report(mxfClip(clipName, video.fileURL(), std::move(audio)), ctx);
    };

    // The first rule that matches a file decides its clip, so the order of the tests below
    // matters.
    for (const FileRepresentation& rep : reps) {
        if (rep.isDirectory()) {
            testFiles({rep.children().begin(), rep.children().end()}, genericAudio, genericAudioURLs, ctx);
            continue;
        }
        if (candidateURLs.contains(rep.fileURL()) || genericAudioURLs.contains(rep.fileURL())) continue;

        const std::string_view name = rep.name();
        const std::string_view parent = rep.parent();
        if (beginsWith(name, concat(parent, "S"))) continue;  // a proxy of the folder's clip
        // Numbered parts are only collected here; they are reported as one timeline once the whole
        // level has been seen.
        if (canonSpan(rep)) {
            folderSpan.push_back(mxfClip(name, rep.fileURL()));
            continue;
        }
        // A file named after its folder plus "V01", such as "X01V01" in "X01", gets all audio
        // candidates of the level.
        if (beginsWith(name, concat(parent, "V01"))) {
            reportWithAudio(name, rep, [](const FileRepresentation&) { return true; });
            continue;
        }
        // Here the audio comes from the tree-wide list of "audio" folders, not from the candidates
        // of this level.
        if (text::lowercased(parent) == "video" && rep.extension() == "mxf") {
            report(buildAVMuxed(rep, genericAudio), ctx);
            continue;
        }
        // Needs exactly one ".V" in the name: "ab.V1" gives "ab" and "1" and takes audio names
        // that begin with "ab.A".
        if (std::vector<std::string> parts = splitAt(name, ".V"); parts.size() == 2) {
            const std::string audioPrefix = parts[0] + ".A";
            reportWithAudio(name, rep, [&](const FileRepresentation& a) { return beginsWith(a.name(), audioPrefix); });
            continue;
        }
        if (tailBeginsWith(name, 8, "_V")) {
            // "R_S_T_V01_001" has five pieces and is reported as "R_S_T". The audio file
            // "R_S_T_A01_001" fits because pieces 0, 1, 2 and 4 agree; the fourth piece may
            // differ. With any other number of pieces the file falls through to the last rule.
            if (std::vector<std::string> p = splitAt(name, "_"); p.size() == 5) {
                reportWithAudio(p[0] + "_" + p[1] + "_" + p[2], rep, [&](const FileRepresentation& a) {
                    std::vector<std::string> q = splitAt(a.name(), "_");
                    return q.size() >= 5 && q[0] == p[0] && q[1] == p[1] && q[2] == p[2] && q[4] == p[4];
                });
                continue;
            }
        }
        // Audio files named <video>_A..., or the file alone.
        const std::string audioPrefix = concat(name, "_A");
        reportWithAudio(name, rep, [&](const FileRepresentation& a) { return beginsWith(a.name(), audioPrefix); });
    }

    // Has to wait until the loop above has finished, since a later video could still have taken a
    // candidate. An audio file no video took becomes a clip with itself as the primary file.
    for (const FileRepresentation* candidate : audioCandidates) {
        if (!taken.contains(candidate->fileURL())) report(mxfClip(candidate->name(), candidate->fileURL()), ctx);
    }
    if (!folderSpan.empty()) {
        // The name is copied out before the vector that holds it is moved into the timeline. A
        // single numbered part also becomes a timeline.
        std::string spanName = folderSpan.front().clipName;
        report({std::move(spanName), ClipItemType::timeline(std::move(folderSpan))}, ctx);
    }
}

bool MXFDirectoryParser::blockEmittingOfClipItemFromOtherParsers(const ClipItem& clip,
                                                                  const DirectoryParsingContext& ctx) const {
    // The test runs from the longer name to the shorter: base must begin with the other file's
    // name, so "clip_P" finds "clip". The clip's own URL is excluded, as it would match itself.
    const auto hasMainFile = [](const FileRepresentation& tree, const FileURL& own, std::string_view base) {
        return tree.contains(
            [&](const FileRepresentation& rep) { return rep.fileURL() != own && beginsWith(base, rep.name()); });
    };
    switch (clip.type.kind()) {
    case ClipItemType::Case::mxf: {
        const FileURL& url = clip.type.backing<MXFFileBacking>().primaryUrl;
        const std::string_view base = url.lastComponentWithoutExtension();
        return endsWith(base, "_P") && hasMainFile(ctx.fileRepresentation, url, base);
    }
    case ClipItemType::Case::mov: {
        const FileURL& url = clip.type.backing<MOVFileBacking>().url;
        const FileURL sub = url.deletingLastPathComponent();
        const FileURL xdroot = sub.deletingLastPathComponent();
        // Only files directly in XDROOT/Sub are considered, and the main file is then looked for
        // inside that XDROOT alone.
        if (sub.lastPathComponent() != "Sub" || xdroot.lastPathComponent() != "XDROOT") return false;
        const std::optional<FileRepresentation> card = ctx.fileRepresentation.findRepForURL(xdroot);
        // If the XDROOT folder is not found in the scanned tree, the clip is not blocked.
        return card && hasMainFile(*card, url, url.lastComponentWithoutExtension());
    }
    default:
        return false;
    }
}

}  // namespace nerith
