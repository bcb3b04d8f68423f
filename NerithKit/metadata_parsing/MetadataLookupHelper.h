#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "NerithKit/utils/FileURL.h"

namespace nerith {

// The table of known metadata keys, loaded from the JSON resource "trimora.metadatalookup".
// Queries lower-case their argument and compare it with the lower-cased table; the first
// matching row answers a single-value query. List queries give each value once, in the
// order of first appearance.
class MetadataLookupHelper {
public:
    // A new helper that loads the table from the module's resource bundle.
    static std::shared_ptr<MetadataLookupHelper> shared();

    // Loads the table from the given resource file. A missing or unreadable resource prints
    // "Error loading metadatalookup JSON", a malformed one "Error decoding metadatalookup
    // JSON: " and the error; either way the table is empty. Anything but a regular file of at
    // most maxTableBytes is unreadable.
    explicit MetadataLookupHelper(const std::optional<FileURL>& resource);
    static constexpr size_t maxTableBytes = 16 << 20;

    // The resource inside the module's bundle; empty when the bundle cannot be found.
    static std::optional<FileURL> bundledResource();

    std::optional<std::string> commonKey(std::string_view key) const;
    std::optional<std::string> category(std::string_view commonKey) const;
    std::vector<std::string> allCategories() const;
    std::vector<std::string> commonKeys(std::string_view category) const;
    std::vector<std::string> allCommonKeys() const;
    std::vector<std::string> keyspaces(std::string_view commonKey) const;
    // The keys of the rows with this common key in this key space; read-only rows only when
    // includingReadOnly is set.
    std::vector<std::string> keys(std::string_view commonKey, std::string_view keyspace, bool includingReadOnly) const;
    std::optional<std::string> displayString(std::string_view key) const;
    // The hidden flag of the first row whose common key is the argument; false when none.
    bool isHiddenKey(std::string_view commonKey) const;
    std::optional<std::string> type(std::string_view key) const;

private:
    struct Row {
        std::optional<std::string> displayString;
        std::optional<std::string> commonKey;
        std::optional<std::string> category;
        std::string key;
        std::string keyspace;
        bool readOnly = false;
        std::string type;
        bool hidden = false;
    };

    const Row* firstRowWithKey(std::string_view key) const;
    const Row* firstRowWithCommonKey(std::string_view commonKey) const;

    std::vector<Row> lookupData_;
};

}  // namespace nerith
