/*
 * Reads AVCHD playlists and returns the stream files that belong together, as spans of paths
 * without extension. parsePlaylist() finds the playlists and passes each through parseMPL(), which
 * loads the bytes, to parseMPLData(), which walks the items. Errors are thrown up to
 * parsePlaylist(), which logs them and goes on with the next playlist, so a damaged one does not
 * stop the rest. Spans can be empty, and callers have to skip those.
 */
#include "NerithKit/directory_parsing/AVCHDPlaylistSpanParser.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "NerithKit/utils/LineSink.h"
#include "NerithKit/utils/OutsideFile.h"

namespace nerith {
namespace {

constexpr uint32_t kMarkerMPLS = 0x4D504C53;  // "MPLS"
constexpr uint32_t kMarker0100 = 0x30313030;  // "0100"
constexpr size_t kItemCountOffset = 64;
// The clip text follows directly, at bytes 70 to 79 for the first item, and the connection byte
// comes after it at 80.
constexpr size_t kFirstItemLengthByte = 69;  // the low byte of the first item's length field
constexpr size_t kClipTextLength = 10;       // clip name, codec identifier, NUL
// An item with this connection value stays in the span of the item before it; another value starts
// a new span.
constexpr uint8_t kJoinsPreviousItem = 6;

// Goes on after each match and does not rescan joined text, so removing "MTS" from "MMTSTS" leaves
// "MTS". The piece must not be empty, or the loop would not advance.
std::string removingAll(std::string text, std::string_view piece) {
    std::string out;
    size_t from = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, from)) {
        out.append(text, from, at - from);
        from = at + piece.size();
    }
    out.append(text, from);
    return out;
}

// The stream-file name of a clip text ("00001M2TS" -> "00001"); nothing when the text is
// no plain file name, so that no playlist can point outside its STREAM folder.
std::optional<std::string> streamName(std::string clipText) {
    // Both identifiers are removed wherever they occur. A text that is nothing but "M2TS" becomes
    // empty and is refused below.
    std::string name = removingAll(removingAll(std::move(clipText), "MTS"), "M2TS");
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return std::nullopt;
    return name;
}

[[noreturn]] void throwReadError(const FileURL& url, int error) {
    throw std::system_error(error, std::generic_category(),
                            "The playlist \"" + jsonEscaped(url.path()) + "\" could not be read");
}

// The whole file, refusing anything but a regular file of at most maxPlaylistSize bytes.
// Opened without blocking, so a FIFO named like a playlist cannot stall discovery.
std::vector<uint8_t> readPlaylistFile(const FileURL& url) {
    const OutsideFileContents contents = readOutsideFile(url, AVCHDPlaylistSpanParser::maxPlaylistSize);
    if (!contents) {
        const OutsideFileFailure& failure = contents.failure();
        switch (failure.reason) {
        case OutsideFileFailure::Reason::notRegularFile:
            throw std::runtime_error("The playlist \"" + jsonEscaped(url.path()) + "\" is not a regular file");
        case OutsideFileFailure::Reason::tooLarge:
            // Too large counts as an invalid playlist, so it is logged like a bad marker and not
            // like a read error.
            throw AVCHDPlaylistSpanParser::Failure(AVCHDPlaylistSpanParser::AVCHDError::invalidMPLFile);
        case OutsideFileFailure::Reason::cannotOpen:
        case OutsideFileFailure::Reason::cannotRead:
        case OutsideFileFailure::Reason::outOfMemory: throwReadError(url, failure.errorCode().value());
        }
    }
    return std::vector<uint8_t>(contents.bytes().begin(), contents.bytes().end());
}

}  // namespace

// Too few bytes leave the position where it was. Otherwise the whole field is consumed before the
// text is checked, so a refused text does not shift the connection byte read next.
std::optional<std::string> AVCHDPlaylistSpanParser::Parser::parseString(size_t length) {
    if (rest_.size() < length) return std::nullopt;
    std::span<const uint8_t> raw = rest_.first(length);
    rest_ = rest_.subspan(length);

    for (uint8_t byte : raw) {
        if (byte > 0x7F) return std::nullopt;
    }
    // Leading NULs are skipped and the text ends at the next NUL or the end of the field. A field
    // of only NULs gives nothing.
    size_t begin = 0;
    while (begin < raw.size() && raw[begin] == 0) ++begin;
    size_t end = begin;
    while (end < raw.size() && raw[end] != 0) ++end;
    if (begin == end) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(raw.data()) + begin, end - begin);
}

std::vector<AVCHDPlaylistSpanParser::Span> AVCHDPlaylistSpanParser::parsePlaylist(
    std::span<const FileRepresentation> reps) {
    // "._00000.MPL" is the resource-fork companion one operating system leaves beside every
    // file it touches, not a playlist.
    const auto isPlaylist = [](const FileRepresentation& rep) {
        return rep.parent() == "PLAYLIST" && rep.extension() == "mpl" &&
               !rep.fileURL().lastPathComponent().starts_with("._");
    };
    std::vector<Span> spans;
    for (const FileRepresentation& rep : reps) {
        for (const FileRepresentation& playlist : rep.flatFilter(isPlaylist, {"mpl"})) {
            try {
                // Spans are added only after the whole playlist has parsed, so one that fails
                // halfway contributes none.
                std::vector<Span> found = parseMPL(playlist.fileURL());
                spans.insert(spans.end(), std::make_move_iterator(found.begin()),
                             std::make_move_iterator(found.end()));
            } catch (const Failure& failure) {
                printLine("The playlist \"" + jsonEscaped(playlist.fileURL().path()) + "\" is not a valid playlist (" +
                          failure.what() + ")");
            } catch (const std::exception& error) {
                printLine(error.what());
            }
        }
    }
    return spans;
}

std::vector<AVCHDPlaylistSpanParser::Span> AVCHDPlaylistSpanParser::parseMPL(const FileURL& mpl) {
    return parseMPLData(readPlaylistFile(mpl), mpl);
}

std::vector<AVCHDPlaylistSpanParser::Span> AVCHDPlaylistSpanParser::parseMPLData(std::span<const uint8_t> bytes,
                                                                                 const FileURL& mpl) {
    // For BDMV/PLAYLIST/00000.MPL this gives BDMV/STREAM: the file name and the PLAYLIST folder
    // are dropped, then STREAM is added.
    const FileURL streamFolder = mpl.deletingPathExtension()
                                     .deletingLastPathComponent()
                                     .deletingLastPathComponent()
                                     .appendingPathComponent("STREAM", true);

    std::optional<uint32_t> marker = Parser(bytes).parseBE<uint32_t>();
    if (!marker || (*marker != kMarkerMPLS && *marker != kMarker0100)) throw Failure(AVCHDError::invalidMPLFile);
    // A file too short to hold the count is refused in the same way as a count of 0.
    std::optional<uint16_t> itemCount = Parser(bytes, kItemCountOffset).parseBE<uint16_t>();
    if (!itemCount || *itemCount == 0) throw Failure(AVCHDError::invalidMPLFile);

    std::vector<Span> spans;
    Span current;
    size_t lengthByte = kFirstItemLengthByte;
    for (unsigned item = 0; item < *itemCount; ++item) {
        Parser parser(bytes, lengthByte);
        // Guarantees the byte that is dereferenced next. An item count larger than the data holds
        // ends here, and the whole playlist is refused.
        if (parser.atEnd()) throw Failure(AVCHDError::invalidMPLFile);
        const uint8_t length = *parser.parseBE<uint8_t>();
        // Steps over the item's bytes and the next two-byte length field to reach its low byte. A
        // first item of length 20 fills bytes 70 to 89, the next field is 90 and 91, and 69 + 20 +
        // 2 = 91.
        lengthByte += size_t{length} + 2;

        std::optional<std::string> clipText = parser.parseString(kClipTextLength);
        std::optional<uint8_t> connection = parser.parseBE<uint8_t>();
        // A missing connection byte also compares unequal and starts a new span. Connections 1, 6,
        // 1 for items a, b, c give an empty span, then {a, b}, then {c}.
        if (connection != kJoinsPreviousItem) {
            spans.push_back(std::move(current));
            current = {};
        }
        // Checked after the span split, so an item without usable text still separates its
        // neighbours.
        if (!clipText) continue;
        if (std::optional<std::string> name = streamName(std::move(*clipText))) {
            current.push_back(streamFolder.appendingPathComponent(*name, false));
        }
    }
    // No later item closes the last span, so it is added here.
    spans.push_back(std::move(current));
    return spans;
}

}  // namespace nerith
