#include "NerithKit/directory_parsing/FileRepresentation.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <string_view>
#include <stdexcept>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include "NerithKit/utils/LineSink.h"
#include "NerithKit/utils/UnicodeText.h"

namespace nerith {
namespace {

// Folders that cameras' host systems leave behind and that hold no media of their own.
constexpr std::array<std::string_view, 3> kUnscannedFolders = {"__MACOSX", "$RECYCLE.BIN",
                                                               "System Volume Information"};

bool isSymbolicLink(const std::string& path) {
    std::string p = path;
    if (p.size() > 1 && p.back() == '/') p.pop_back();
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The entries of one folder: names packed in one buffer, sorted by their bytes.
struct Listing {
    struct Entry {
        std::string_view name;
        bool isDirectory;
        bool isAlias;
    };
    std::string names;
    std::vector<Entry> entries;
    std::string error;  // set when the folder cannot be listed
};

Listing listFolder(const std::string& path) {
    Listing listing;
    DIR* dir = ::opendir(path.c_str());
    if (!dir) {
        listing.error = "The folder \"" + jsonEscaped(path) + "\" could not be listed: " + std::strerror(errno);
        return listing;
    }
    struct Raw {
        size_t offset;
        size_t length;
        bool isDirectory;
        bool isAlias;
    };
    std::vector<Raw> raw;
    while (const dirent* e = ::readdir(dir)) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        unsigned char type = e->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st {};
            std::string full = path + std::string(name);
            if (::lstat(full.c_str(), &st) == 0) {
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
            }
        }
        // A symbolic link is an alias and is never descended, whatever it points to.
        raw.push_back({listing.names.size(), name.size(), type == DT_DIR, type == DT_LNK});
        listing.names.append(name);
    }
    ::closedir(dir);
    listing.entries.reserve(raw.size());
    for (const Raw& r : raw) {
        listing.entries.push_back({std::string_view(listing.names).substr(r.offset, r.length), r.isDirectory, r.isAlias});
    }
    std::sort(listing.entries.begin(), listing.entries.end(),
              [](const Listing::Entry& a, const Listing::Entry& b) { return a.name < b.name; });
    return listing;
}

FileRepresentation scan(const FileURL& url, bool isAlias) {
    if (url.hasDirectoryPath() &&
        std::find(kUnscannedFolders.begin(), kUnscannedFolders.end(), url.lastPathComponent()) ==
            kUnscannedFolders.end()) {
        Listing listing = listFolder(url.path());
        if (listing.error.empty()) {
            std::vector<FileRepresentation> children;
            children.reserve(listing.entries.size());
            for (const Listing::Entry& entry : listing.entries) {
                children.push_back(scan(url.appendingPathComponent(entry.name, entry.isDirectory), entry.isAlias));
            }
            return FileRepresentation(url, true, std::nullopt, isAlias, std::move(children));
        }
        printLine(listing.error);
    }
    return FileRepresentation(url, false, std::nullopt, isAlias, {});
}

nlohmann::ordered_json toJSON(const FileRepresentation& rep) {
    nlohmann::ordered_json children = nlohmann::ordered_json::array();
    for (const FileRepresentation& child : rep.children()) children.push_back(toJSON(child));
    return {{"fileURL", rep.fileURL().absoluteString()},
            {"isDirectory", rep.isDirectory()},
            {"children", std::move(children)},
            {"isHidden", rep.isHidden()},
            {"isAlias", rep.isAlias()}};
}

bool optionalFlag(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

FileRepresentation fromJSON(const nlohmann::json& object, int depth) {
    // Trees deeper than any file system allows are refused rather than recursed into.
    constexpr int kMaxDepth = 4096;
    if (depth > kMaxDepth || !object.is_object()) throw std::invalid_argument("not a file representation");
    auto url = object.find("fileURL");
    auto isDirectory = object.find("isDirectory");
    auto children = object.find("children");
    if (url == object.end() || !url->is_string() || isDirectory == object.end() || !isDirectory->is_boolean() ||
        children == object.end() || !children->is_array()) {
        throw std::invalid_argument("fileURL, isDirectory and children are required");
    }
    std::optional<FileURL> fileURL = FileURL::fromAbsoluteString(url->get<std::string>());
    if (!fileURL) throw std::invalid_argument("fileURL is not a file URL");
    std::vector<FileRepresentation> nodes;
    for (const nlohmann::json& child : *children) nodes.push_back(fromJSON(child, depth + 1));
    return FileRepresentation(std::move(*fileURL), isDirectory->get<bool>(), optionalFlag(object, "isHidden"),
                              optionalFlag(object, "isAlias"), std::move(nodes));
}

}  // namespace

std::string FileRepresentation::encode() const { return toJSON(*this).dump(); }

FileRepresentation FileRepresentation::decode(std::string_view json) {
    nlohmann::json parsed = nlohmann::json::parse(json, nullptr, false);
    if (parsed.is_discarded()) throw std::invalid_argument("malformed JSON");
    return fromJSON(parsed, 0);
}

FileRepresentation::FileRepresentation(FileURL fileURL, bool isDirectory, std::optional<bool> isHidden, bool isAlias,
                                       std::vector<FileRepresentation> children) {
    auto node = std::make_shared<Node>();
    node->fileURL = std::move(fileURL);
    const std::string& path = node->fileURL.path();
    // Every derived piece is a view into the path itself.
    const auto pieceOf = [&path](std::string_view part) {
        return Piece{static_cast<uint32_t>(part.data() - path.data()), static_cast<uint32_t>(part.size())};
    };
    node->extension = text::lowercased(node->fileURL.pathExtension());
    node->name = pieceOf(node->fileURL.lastComponentWithoutExtension());
    node->parent = pieceOf(node->fileURL.parentFolderName());
    node->isHidden = isHidden.value_or(node->piece(node->name).starts_with('.'));
    node->isAlias = isAlias;
    node->isDirectory = isDirectory;
    node->children = std::move(children);
    node_ = std::move(node);
}

std::span<const FileRepresentation> FileRepresentation::children() const { return node_->children; }

FileRepresentation FileRepresentation::wrapFileURL(const FileURL& url) {
    return scan(url, isSymbolicLink(url.path()));
}

bool operator<(const FileRepresentation& a, const FileRepresentation& b) {
    return text::compareNFC(a.name(), b.name()) < 0;
}

void sortByName(std::vector<FileRepresentation>& reps) {
    std::stable_sort(reps.begin(), reps.end());
}

std::optional<FileRepresentation> FileRepresentation::parentRep() const {
    FileURL folder = fileURL().deletingLastPathComponent();
    if (folder.standardized() == fileURL().standardized()) return std::nullopt;
    if (folder.path() == "/") return std::nullopt;
    return FileRepresentation(std::move(folder), true, std::nullopt, false, {*this});
}

std::vector<FileRepresentation> FileRepresentation::union_(std::span<const FileRepresentation> reps) {
    // Distinct URLs in order of first appearance, each with the children of all its matches.
    std::unordered_map<FileURL, size_t> index;
    struct Merge {
        const FileRepresentation* first;
        std::vector<FileRepresentation> children;
    };
    std::vector<Merge> merges;
    for (const FileRepresentation& rep : reps) {
        auto [it, inserted] = index.try_emplace(rep.fileURL(), merges.size());
        if (inserted) merges.push_back({&rep, {}});
        std::vector<FileRepresentation>& children = merges[it->second].children;
        children.insert(children.end(), rep.children().begin(), rep.children().end());
    }
    std::vector<FileRepresentation> result;
    result.reserve(merges.size());
    for (Merge& merge : merges) {
        result.emplace_back(merge.first->fileURL(), merge.first->isDirectory(), std::nullopt, false,
                            union_(merge.children));
    }
    return result;
}

std::optional<FileRepresentation> FileRepresentation::unionWith(const FileRepresentation& other) const {
    if (fileURL().standardized() != other.fileURL().standardized()) return std::nullopt;
    std::vector<FileRepresentation> all(children().begin(), children().end());
    all.insert(all.end(), other.children().begin(), other.children().end());
    return FileRepresentation(fileURL(), isDirectory(), std::nullopt, false, union_(all));
}

std::vector<FileRepresentation> FileRepresentation::filter(const Predicate& accept) const {
    if (!isDirectory()) {
        if (accept(*this)) return {*this};
        return {};
    }
    std::vector<FileRepresentation> kept;
    for (const FileRepresentation& child : children()) {
        std::vector<FileRepresentation> sub = child.filter(accept);
        std::move(sub.begin(), sub.end(), std::back_inserter(kept));
    }
    if (kept.empty()) return {};
    return {FileRepresentation(fileURL(), true, std::nullopt, false, std::move(kept))};
}

std::vector<FileRepresentation> FileRepresentation::flatFilter(const Predicate& accept) const {
    std::vector<FileRepresentation> found;
    struct Walker {
        const Predicate& accept;
        std::vector<FileRepresentation>& found;
        void operator()(const FileRepresentation& node) const {
            for (const FileRepresentation& child : node.children()) (*this)(child);
            if (accept(node)) found.push_back(node);
        }
    };
    Walker{accept, found}(*this);
    return found;
}

bool FileRepresentation::contains(const Predicate& accept) const {
    if (!isDirectory()) return accept(*this);
    for (const FileRepresentation& child : children()) {
        if (child.contains(accept)) return true;
    }
    return false;
}

std::optional<FileRepresentation> FileRepresentation::findRepForURL(const FileURL& url) const {
    // Node URLs are standardized already (the scan makes them so), so the search compares
    // paths as they stand and builds nothing per node: vetoes ask this for every clip.
    const std::string wanted = url.standardized().path();
    const auto search = [&wanted](const auto& self, const FileRepresentation& node) -> const FileRepresentation* {
        const std::string& path = node.fileURL().path();
        if (path == wanted) return &node;
        // Only a folder whose path is a whole-component prefix of the wanted path is entered.
        if (!node.isDirectory() || !node.fileURL().hasDirectoryPath() || !wanted.starts_with(path)) return nullptr;
        for (const FileRepresentation& child : node.children()) {
            if (const FileRepresentation* found = self(self, child)) return found;
        }
        return nullptr;
    };
    if (const FileRepresentation* found = search(search, *this)) return *found;
    return std::nullopt;
}

}  // namespace nerith
