#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// A temporary folder that a test fills by relative paths; it is removed with everything in
// it when the value goes away. Relative paths may not be absolute or climb out with "..".
class TempTree {
public:
    TempTree();
    ~TempTree();
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    // The folder itself, as an absolute path without symbolic links.
    const std::filesystem::path& root() const { return root_; }
    // The absolute path of an entry; nothing is created.
    std::filesystem::path path(std::string_view relative) const;

    // Each creates the missing parent folders and returns the entry's absolute path.
    std::filesystem::path writeFile(std::string_view relative, std::string_view contents = {});
    std::filesystem::path makeFolder(std::string_view relative);
    // A symbolic link whose target is stored exactly as given (relative or absolute).
    std::filesystem::path makeSymlink(std::string_view relative, const std::filesystem::path& target);

    // The whole content of a file in the tree.
    std::string readFile(std::string_view relative) const;

private:
    std::filesystem::path root_;
};

// The whole content of a file, read in one go; empty when the file cannot be read.
std::vector<uint8_t> fileBytes(const std::filesystem::path& path);
std::string fileText(const std::filesystem::path& path);

}  // namespace testsupport
