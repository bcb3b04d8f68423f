#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "NerithKit/utils/FileURL.h"

namespace nerith {

class BlockPool;

// A summary of lower-cased extensions that may claim an extension it was not given, never
// the reverse. A folder keeps the summary of every node below it, so that a search for a few
// extensions passes over the subtrees that cannot hold them (the frame folders of a card,
// say) without visiting their nodes.
class ExtensionSet {
public:
    ExtensionSet() = default;
    ExtensionSet(std::initializer_list<std::string_view> extensions);
    explicit ExtensionSet(std::span<const std::string> extensions);

    static ExtensionSet all() { return ExtensionSet(~uint64_t{0}); }
    static uint8_t bitOf(std::string_view extension);

    bool intersects(ExtensionSet other) const { return (bits_ & other.bits_) != 0; }
    ExtensionSet& operator|=(ExtensionSet other) {
        bits_ |= other.bits_;
        return *this;
    }

private:
    friend class FileRepresentation;
    explicit ExtensionSet(uint64_t bits) : bits_(bits) {}
    static uint64_t bitsOf(std::string_view extension) { return uint64_t{1} << bitOf(extension); }
    uint64_t bits_ = 0;
};

// One node of a scanned file tree. A node is a value: copies share the immutable children
// and every operation builds new nodes, leaving its input unchanged.
class FileRepresentation {
public:
    using Predicate = std::function<bool(const FileRepresentation&)>;

    FileRepresentation(FileURL fileURL, bool isDirectory, std::optional<bool> isHidden, bool isAlias,
                       std::vector<FileRepresentation> children);
    FileRepresentation(const FileRepresentation& other) noexcept : node_(other.node_) {
        node_->references.fetch_add(1, std::memory_order_relaxed);
    }
    FileRepresentation(FileRepresentation&& other) noexcept : node_(std::exchange(other.node_, nullptr)) {}
    FileRepresentation& operator=(FileRepresentation other) noexcept {
        std::swap(node_, other.node_);
        return *this;
    }
    ~FileRepresentation();

    // Scans the URL recursively: a URL with a directory path is listed (entries sorted by
    // the bytes of their names); "__MACOSX", "$RECYCLE.BIN" and "System Volume Information"
    // stay leaves; symbolic links are aliases and never descended. A folder that cannot be
    // listed prints its error on standard output and stays a leaf.
    static FileRepresentation wrapFileURL(const FileURL& url);

    const FileURL& fileURL() const { return node_->fileURL; }
    std::string_view extension() const { return node_->extension(); }  // lower-cased
    std::string_view name() const { return fileURL().lastComponentWithoutExtension(); }
    std::string_view parent() const { return fileURL().parentFolderName(); }  // name of the holding folder
    bool isHidden() const { return node_->isHidden; }
    bool isAlias() const { return node_->isAlias; }
    bool isDirectory() const { return node_->isDirectory; }
    std::span<const FileRepresentation> children() const;

    // The folder that holds this node, with this node as its only child; empty when that
    // folder would be the file-system root.
    std::optional<FileRepresentation> parentRep() const;

    // One node per distinct URL, the children of equal nodes merged recursively; the order
    // of the result is first appearance.
    static std::vector<FileRepresentation> union_(std::span<const FileRepresentation> reps);
    // The merge of two nodes for the same folder (standardized URLs equal), else empty.
    std::optional<FileRepresentation> unionWith(const FileRepresentation& other) const;

    // The searches below take `among`, the extensions of every node the predicate can
    // accept; folders with none of them below are passed over without a visit.

    // This tree pruned to the files the predicate accepts: zero or one node.
    std::vector<FileRepresentation> filter(const Predicate& accept, ExtensionSet among = ExtensionSet::all()) const;
    // Every node (files and folders, this one included) the predicate accepts, depth first,
    // each folder after its contents.
    std::vector<FileRepresentation> flatFilter(const Predicate& accept,
                                               ExtensionSet among = ExtensionSet::all()) const;
    // Whether some file at or below this node satisfies the predicate.
    bool contains(const Predicate& accept, ExtensionSet among = ExtensionSet::all()) const;
    // The node of this tree that stands for the URL.
    std::optional<FileRepresentation> findRepForURL(const FileURL& url) const;

    // Keyed coding: "fileURL", "isDirectory", "children", "isHidden", "isAlias". Decoding
    // requires the first three (std::invalid_argument otherwise); the flags default to false.
    std::string encode() const;
    static FileRepresentation decode(std::string_view json);

    // Identity is the URL; order is the name alone (NFC code point order).
    friend bool operator==(const FileRepresentation& a, const FileRepresentation& b) {
        return a.fileURL() == b.fileURL();
    }
    friend bool operator<(const FileRepresentation& a, const FileRepresentation& b);

private:
    struct Folder {
        std::vector<FileRepresentation> nodes;
        ExtensionSet below;  // the extensions of every node below the folder
    };

    // The immutable data of one node, shared by all copies of it and counted by them. A card
    // holds a node per file, so the node is kept to 56 bytes: the name pieces are read from
    // the path when asked for, a file has no children list, and the lower-cased extension is
    // stored inline unless it is long.
    struct Node {
        static constexpr size_t kInlineExtension = 8;
        static constexpr uint8_t kLongExtension = 0xFF;

        // Nodes come from a pool: malloc's header and rounding would add a seventh to each.
        static void* operator new(size_t size);
        static void operator delete(void* block) noexcept;
        static BlockPool& pool();

        mutable std::atomic<uint32_t> references{1};
        uint8_t extensionLength = 0;  // kLongExtension: the extension is `longExtension`
        uint8_t extensionBit = 0;     // of the extension in an ExtensionSet
        bool isHidden : 1;
        bool isAlias : 1;
        bool isDirectory : 1;
        // Every child's path is this path and the child's component, the components in
        // strictly ascending byte order (as a scan lists them): lookups may bisect.
        bool childrenInOrder : 1;
        FileURL fileURL;
        std::unique_ptr<const Folder> children;  // empty: none
        union {
            std::array<char, kInlineExtension> inlineExtension;
            const std::string* longExtension;  // interned, lives as long as the process
        };

        std::string_view extension() const {
            return extensionLength == kLongExtension ? std::string_view(*longExtension)
                                                     : std::string_view(inlineExtension.data(), extensionLength);
        }
    };

    explicit FileRepresentation(const Node* node) : node_(node) {}
    void filterInto(const Predicate& accept, ExtensionSet among, std::vector<FileRepresentation>& out) const;
    // Whether nodes the search looks for may lie below this one.
    bool mayHoldBelow(ExtensionSet among) const { return node_->children && node_->children->below.intersects(among); }
    std::string_view component() const { return fileURL().lastPathComponent(); }
    static bool childrenFollowPathOrder(const std::string& path, std::span<const FileRepresentation> children);

    const Node* node_;
};

// Sorts nodes by name with a stable sort, as every detector does.
void sortByName(std::vector<FileRepresentation>& reps);
void sortByName(std::vector<const FileRepresentation*>& reps);

}  // namespace nerith

template <>
struct std::hash<nerith::FileRepresentation> {
    size_t operator()(const nerith::FileRepresentation& rep) const noexcept {
        return std::hash<nerith::FileURL>{}(rep.fileURL());
    }
};
