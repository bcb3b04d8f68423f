#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "NerithKit/directory_parsing/FileRepresentation.h"
#include "NerithKit/utils/FileURL.h"

namespace nerith {

// Reads the binary playlists (.MPL) of AVCHD cards and answers which stream files make up
// one recording. A span is the ordered list of stream-file URLs (without their extension)
// that one recording was split into; a span may be empty.
class AVCHDPlaylistSpanParser {
public:
    using Span = std::vector<FileURL>;

    enum class AVCHDError { invalidMPLFile };

    // Thrown for a playlist that is not of the expected form; what() is "invalidMPLFile".
    class Failure : public std::exception {
    public:
        explicit Failure(AVCHDError error) : error_(error) {}
        AVCHDError error() const { return error_; }
        const char* what() const noexcept override { return "invalidMPLFile"; }

    private:
        AVCHDError error_;
    };

    // Playlists larger than this are refused as malformed; real ones are a few kilobytes.
    static constexpr size_t maxPlaylistSize = size_t{1} << 20;

    // The spans of every playlist (PLAYLIST/*.mpl, "._" companions left out) in the trees,
    // playlist by playlist. A playlist that cannot be read or understood prints one line
    // naming it on standard output and adds no span; the other playlists still count.
    static std::vector<Span> parsePlaylist(std::span<const FileRepresentation> reps);

    // The spans of one playlist file. Throws Failure for a malformed playlist and
    // std::exception with a readable text when the file cannot be read.
    static std::vector<Span> parseMPL(const FileURL& mpl);

    // The spans of playlist bytes read from `mpl`; the stream files are looked for in the
    // STREAM folder beside the playlist's PLAYLIST folder. Throws Failure.
    static std::vector<Span> parseMPLData(std::span<const uint8_t> bytes, const FileURL& mpl);

    // A big-endian reader over the bytes not yet read; every read checks what is left.
    class Parser {
    public:
        // The bytes from `offset` on; nothing is left when the offset is at or past the end.
        explicit Parser(std::span<const uint8_t> bytes, size_t offset = 0)
            : rest_(offset < bytes.size() ? bytes.subspan(offset) : std::span<const uint8_t>{}) {}

        bool atEnd() const { return rest_.empty(); }

        // The next value, most significant byte first; nothing (and nothing consumed) when
        // too few bytes are left.
        template <std::unsigned_integral T>
        std::optional<T> parseBE() {
            if (rest_.size() < sizeof(T)) return std::nullopt;
            T value = 0;
            for (size_t i = 0; i < sizeof(T); ++i) value = static_cast<T>((value << 8) | rest_[i]);
            rest_ = rest_.subspan(sizeof(T));
            return value;
        }

        // The next `length` bytes as ASCII text, cut at its first NUL after skipping leading
        // NULs. Nothing is consumed when fewer bytes are left; otherwise all `length` are,
        // and the answer is empty for a byte above 0x7F or for NULs only.
        std::optional<std::string> parseString(size_t length);

    private:
        std::span<const uint8_t> rest_;
    };
};

}  // namespace nerith
