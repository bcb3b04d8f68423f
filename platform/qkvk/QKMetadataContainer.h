#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "NerithKit/metadata_parsing/MetadataLookupHelper.h"
#include "NerithKit/metadata_parsing/NRTDate.h"
#include "platform/qkvk/QKVKTimeCodeDescription.h"

namespace qkvk {

// An entry's value: nothing, a text, a number, a timecode or a block of bytes.
using QKMetadataValue =
    std::variant<std::monostate, std::string, int64_t, double, QKVKTimeCodeDescription, std::vector<uint8_t>>;

// One metadata entry: a key in a key space ("format", "stream", "file", "private", ...).
class QKMetadataItem {
public:
    QKMetadataItem(std::string key, std::optional<std::string> keySpace, QKMetadataValue value)
        : key_(std::move(key)), keySpace_(std::move(keySpace)), value_(std::move(value)) {}

    const std::string& key() const { return key_; }
    void setKey(std::string key) { key_ = std::move(key); }
    const std::optional<std::string>& keySpace() const { return keySpace_; }
    void setKeySpace(std::optional<std::string> keySpace) { keySpace_ = std::move(keySpace); }
    const QKMetadataValue& metadataValue() const { return value_; }
    void setMetadataValue(QKMetadataValue value) { value_ = std::move(value); }

    // The text of the value: the text itself, a decimal number, a timecode's text, the bytes
    // in hexadecimal; "" for nothing.
    std::string valueAsString() const;
    // Nothing, or an empty text, number of bytes or timecode text.
    bool isEmpty() const;
    bool isData() const { return std::holds_alternative<std::vector<uint8_t>>(value_); }
    // A text that is an ISO 8601 date and time, under a key the lookup table types as a date.
    bool isDateTimeType() const;
    // The date of an ISO 8601 text ("2024-05-01T10:20:30.5Z", "2024-05-01 10:20:30+02:00").
    std::optional<nerith::NRTDate> dateValue() const;

    friend bool operator==(const QKMetadataItem&, const QKMetadataItem&) = default;

private:
    std::string key_;
    std::optional<std::string> keySpace_;
    QKMetadataValue value_;
};

// A text entry.
struct QKMetadataItemString : QKMetadataItem {
    QKMetadataItemString(std::string key, std::optional<std::string> keySpace, std::string text)
        : QKMetadataItem(std::move(key), std::move(keySpace), std::move(text)) {}
};

// The entries that share one common key (the lookup table's common key of their key, else
// the key itself, compared without regard to ASCII case), in the order they were added.
struct QKMetadataCollectionItem {
    std::string commonKey;
    std::vector<QKMetadataItem> metadataItems;
    // The key of the entry a user chose among conflicting values.
    std::optional<std::string> overrideKey;

    // The first entry that is not empty, else the first entry; empty without entries.
    const QKMetadataItem* bestItem() const;
    // The value of the chosen entry when the conflict is resolved, else of the best entry.
    QKMetadataValue metadataValue() const;
    // The entries that are not empty show more than one text.
    bool isConflicted() const;
    // An override names an entry of the collection.
    bool isConflictResolved() const;
    bool inConflict() const { return isConflicted() && !isConflictResolved(); }
};

class QKMetadataContainer;

class QKMetadataContainerDelegate {
public:
    virtual ~QKMetadataContainerDelegate() = default;
    // The collection of a watched common key gained, lost or changed entries.
    virtual void containerHasMutatedKey(QKMetadataContainer& container, const std::string& commonKey) = 0;
};

// The metadata store of a movie. Common keys and key spaces compare without regard to ASCII
// case. Delegates are called on the mutating thread, after the change, outside any lock.
class QKMetadataContainer {
public:
    virtual ~QKMetadataContainer() = default;

    // The best entry of the common key, among those of the key space when one is given.
    virtual std::optional<QKMetadataItem> getBestValueForCommonKey(
        std::string_view commonKey, std::optional<std::string_view> keySpace = std::nullopt) const = 0;
    virtual std::optional<QKMetadataCollectionItem> getCollectionForCommonKey(std::string_view commonKey) const = 0;
    // The collections that are shown to users (the lookup table's hidden keys left out), in the
    // order their first entries were added.
    virtual std::vector<QKMetadataCollectionItem> displayCollections() const = 0;
    virtual void clearCommonKey(std::string_view commonKey) = 0;
    virtual void addValue(QKMetadataItem item) = 0;
    virtual void removeEmptyEntries() = 0;
    // An independent copy with the same entries and no delegates.
    virtual std::shared_ptr<QKMetadataContainer> copy() const = 0;

    // The delegate must unregister before it goes away.
    virtual void registerDelegate(QKMetadataContainerDelegate* delegate, std::vector<std::string> watchedKeys) = 0;
    virtual void unregisterDelegate(QKMetadataContainerDelegate* delegate) = 0;
};

// A new, empty in-memory container.
std::shared_ptr<QKMetadataContainer> makeMetadataContainer();

// The lookup table that groups keys into common keys and hides technical ones; the module's
// bundled table unless another is set (an empty pointer goes back to the bundled one).
void useMetadataLookupTable(std::shared_ptr<const nerith::MetadataLookupHelper> helper);

// The common key of an entry key: the lookup table's, else the key, lower-cased.
std::string commonKeyForKey(std::string_view key);

}  // namespace qkvk
