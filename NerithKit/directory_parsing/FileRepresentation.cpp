/*
 * Builds, merges, searches and serializes immutable trees of files and folders. A tree comes from
 * a disk scan or from JSON, and both routes end in the one constructor, which derives the
 * lower-cased extension, the ordering flag and the folder's extension summary. The searches then
 * rely on that derived data to skip subtrees or to bisect children. Nodes are reference counted
 * and never changed once built, so results share untouched subtrees with their input. The node
 * pool and the table of long extensions are shared by the whole process.
 */
#include "NerithKit/directory_parsing/FileRepresentation.h"

#include <algorithm>
#include <string_view>
#include <stdexcept>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include "NerithKit/directory_parsing/FileTreeScan.h"
#include "NerithKit/utils/BlockPool.h"
#include "NerithKit/utils/UnicodeText.h"

namespace nerith {
namespace {

bool isSymbolicLink(const std::string& path) {
    std::string p = path;
    // With a trailing slash, lstat would follow the link and describe its target, so the slash
    // goes first. The size test keeps "/" from becoming an empty path.
    if (p.size() > 1 && p.back() == '/') p.pop_back();
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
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

// A missing key and a value that is not a boolean both count as false, so a bad flag does not make
// decoding fail.
bool optionalFlag(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

// The children are decoded before their parent, because the constructor computes the parent's
// summary and ordering flag from finished children. An exception at any level abandons the whole
// tree.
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
    // The hidden flag is passed as a definite value, so a missing "isHidden" decodes to false even
    // for a name starting with a dot; the constructor derives it only when given nullopt.
    return FileRepresentation(std::move(*fileURL), isDirectory->get<bool>(), optionalFlag(object, "isHidden"),
                              optionalFlag(object, "isAlias"), std::move(nodes));
}

// Long lower-cased extensions, kept once each so that a node holds only a pointer to its own.
const std::string* internedExtension(std::string extension) {
    // The lock is needed because scan threads build nodes concurrently. Nodes keep pointers to the
    // set's elements, which stay put when the set rehashes; erasing an element would leave those
    // pointers dangling.
    static std::mutex mutex;
    static std::unordered_set<std::string> extensions;
    std::lock_guard lock(mutex);
    return &*extensions.insert(std::move(extension)).first;
}

}  // namespace

BlockPool& FileRepresentation::Node::pool() {
    // The pool is deliberately never destroyed, so nodes held by static objects can still be
    // released during process exit.
    static BlockPool* const nodes = new BlockPool(sizeof(Node), alignof(Node));
    return *nodes;
}

// The requested size is ignored because the pool hands out blocks of exactly sizeof(Node); a type
// derived from Node would not fit.
void* FileRepresentation::Node::operator new(size_t) { return pool().allocate(); }

void FileRepresentation::Node::operator delete(void* block) noexcept { pool().release(block); }

// The bytes are hashed as given, so callers must pass lower-cased extensions: "MOV" and "mov" hash
// differently. Two extensions that share a bit only cause extra visits, not missed files.
uint8_t ExtensionSet::bitOf(std::string_view extension) {
    // FNV-1a, spread onto 64 bits by a multiplier chosen so that the extensions the detectors
    // look for, and their usual neighbours on a card, each have a bit of their own.
    constexpr uint64_t kSpread = 0x2b4a6070ebcf4d25;
    uint64_t hash = 0xcbf29ce484222325;
    for (unsigned char c : extension) hash = (hash ^ c) * 0x100000001b3;
    // Shifting 64 bits right by 58 keeps the top six, a value from 0 to 63, which is always a
    // valid shift for the mask in bitsOf.
    return static_cast<uint8_t>((hash * kSpread) >> 58);
}

ExtensionSet::ExtensionSet(std::initializer_list<std::string_view> extensions) {
    for (std::string_view extension : extensions) bits_ |= bitsOf(extension);
}

ExtensionSet::ExtensionSet(std::span<const std::string> extensions) {
    for (const std::string& extension : extensions) bits_ |= bitsOf(extension);
}

std::string FileRepresentation::encode() const { return toJSON(*this).dump(); }

FileRepresentation FileRepresentation::decode(std::string_view json) {
    nlohmann::json parsed = nlohmann::json::parse(json, nullptr, false);
    // Parsing is told not to throw and reports failure as a discarded value, so malformed text
    // raises the same exception type as a wrong structure does in fromJSON.
    if (parsed.is_discarded()) throw std::invalid_argument("malformed JSON");
    return fromJSON(parsed, 0);
}

// The node is held by a unique_ptr until the last line, so an exception on the way frees it. The
// steps depend on their order: the URL is moved in first and then read from the node.
FileRepresentation::FileRepresentation(FileURL fileURL, bool isDirectory, std::optional<bool> isHidden, bool isAlias,
                                       std::vector<FileRepresentation> children) {
    static_assert(sizeof(Node) <= 56, "a node per file: keep it small");
    auto node = std::make_unique<Node>();
    node->fileURL = std::move(fileURL);
    std::string extension = text::lowercased(node->fileURL.pathExtension());
    // "mov" is stored inline with length 3, while a nine-byte extension goes to the shared table
    // and the length becomes the 0xFF marker. The length must be set before extension() is called
    // below, since it selects the active union member.
    if (extension.size() <= Node::kInlineExtension) {
        std::copy(extension.begin(), extension.end(), node->inlineExtension.begin());
        node->extensionLength = static_cast<uint8_t>(extension.size());
    } else {
        node->longExtension = internedExtension(std::move(extension));
        node->extensionLength = Node::kLongExtension;
    }
    node->extensionBit = ExtensionSet::bitOf(node->extension());
    node->isHidden = isHidden.value_or(node->fileURL.lastComponentWithoutExtension().starts_with('.'));
    node->isAlias = isAlias;
    node->isDirectory = isDirectory;
    // This must run before the children are moved into the Folder below.
    node->childrenInOrder = childrenFollowPathOrder(node->fileURL.path(), children);
    if (!children.empty()) {
        // Looking one level down is enough: each child adds its own bit plus the summary it
        // already holds for everything beneath it. A node without children gets no Folder, which
        // mayHoldBelow reads as nothing to find.
        ExtensionSet below;
        for (const FileRepresentation& child : children) {
            below |= ExtensionSet(uint64_t{1} << child.node_->extensionBit);
            if (child.node_->children) below |= child.node_->children->below;
        }
        node->children = std::make_unique<const Folder>(Folder{std::move(children), below});
    }
    node_ = node.release();
}

FileRepresentation::~FileRepresentation() {
    // A moved-from object has a null node. The acquire-release decrement makes other threads' use
    // of the node happen before its deletion, which in turn drops the references to its children.
    if (node_ && node_->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete node_;
}

bool FileRepresentation::childrenFollowPathOrder(const std::string& path,
                                                 std::span<const FileRepresentation> children) {
    if (!path.ends_with('/')) return false;
    std::string_view previous;
    for (const FileRepresentation& child : children) {
        const std::string& childPath = child.fileURL().path();
        const std::string_view component = child.component();
        // Under "/a/", the file "b.mov" must have a path of 3 + 5 = 8 bytes, and the folder "sub"
        // one of 3 + 3 + 1 = 7 with its closing slash.
        const size_t expected = path.size() + component.size() + (child.fileURL().hasDirectoryPath() ? 1 : 0);
        // The pointer comparison requires the component to start exactly where the parent's path
        // ends. The strict comparison with the previous component also rejects duplicates, so a
        // bisecting lookup has at most one candidate.
        if (component.empty() || childPath.size() != expected || component.data() != childPath.data() + path.size() ||
            !childPath.starts_with(path) || (!previous.empty() && !(previous < component))) {
            return false;
        }
        previous = component;
    }
    return true;
}

// The span points into the shared node and is valid only while some copy of that node is alive.
std::span<const FileRepresentation> FileRepresentation::children() const {
    if (!node_->children) return {};
    return node_->children->nodes;
}

FileRepresentation FileRepresentation::wrapFileURL(const FileURL& url) {
    // Only the root needs its own link check, since the scan learns the kind of each entry while
    // listing its folder.
    return scanFileTree(url, isSymbolicLink(url.path()));
}

// Nodes from different folders with the same name are equivalent here yet unequal under ==, so
// this order must not serve as identity in a sorted container.
bool operator<(const FileRepresentation& a, const FileRepresentation& b) {
    return text::compareNFC(a.name(), b.name()) < 0;
}

namespace {

const FileRepresentation& nodeOf(const FileRepresentation& rep) { return rep; }
const FileRepresentation& nodeOf(const FileRepresentation* rep) { return *rep; }

// Names that are all ASCII compare as plain bytes (the same order), and a list that is
// already in order, as a folder's listing of frames mostly is, is only checked.
template <typename Item>
void stableSortByName(std::vector<Item>& items) {
    const bool ascii = std::all_of(items.begin(), items.end(),
                                   [](const Item& item) { return text::isASCII(nodeOf(item).name()); });
    if (ascii) {
        const auto byBytes = [](const Item& a, const Item& b) { return nodeOf(a).name() < nodeOf(b).name(); };
        // Names exclude the extension, so ties are common, as with "A001.mov" and "A001.xml"; the
        // stable sort leaves such nodes in their incoming order.
        if (!std::is_sorted(items.begin(), items.end(), byBytes)) std::stable_sort(items.begin(), items.end(), byBytes);
    } else {
        std::stable_sort(items.begin(), items.end(),
                         [](const Item& a, const Item& b) { return nodeOf(a) < nodeOf(b); });
    }
}

}  // namespace

void sortByName(std::vector<FileRepresentation>& reps) { stableSortByName(reps); }

void sortByName(std::vector<const FileRepresentation*>& reps) { stableSortByName(reps); }

std::optional<FileRepresentation> FileRepresentation::parentRep() const {
    FileURL folder = fileURL().deletingLastPathComponent();
    // A URL that is its own parent has nothing above it.
    if (folder.standardized() == fileURL().standardized()) return std::nullopt;
    if (folder.path() == "/") return std::nullopt;
    return FileRepresentation(std::move(folder), true, std::nullopt, false, {*this});
}

std::vector<FileRepresentation> FileRepresentation::union_(std::span<const FileRepresentation> reps) {
    // Distinct URLs in order of first appearance, each with the children of all its matches.
    std::unordered_map<FileURL, size_t> index;
    // Merging A{x}, B, A{y} gives A{x, y}, B. The index stores positions because the vector of
    // merges may reallocate; `first` points into the caller's span, which outlives the loop.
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
        // The directory flag comes from the first match, while hidden is derived anew from the
        // name and alias is cleared, even for a node that had no duplicate. The recursion ends
        // where there are no children.
        result.emplace_back(merge.first->fileURL(), merge.first->isDirectory(), std::nullopt, false,
                            union_(merge.children));
    }
    return result;
}

std::optional<FileRepresentation> FileRepresentation::unionWith(const FileRepresentation& other) const {
    // URLs are compared in standardized form here, whereas union_ matches them as they stand. The
    // result keeps this node's URL, and its children come before the other's.
    if (fileURL().standardized() != other.fileURL().standardized()) return std::nullopt;
    std::vector<FileRepresentation> all(children().begin(), children().end());
    all.insert(all.end(), other.children().begin(), other.children().end());
    return FileRepresentation(fileURL(), isDirectory(), std::nullopt, false, union_(all));
}

std::vector<FileRepresentation> FileRepresentation::filter(const Predicate& accept, ExtensionSet among) const {
    std::vector<FileRepresentation> result;
    filterInto(accept, among, result);
    return result;
}

void FileRepresentation::filterInto(const Predicate& accept, ExtensionSet among,
                                    std::vector<FileRepresentation>& out) const {
    // Unlistable and deliberately unscanned folders are leaves with isDirectory false, so the
    // predicate sees them as files. Real folders are not offered to it.
    if (!isDirectory()) {
        if (accept(*this)) out.push_back(*this);
        return;
    }
    if (!mayHoldBelow(among)) return;
    std::vector<FileRepresentation> kept;
    for (const FileRepresentation& child : children()) child.filterInto(accept, among, kept);
    if (kept.empty()) return;
    // A folder that lost nothing, and whose flags are those a rebuilt folder derives, is
    // kept as it is: wide folders of accepted files cost no new node.
    const bool unchanged = !isAlias() && isHidden() == name().starts_with('.') &&
                           std::equal(kept.begin(), kept.end(), children().begin(), children().end(),
                                      [](const FileRepresentation& a, const FileRepresentation& b) {
                                          // Node pointers are compared because == looks only at
                                          // the URL and would take a pruned child folder for the
                                          // original.
                                          return a.node_ == b.node_;
                                      });
    if (unchanged) {
        out.push_back(*this);
    } else {
        out.emplace_back(fileURL(), true, std::nullopt, false, std::move(kept));
    }
}

std::vector<FileRepresentation> FileRepresentation::flatFilter(const Predicate& accept, ExtensionSet among) const {
    std::vector<FileRepresentation> found;
    struct Walker {
        const Predicate& accept;
        ExtensionSet among;
        std::vector<FileRepresentation>& found;
        void operator()(const FileRepresentation& node) const {
            // The summary only decides whether to descend; this node is tested either way. A
            // predicate that accepts folders needs their extensions in `among` too, or nested ones
            // may be skipped.
            if (node.mayHoldBelow(among)) {
                for (const FileRepresentation& child : node.children()) (*this)(child);
            }
            if (accept(node)) found.push_back(node);
        }
    };
    Walker{accept, among, found}(*this);
    return found;
}

bool FileRepresentation::contains(const Predicate& accept, ExtensionSet among) const {
    if (!isDirectory()) return accept(*this);
    if (!mayHoldBelow(among)) return false;
    for (const FileRepresentation& child : children()) {
        if (child.contains(accept, among)) return true;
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
        const std::span<const FileRepresentation> children = node.children();
        if (node.node_->childrenInOrder) {
            // Only the child named by the wanted path's next component can answer.
            std::string_view next = std::string_view(wanted).substr(path.size());
            // For "/card/DCIM/a.mov" at "/card/", the remainder is "DCIM/a.mov" and the component
            // "DCIM". Without a further slash, find returns npos and the whole remainder is used.
            next = next.substr(0, next.find('/'));
            const auto it = std::lower_bound(children.begin(), children.end(), next,
                                             [](const FileRepresentation& child, std::string_view component) {
                                                 return child.component() < component;
                                             });
            return it != children.end() && it->component() == next ? self(self, *it) : nullptr;
        }
        // Merged or decoded trees may hold children out of order, so each is tried in turn and the
        // first match wins.
        for (const FileRepresentation& child : children) {
            if (const FileRepresentation* found = self(self, child)) return found;
        }
        return nullptr;
    };
    if (const FileRepresentation* found = search(search, *this)) return *found;
    return std::nullopt;
}

}  // namespace nerith
