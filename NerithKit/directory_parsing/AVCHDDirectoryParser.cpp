/*
 * Finds the AVCHD stream files below a directory and reports them as clips. parseRepresentation()
 * gathers, filters and sorts the streams, then reportSpans() may join several into one clip as the
 * playlists direct. It returns the files it used, and the streams left over are reported singly.
 */
#include "NerithKit/directory_parsing/AVCHDDirectoryParser.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "NerithKit/directory_parsing/AVCHDPlaylistSpanParser.h"

namespace nerith {
namespace {

ClipItem streamClip(std::string_view name, std::vector<FileURL> urls) {
    return {std::string(name), ClipItemType::mts({std::move(urls)})};
}

// Reports one clip per playlist span over the sorted stream files; returns the files taken.
std::unordered_set<FileURL> reportSpans(const std::vector<FileRepresentation>& streams,
                                        const DirectoryParsingContext& ctx) {
    // A span names its files without extension; the first stream file in name order wins.
    std::unordered_map<FileURL, const FileRepresentation*> byStem;
    // Relies on the caller's sorting. The map points into `streams`, which must stay unchanged
    // while spans are matched.
    for (const FileRepresentation& stream : streams) {
        byStem.try_emplace(stream.fileURL().deletingPathExtension(), &stream);
    }

    std::unordered_set<FileURL> taken;
    const FileRepresentation trees[] = {ctx.fileRepresentation};
    for (const AVCHDPlaylistSpanParser::Span& span : AVCHDPlaylistSpanParser::parsePlaylist(trees)) {
        std::vector<const FileRepresentation*> matched;
        for (const FileURL& stem : span) {
            if (auto found = byStem.find(stem); found != byStem.end()) matched.push_back(found->second);
        }
        // Names without a stream file are dropped, and a span left with none gives no clip. This
        // also discards the empty spans the playlist parser can return.
        if (matched.empty()) continue;
        std::vector<FileURL> urls;
        urls.reserve(matched.size());
        for (const FileRepresentation* file : matched) {
            urls.push_back(file->fileURL());
            taken.insert(file->fileURL());
        }
        // The clip is named after the first stream file found for the span.
        DirectoryParser::report(streamClip(matched.front()->name(), std::move(urls)), ctx);
    }
    return taken;
}

}  // namespace

void AVCHDDirectoryParser::parseRepresentation(const DirectoryParsingContext& ctx) const {
    const auto isStream = [this](const FileRepresentation& rep) {
        return !rep.isDirectory() && std::find(supportedFileExtensions_.begin(), supportedFileExtensions_.end(),
                                               rep.extension()) != supportedFileExtensions_.end();
    };
    // Exclusions are applied before spans are matched, so an excluded file cannot come back as
    // part of a joined clip.
    std::vector<FileRepresentation> streams = filterFileRepsForContextExclusions(
        ctx.fileRepresentation.flatFilter(isStream, ExtensionSet(supportedFileExtensions_)), ctx);
    sortByName(streams);

    std::unordered_set<FileURL> taken;
    // Without this option `taken` stays empty and each stream becomes its own clip.
    if (ctx.options.contains(DirectoryParserOptions::combineSpans)) taken = reportSpans(streams, ctx);

    for (const FileRepresentation& stream : streams) {
        if (!taken.contains(stream.fileURL())) report(streamClip(stream.name(), {stream.fileURL()}), ctx);
    }
}

}  // namespace nerith
