#pragma once

#include <compare>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nerith {

// An absolute file-system path with a directory flag: a folder's path ends in "/".
// Two URLs are equal when their texts are equal, so "/a/" and "/a" differ.
class FileURL {
public:
    FileURL() = default;

    // A URL for an absolute path exactly as given (a trailing "/" marks a folder).
    static FileURL fromAbsolutePath(std::string path);
    // A URL from its absoluteString form ("file://" and a percent-encoded absolute path);
    // empty for any other text.
    static std::optional<FileURL> fromAbsoluteString(std::string_view text);
    // A URL for a path as a user types it: a relative path is taken against the current
    // directory, "." and ".." segments and doubled separators are removed, and a path that
    // names an existing folder gets its trailing "/". Nothing for a relative path when the
    // current directory cannot be found (it was deleted, say): it is never taken against "/".
    static std::optional<FileURL> fromUserPath(std::string_view path);

    const std::string& path() const { return path_; }
    bool empty() const { return path_.empty(); }
    bool hasDirectoryPath() const { return !path_.empty() && path_.back() == '/'; }

    // "file://" followed by the percent-encoded path.
    std::string absoluteString() const;
    // The path as the file system spells it ("" for an empty URL).
    const std::string& fileSystemPathString() const { return path_; }

    // The last path component without a folder's trailing "/" ("/" for the root).
    std::string_view lastPathComponent() const;
    // The text after the last "." of the last component; "" when the component has no
    // extension (no ".", a leading "." only, or a trailing ".").
    std::string_view pathExtension() const;
    // The last component without its extension and its ".".
    std::string_view lastComponentWithoutExtension() const;

    // The last component of the folder that holds this URL ("/" for a child of the root).
    std::string_view parentFolderName() const;
    // The folder holding this URL, always with a trailing "/"; the root stays the root.
    FileURL deletingLastPathComponent() const;
    FileURL deletingPathExtension() const;
    FileURL appendingPathComponent(std::string_view component, bool isDirectory) const;

    // "." and ".." segments resolved lexically; the directory flag is kept.
    FileURL standardized() const;
    // "/" first, then one entry per segment.
    std::vector<std::string> pathComponents() const;

    // Creates the folder of this URL (the URL itself when it is a folder, else its parent)
    // with all missing parents. Throws std::system_error.
    void makeMissingDirectories() const;

    friend bool operator==(const FileURL&, const FileURL&) = default;
    friend auto operator<=>(const FileURL&, const FileURL&) = default;

private:
    explicit FileURL(std::string path) : path_(std::move(path)) {}
    std::string path_;
};

}  // namespace nerith

template <>
struct std::hash<nerith::FileURL> {
    size_t operator()(const nerith::FileURL& url) const noexcept {
        return std::hash<std::string>{}(url.path());
    }
};
