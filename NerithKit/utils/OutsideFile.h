#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include "NerithKit/utils/FileURL.h"

namespace nerith {

// Why a file from outside gave no content.
struct OutsideFileFailure {
    enum class Reason { cannotOpen, notRegularFile, tooLarge, cannotRead, outOfMemory };
    Reason reason;
    int systemError = 0;  // errno of a failed open, stat or read; EISDIR for a folder

    // The failure as an error code: the errno when there is one, else a code whose message
    // names the reason ("not a regular file", "file too large", "out of memory").
    std::error_code errorCode() const;
    // The file does not exist.
    bool isMissing() const { return reason == Reason::cannotOpen && systemError == ENOENT; }
};

// The whole content of an outside file, or why there is none.
class OutsideFileContents {
public:
    OutsideFileContents(std::string bytes) : value_(std::move(bytes)) {}
    OutsideFileContents(OutsideFileFailure failure) : value_(failure) {}

    explicit operator bool() const { return std::holds_alternative<std::string>(value_); }
    // Only when the read succeeded.
    const std::string& bytes() const { return std::get<std::string>(value_); }
    // The content, or nothing for a reader that treats every failure alike.
    std::optional<std::string> optionalBytes() && {
        if (!*this) return std::nullopt;
        return std::get<std::string>(std::move(value_));
    }
    // Only when the read failed.
    const OutsideFileFailure& failure() const { return std::get<OutsideFileFailure>(value_); }

private:
    std::variant<std::string, OutsideFileFailure> value_;
};

// Reads a file that comes from outside (card files, presets, defaults, bundles, lookup
// tables): a regular file of at most maxBytes only. Opened without blocking and checked on
// the open descriptor, so a FIFO, a device or a folder under the name is refused without
// waiting and without reading; a file that grows past the cap while read is refused too.
// Every failure, running out of memory included, comes back as a value.
OutsideFileContents readOutsideFile(const std::string& path, size_t maxBytes) noexcept;
inline OutsideFileContents readOutsideFile(const FileURL& url, size_t maxBytes) noexcept {
    return readOutsideFile(url.path(), maxBytes);
}

}  // namespace nerith
