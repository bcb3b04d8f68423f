/*
 * Gives a test its own uniquely named folder and deletes it with its contents when the object goes
 * away. The members that take a relative name resolve it through path(), which rejects names that
 * could lead out of the tree; the creating ones also make the missing parent folders.
 */
#include "tests/support/TempTree.h"

#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include <stdlib.h>

namespace fs = std::filesystem;

namespace testsupport {
namespace {

// Gives the owner full access to every folder below, so that a test that took rights away
// does not leave its tree behind.
void restoreFolderAccess(const fs::path& folder) {
    std::error_code ignored;
    // Access comes first, because listing a folder needs these rights.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add | fs::perm_options::nofollow, ignored);
    for (fs::directory_iterator it(folder, ignored), end; !ignored && it != end; it.increment(ignored)) {
        // Links are not followed, so folders outside the tree keep their permissions.
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) restoreFolderAccess(it->path());
    }
}

// Reads a file whole into a string or a vector of bytes.
template <typename Bytes>
Bytes wholeFile(const fs::path& path) {
    Bytes bytes;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    // The stream opens at its end, so its position is the size. A missing file and an empty one
    // both give an empty result.
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
    if (size <= 0 || !in.seekg(0)) return bytes;
    bytes.resize(static_cast<size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), size);
    // Trims the buffer if fewer bytes arrived than the size promised.
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

}  // namespace

TempTree::TempTree() {
    std::string pattern = (fs::temp_directory_path() / "kvox-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so the string holds the real name afterwards.
    if (!::mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    root_ = fs::canonical(pattern);
}

TempTree::~TempTree() {
    std::error_code error;
    // remove_all reports failure as the largest value; only then are rights restored and the
    // removal tried again.
    if (fs::remove_all(root_, error) == static_cast<std::uintmax_t>(-1)) {
        restoreFolderAccess(root_);
        fs::remove_all(root_, error);
    }
}

fs::path TempTree::path(std::string_view relative) const {
    fs::path entry(relative);
    if (entry.empty() || entry.is_absolute()) throw std::invalid_argument("not a relative path: " + entry.string());
    for (const fs::path& part : entry) {
        // Judged by the text alone: "a/../b" is refused although it stays inside.
        if (part == "..") throw std::invalid_argument("path leaves the tree: " + entry.string());
    }
    return root_ / entry;
}

fs::path TempTree::writeFile(std::string_view relative, std::string_view contents) {
    fs::path file = path(relative);
    fs::create_directories(file.parent_path());
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    stream.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    // Closing flushes the buffer, so the check below also catches a late write error.
    stream.close();
    if (!stream) throw std::runtime_error("cannot write " + file.string());
    return file;
}

fs::path TempTree::makeFolder(std::string_view relative) {
    fs::path folder = path(relative);
    fs::create_directories(folder);
    return folder;
}

fs::path TempTree::makeSymlink(std::string_view relative, const fs::path& target) {
    fs::path link = path(relative);
    fs::create_directories(link.parent_path());
    fs::create_symlink(target, link);
    return link;
}

std::string TempTree::readFile(std::string_view relative) const {
    // Tested separately because fileText returns an empty string for an unreadable file.
    if (!std::ifstream(path(relative))) throw std::runtime_error("cannot read " + path(relative).string());
    return fileText(path(relative));
}

std::vector<uint8_t> fileBytes(const fs::path& path) { return wholeFile<std::vector<uint8_t>>(path); }

std::string fileText(const fs::path& path) { return wholeFile<std::string>(path); }

}  // namespace testsupport
