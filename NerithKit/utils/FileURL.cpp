/*
 * Builds, takes apart and rewrites absolute paths held as one string, in which a trailing "/"
 * alone marks a folder. The work is on the text, except that fromUserPath and
 * makeMissingDirectories also ask the file system. Accessors that return a string_view point into
 * the URL's own string, so their results must not outlive it. Operations that change a path build
 * a new URL and leave this one as it was.
 */
#include "NerithKit/utils/FileURL.h"

#include <cstring>
#include <filesystem>
#include <system_error>
#include <unistd.h>

#include <sys/stat.h>

namespace nerith {
namespace {

// "%" is not in the set, so absoluteString() writes it as "%25" and fromAbsoluteString() gets the
// same path back. "?" and "#" are left out too, as they would start a query or a fragment.
bool isPathCharAllowed(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',':
    case '-': case '.': case '/': case ':': case ';': case '=': case '@': case '_': case '~':
        return true;
    default:
        return false;
    }
}

// The position of the last c in s, or npos. glibc's memrchr scans many bytes at a time; the
// name accessors run this for every node a detector looks at.
size_t findLast(std::string_view s, char c) {
    const void* found = ::memrchr(s.data(), c, s.size());
    return found ? static_cast<size_t>(static_cast<const char*>(found) - s.data()) : std::string_view::npos;
}

// The extension of a last path component: after its last dot, not counting a leading dot.
std::string_view extensionOf(std::string_view last) {
    const size_t dot = findLast(last, '.');
    // "a.tar.gz" gives "gz", while ".profile" and "notes." give nothing.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == last.size()) return {};
    return last.substr(dot + 1);
}

// Splits an absolute path into its segments, dropping empty ones.
std::vector<std::string_view> segments(std::string_view path) {
    // The views point into the path passed in, which must stay alive while they are used.
    std::vector<std::string_view> out;
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) out.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::string joinAbsolute(const std::vector<std::string_view>& parts, bool isDirectory) {
    std::string path = "/";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) path += '/';
        path += parts[i];
    }
    // With no parts the path is already "/", and the check keeps the root from becoming "//".
    if (isDirectory && path.back() != '/') path += '/';
    return path;
}

// Whether normalized() would return the path unchanged: absolute, with no empty, "." or ".."
// segment. Most paths are (a scanned tree's always), and this check allocates nothing.
bool isNormal(std::string_view path) {
    if (!path.starts_with('/')) return false;
    // Starting past the leading "/" makes an empty part mean a doubled separator. One trailing "/"
    // passes: for "/a/" start reaches 3, the size, and the loop ends.
    size_t start = 1;
    while (start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

std::string normalized(std::string_view path, bool isDirectory) {
    std::vector<std::string_view> kept;
    for (std::string_view part : segments(path)) {
        if (part == ".") continue;
        if (part == "..") {
            // A ".." at the root has nothing to remove and is dropped: "/../a" gives "/a", and
            // "/a/b/../c" gives "/a/c".
            if (!kept.empty()) kept.pop_back();
            continue;
        }
        kept.push_back(part);
    }
    return joinAbsolute(kept, isDirectory);
}

}  // namespace

FileURL FileURL::fromAbsolutePath(std::string path) {
    return FileURL(std::move(path));
}

std::optional<FileURL> FileURL::fromAbsoluteString(std::string_view text) {
    constexpr std::string_view scheme = "file://";
    if (!text.starts_with(scheme)) return std::nullopt;
    text.remove_prefix(scheme.size());
    if (!text.starts_with('/')) return std::nullopt;
    const auto hexValue = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string path;
    path.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            path += text[i];
            continue;
        }
        // Both digits must lie inside the text, so a "%" or "%4" at the end is refused.
        if (i + 2 >= text.size()) return std::nullopt;
        int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        // "%20" gives 2 * 16 + 0 = 32, a space. The loop's own increment then steps over the third
        // character.
        path += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return FileURL(std::move(path));
}

std::optional<FileURL> FileURL::fromUserPath(std::string_view path) {
    std::string absolute;
    if (!path.empty() && path.front() == '/') {
        absolute = path;
    } else {
        std::error_code ec;
        // An empty path also comes this way and ends up naming the current directory.
        absolute = std::filesystem::current_path(ec).string();
        if (ec || absolute.empty() || absolute.front() != '/') return std::nullopt;
        absolute += '/';
        absolute += path;
    }
    struct stat st {};
    // The flag is found before normalizing, which drops the trailing "/". A typed "/" counts even
    // if nothing exists there, and stat follows symbolic links, so a link to a folder counts as a
    // folder.
    bool isDirectory = (!path.empty() && path.back() == '/') ||
                       (::stat(absolute.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    return FileURL(normalized(absolute, isDirectory));
}

std::string FileURL::absoluteString() const {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out = "file://";
    out.reserve(out.size() + path_.size());
    // Unsigned bytes keep c >> 4 within 0 to 15 as an index into hex. Encoding goes byte by byte,
    // so a two-byte UTF-8 character becomes two escapes: "é" gives "%C3%A9".
    for (unsigned char c : path_) {
        if (isPathCharAllowed(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string_view FileURL::lastPathComponent() const {
    std::string_view p = path_;
    // The size check keeps the root's only "/" and keeps back() from being called on an empty
    // path.
    if (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    if (p == "/") return p;
    size_t slash = findLast(p, '/');
    return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

std::string_view FileURL::pathExtension() const { return extensionOf(lastPathComponent()); }

std::string_view FileURL::lastComponentWithoutExtension() const {
    std::string_view last = lastPathComponent();
    std::string_view ext = extensionOf(last);
    if (ext.empty()) return last;
    // For "song.mp3" this keeps 8 - 3 - 1 = 4 characters, "song"; the 1 is the dot.
    return last.substr(0, last.size() - ext.size() - 1);
}

std::string_view FileURL::parentFolderName() const {
    std::string_view p = path_;
    if (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    size_t slash = findLast(p, '/');
    if (slash == std::string_view::npos) return {};
    if (slash == 0) return p.substr(0, 1);
    p = p.substr(0, slash);
    // For "/a/b/c" p is now "/a/b", and the text after its last "/" is "b". If no "/" is left,
    // npos + 1 wraps to 0 and p is returned whole.
    return p.substr(findLast(p, '/') + 1);
}

FileURL FileURL::deletingLastPathComponent() const {
    std::string_view p = path_;
    // Without this a folder would be its own parent: "/a/b/" must lose its last "/" before the
    // search to give "/a/".
    if (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    size_t slash = p.rfind('/');
    if (slash == std::string_view::npos) return FileURL(std::string(path_));
    return FileURL(std::string(p.substr(0, slash + 1)));
}

FileURL FileURL::deletingPathExtension() const {
    std::string_view ext = pathExtension();
    if (ext.empty()) return *this;
    FileURL parent = deletingLastPathComponent();
    std::string path = parent.path_;
    path += lastComponentWithoutExtension();
    // The component came without its folder mark, so it is put back: "/a/b.app/" becomes "/a/b/".
    if (hasDirectoryPath()) path += '/';
    return FileURL(std::move(path));
}

FileURL FileURL::appendingPathComponent(std::string_view component, bool isDirectory) const {
    // Exactly the room the path takes: a card holds one such path per file.
    const bool slashBefore = path_.empty() || path_.back() != '/';
    const bool slashAfter = isDirectory && !component.ends_with('/');
    std::string path;
    // The flags add 0 or 1 each: "/a" with the folder "b" needs 2 + 1 + 1 + 1 = 5 characters,
    // "/a/b/".
    path.reserve(path_.size() + slashBefore + component.size() + slashAfter);
    path = path_;
    if (slashBefore) path += '/';
    path += component;
    // Checking the built path rather than the component avoids a doubled "/" when the component is
    // empty.
    if (isDirectory && path.back() != '/') path += '/';
    return FileURL(std::move(path));
}

FileURL FileURL::standardized() const {
    // An empty URL has to return here, since normalized() would turn it into "/".
    if (path_.empty() || isNormal(path_)) return *this;
    return FileURL(normalized(path_, hasDirectoryPath()));
}

std::vector<std::string> FileURL::pathComponents() const {
    std::vector<std::string> out;
    if (path_.empty()) return out;
    out.emplace_back("/");
    for (std::string_view part : segments(path_)) out.emplace_back(part);
    return out;
}

void FileURL::makeMissingDirectories() const {
    FileURL folder = hasDirectoryPath() ? *this : deletingLastPathComponent();
    std::error_code ec;
    // Folders that already exist are not an error, so repeated calls do no harm.
    std::filesystem::create_directories(folder.path_, ec);
    if (ec) throw std::system_error(ec, folder.path_);
}

}  // namespace nerith
