/*
 * Stores metadata entries grouped by common key and reads their values as text, dates or
 * conflicting choices. An entry's key goes through a shared lookup table to a lower-cased common
 * key, and collections are stored, searched and watched under that result. Changes are made under
 * the store's mutex, and delegates are told once it is released. Readers of the store get copies,
 * so they hold no pointers into it. The lookup table has its own mutex, which may be taken while
 * the store's is held, so code holding the table's mutex must not call into a store.
 */
#include "platform/qkvk/QKMetadataContainer.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <utility>

#include "NerithKit/metadata_parsing/MetadataLookupHelper.h"

namespace qkvk {

namespace {

std::string lowered(std::string_view text);

// The lookup table and its common keys, lower-cased.
struct LookupTable {
    std::shared_ptr<const nerith::MetadataLookupHelper> helper;
    std::vector<std::string> commonKeys;
};

std::mutex lookupMutex;
// The slot is built on first use, so it does not depend on the order in which files are
// initialised. Hold lookupMutex while using the reference.
std::shared_ptr<const LookupTable>& lookupSlot() {
    static std::shared_ptr<const LookupTable> table;
    return table;
}

// Needs a non-null helper, which is moved into the table only after its keys have been read.
std::shared_ptr<const LookupTable> makeLookupTable(std::shared_ptr<const nerith::MetadataLookupHelper> helper) {
    auto table = std::make_shared<LookupTable>();
    for (const std::string& key : helper->allCommonKeys()) table->commonKeys.push_back(lowered(key));
    table->helper = std::move(helper);
    return table;
}

// Loads the bundled table on first use and again after a reset. The returned pointer shares
// ownership, so a caller's table stays alive if another thread replaces the slot meanwhile.
std::shared_ptr<const LookupTable> lookupTable() {
    std::lock_guard lock(lookupMutex);
    auto& table = lookupSlot();
    if (!table)
        table = makeLookupTable(
            std::make_shared<nerith::MetadataLookupHelper>(nerith::MetadataLookupHelper::bundledResource()));
    return table;
}

std::shared_ptr<const nerith::MetadataLookupHelper> lookupHelper() { return lookupTable()->helper; }

// Only the bytes A to Z change, so the result does not depend on the locale and UTF-8 sequences
// pass through intact.
std::string lowered(std::string_view text) {
    std::string result(text);
    for (char& c : result)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return result;
}

bool sameText(std::string_view a, std::string_view b) { return lowered(a) == lowered(b); }

// Reads exactly `digits` decimal digits at `pos`.
bool readNumber(std::string_view text, size_t& pos, size_t digits, int& value) {
    if (pos + digits > text.size()) return false;
    const auto [end, ec] = std::from_chars(text.data() + pos, text.data() + pos + digits, value);
    // Parsing may stop early: for two digits, "5-" ends after one character and is rejected here.
    // The position moves only on success.
    if (ec != std::errc() || end != text.data() + pos + digits) return false;
    pos += digits;
    return true;
}

// Consumes one character if it is among the allowed ones, so "T " accepts either a T or a space,
// not both in a row.
bool expect(std::string_view text, size_t& pos, std::string_view allowed) {
    if (pos >= text.size() || allowed.find(text[pos]) == std::string_view::npos) return false;
    ++pos;
    return true;
}

// A common key as callers name it: a known common key as it stands, else the common key of
// the text taken as an entry key.
std::string normalizedCommonKey(std::string_view name) {
    const auto table = lookupTable();
    const std::vector<std::string>& known = table->commonKeys;
    std::string lower = lowered(name);
    // Known common keys are tested first, because looking one up as an entry key could map it to a
    // different common key.
    if (std::find(known.begin(), known.end(), lower) != known.end()) return lower;
    return commonKeyForKey(name);
}

}  // namespace

void useMetadataLookupTable(std::shared_ptr<const nerith::MetadataLookupHelper> helper) {
    std::lock_guard lock(lookupMutex);
    // An empty slot makes the next lookup load the bundled table. Stores already filled keep the
    // common keys worked out with the earlier table; nothing regroups them.
    lookupSlot() = helper ? makeLookupTable(std::move(helper)) : nullptr;
}

std::string commonKeyForKey(std::string_view key) {
    if (auto common = lookupHelper()->commonKey(key)) return lowered(*common);
    return lowered(key);
}

std::string QKMetadataItem::valueAsString() const {
    struct Visitor {
        std::string operator()(std::monostate) const { return {}; }
        std::string operator()(const std::string& text) const { return text; }
        std::string operator()(int64_t number) const { return std::to_string(number); }
        std::string operator()(double number) const {
            // Without a format, to_chars writes the shortest text that reads back as the same
            // double, so 0.1 gives "0.1". The longest such text has 24 characters and fits.
            char text[32];
            const auto [end, ec] = std::to_chars(text, text + sizeof text, number);
            return ec == std::errc() ? std::string(text, end) : std::string();
        }
        std::string operator()(const QKVKTimeCodeDescription& timecode) const { return timecode.timecodeString(); }
        std::string operator()(const std::vector<uint8_t>& bytes) const {
            std::string text;
            // Two digits and the terminating null that snprintf writes.
            char hex[3];
            for (uint8_t byte : bytes) {
                std::snprintf(hex, sizeof hex, "%02x", byte);
                text += hex;
            }
            return text;
        }
    };
    return std::visit(Visitor{}, value_);
}

bool QKMetadataItem::isEmpty() const {
    if (std::holds_alternative<std::monostate>(value_)) return true;
    // A number counts as a value even when it is 0; the remaining types are judged by their text.
    if (std::holds_alternative<int64_t>(value_) || std::holds_alternative<double>(value_)) return false;
    return valueAsString().empty();
}

bool QKMetadataItem::isDateTimeType() const {
    const auto type = lookupHelper()->type(key_);
    return type && *type == "date" && dateValue().has_value();
}

// Parses from left to right with one shared position, stopping at the first mismatch. A text
// without an offset is taken as UTC.
std::optional<nerith::NRTDate> QKMetadataItem::dateValue() const {
    const auto* text = std::get_if<std::string>(&value_);
    if (!text) return std::nullopt;
    const std::string_view s = *text;
    size_t pos = 0;
    int year, month, day, hour, minute, second;
    if (!readNumber(s, pos, 4, year) || !expect(s, pos, "-") || !readNumber(s, pos, 2, month) || !expect(s, pos, "-") ||
        !readNumber(s, pos, 2, day) || !expect(s, pos, "T ") || !readNumber(s, pos, 2, hour) || !expect(s, pos, ":") ||
        !readNumber(s, pos, 2, minute) || !expect(s, pos, ":") || !readNumber(s, pos, 2, second))
        return std::nullopt;
    double fraction = 0;
    if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
        double scale = 0.1;
        ++pos;
        // Each digit weighs a tenth of the one before: ".25" adds 2 * 0.1 and 5 * 0.01.
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            fraction += (s[pos++] - '0') * scale;
            scale /= 10;
        }
    }
    int offsetSeconds = 0;
    if (pos < s.size()) {
        if (s[pos] == 'Z') {
            ++pos;
        } else if (s[pos] == '+' || s[pos] == '-') {
            // The minutes and their colon are optional: "+02", "+0200" and "+02:00" all give 7200
            // seconds.
            const int sign = s[pos++] == '-' ? -1 : 1;
            int hours, minutes = 0;
            if (!readNumber(s, pos, 2, hours)) return std::nullopt;
            if (pos < s.size() && s[pos] == ':') ++pos;
            if (pos < s.size() && !readNumber(s, pos, 2, minutes)) return std::nullopt;
            offsetSeconds = sign * (hours * 3600 + minutes * 60);
        }
    }
    // Leftover characters make the whole text invalid rather than being ignored.
    if (pos != s.size()) return std::nullopt;
    using namespace std::chrono;
    const year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                              std::chrono::day(static_cast<unsigned>(day))};
    // The calendar check refuses days such as 30 February. Second 60 is let through for leap
    // seconds and counts as the first second of the next minute.
    if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    const auto days = sys_days(date).time_since_epoch().count();
    // Local time minus its offset gives UTC: "2024-05-01 10:20:30+02:00" is day 19844, so
    // 1714521600 + 37230 - 7200 = 1714551630.
    const double unixSeconds =
        static_cast<double>(days) * 86400.0 + hour * 3600 + minute * 60 + second + fraction - offsetSeconds;
    return nerith::NRTDate::fromUnixSeconds(unixSeconds);
}

// The pointer leads into metadataItems and is invalid once that vector changes.
const QKMetadataItem* QKMetadataCollectionItem::bestItem() const {
    for (const QKMetadataItem& item : metadataItems)
        if (!item.isEmpty()) return &item;
    return metadataItems.empty() ? nullptr : &metadataItems.front();
}

QKMetadataValue QKMetadataCollectionItem::metadataValue() const {
    // If several entries carry the chosen key, the first one wins, even when it is empty.
    if (isConflictResolved())
        for (const QKMetadataItem& item : metadataItems)
            if (item.key() == *overrideKey) return item.metadataValue();
    const QKMetadataItem* best = bestItem();
    return best ? best->metadataValue() : QKMetadataValue{};
}

// Values are compared as text, so the number 5 and the text "5" agree. Comparing with the first
// non-empty entry is enough, since entries that all match it also match each other.
bool QKMetadataCollectionItem::isConflicted() const {
    const QKMetadataItem* first = nullptr;
    for (const QKMetadataItem& item : metadataItems) {
        if (item.isEmpty()) continue;
        if (!first)
            first = &item;
        else if (item.valueAsString() != first->valueAsString())
            return true;
    }
    return false;
}

// The override is compared exactly, including case, with the entries' own keys and not with the
// common key. An override that matches no entry leaves the conflict unresolved.
bool QKMetadataCollectionItem::isConflictResolved() const {
    if (!overrideKey) return false;
    return std::any_of(metadataItems.begin(), metadataItems.end(),
                       [&](const QKMetadataItem& item) { return item.key() == *overrideKey; });
}

namespace {

class QKMetadataStore final : public QKMetadataContainer {
public:
    QKMetadataStore() = default;

    std::optional<QKMetadataItem> getBestValueForCommonKey(std::string_view commonKey,
                                                           std::optional<std::string_view> keySpace) const override {
        std::lock_guard lock(mutex_);
        const QKMetadataCollectionItem* collection = find(commonKey);
        if (!collection) return std::nullopt;
        if (!keySpace) {
            if (const QKMetadataItem* best = collection->bestItem()) return *best;
            return std::nullopt;
        }
        // The first empty entry of the key space is kept in reserve and returned only if no entry
        // there has a value.
        const QKMetadataItem* fallback = nullptr;
        for (const QKMetadataItem& item : collection->metadataItems) {
            // An entry without a key space never matches a requested one.
            if (!item.keySpace() || !sameText(*item.keySpace(), *keySpace)) continue;
            if (!item.isEmpty()) return item;
            if (!fallback) fallback = &item;
        }
        if (fallback) return *fallback;
        return std::nullopt;
    }

    std::optional<QKMetadataCollectionItem> getCollectionForCommonKey(std::string_view commonKey) const override {
        std::lock_guard lock(mutex_);
        const QKMetadataCollectionItem* collection = find(commonKey);
        if (!collection) return std::nullopt;
        return *collection;
    }

    std::vector<QKMetadataCollectionItem> displayCollections() const override {
        std::lock_guard lock(mutex_);
        std::vector<QKMetadataCollectionItem> shown;
        for (const QKMetadataCollectionItem& collection : collections_)
            if (!lookupHelper()->isHiddenKey(collection.commonKey)) shown.push_back(collection);
        return shown;
    }

    void clearCommonKey(std::string_view commonKey) override {
        const std::string common = normalizedCommonKey(commonKey);
        bool changed = false;
        {
            std::lock_guard lock(mutex_);
            const auto before = collections_.size();
            std::erase_if(collections_, [&](const QKMetadataCollectionItem& c) { return c.commonKey == common; });
            changed = collections_.size() != before;
        }
        // Clearing a key that has no collection tells nobody.
        if (changed) notify(common);
    }

    void addValue(QKMetadataItem item) override {
        // Worked out before the item is moved away. An item's key is always treated as an entry
        // key here, without the check for known common keys that lookups make.
        const std::string common = commonKeyForKey(item.key());
        {
            std::lock_guard lock(mutex_);
            QKMetadataCollectionItem* collection = findMutable(common);
            if (!collection) {
                collections_.push_back({common, {}, std::nullopt});
                // Taken after push_back, which may move the collections to new storage.
                collection = &collections_.back();
            }
            // Equal entries are not merged; duplicates stay side by side in the order added.
            collection->metadataItems.push_back(std::move(item));
        }
        notify(common);
    }

    void removeEmptyEntries() override {
        std::vector<std::string> changed;
        {
            std::lock_guard lock(mutex_);
            for (QKMetadataCollectionItem& collection : collections_) {
                const auto removed =
                    std::erase_if(collection.metadataItems, [](const QKMetadataItem& i) { return i.isEmpty(); });
                // The name is noted before collections left without entries are erased below, so
                // their watchers are told as well.
                if (removed > 0) changed.push_back(collection.commonKey);
            }
            std::erase_if(collections_, [](const QKMetadataCollectionItem& c) { return c.metadataItems.empty(); });
        }
        for (const std::string& common : changed) notify(common);
    }

    std::shared_ptr<QKMetadataContainer> copy() const override {
        auto copied = std::make_shared<QKMetadataStore>();
        // Only the source needs locking, as no other thread can reach the new store yet.
        std::lock_guard lock(mutex_);
        copied->collections_ = collections_;
        return copied;
    }

    void registerDelegate(QKMetadataContainerDelegate* delegate, std::vector<std::string> watchedKeys) override {
        if (!delegate) return;
        // Normalised once here because notify compares the strings exactly. A delegate with an
        // empty list is never called.
        for (std::string& key : watchedKeys) key = normalizedCommonKey(key);
        std::lock_guard lock(mutex_);
        delegates_.push_back({delegate, std::move(watchedKeys)});
    }

    void unregisterDelegate(QKMetadataContainerDelegate* delegate) override {
        std::lock_guard lock(mutex_);
        // Removes every registration of the delegate, whatever keys each one watches.
        std::erase_if(delegates_, [&](const Registration& r) { return r.delegate == delegate; });
    }

private:
    struct Registration {
        QKMetadataContainerDelegate* delegate;
        std::vector<std::string> watchedKeys;
    };

    // Call with mutex_ held, and use the pointer only while it stays held. The name is normalised
    // here, whereas findMutable expects a finished common key.
    const QKMetadataCollectionItem* find(std::string_view commonKey) const {
        const std::string common = normalizedCommonKey(commonKey);
        for (const QKMetadataCollectionItem& collection : collections_)
            if (collection.commonKey == common) return &collection;
        return nullptr;
    }
    QKMetadataCollectionItem* findMutable(const std::string& common) {
        for (QKMetadataCollectionItem& collection : collections_)
            if (collection.commonKey == common) return &collection;
        return nullptr;
    }

    // Must be called without mutex_ held, since the mutex is not recursive. The delegates are
    // collected first and called after unlocking, so they may use the container. Each matching
    // registration causes one call, so a delegate registered twice for a key is called twice.
    void notify(const std::string& common) {
        std::vector<QKMetadataContainerDelegate*> watching;
        {
            std::lock_guard lock(mutex_);
            for (const Registration& r : delegates_)
                if (std::find(r.watchedKeys.begin(), r.watchedKeys.end(), common) != r.watchedKeys.end())
                    watching.push_back(r.delegate);
        }
        for (QKMetadataContainerDelegate* delegate : watching) delegate->containerHasMutatedKey(*this, common);
    }

    // Guards both vectors below; mutable so that const readers can lock it.
    mutable std::mutex mutex_;
    std::vector<QKMetadataCollectionItem> collections_;
    std::vector<Registration> delegates_;
};

}  // namespace

std::shared_ptr<QKMetadataContainer> makeMetadataContainer() { return std::make_shared<QKMetadataStore>(); }

}  // namespace qkvk
