/*
 * Loads a table of metadata keys from JSON once, in the constructor, and answers lookups from
 * memory by walking the rows in file order. Loading reads the bytes, parses them, checks and
 * lower-cases the rows into a local list and moves that list into lookupData_ as its last step.
 * The queries are const and read nothing but that table, so a failed load makes them answer as if
 * no row matched. Single-value queries go through firstRowWithKey or firstRowWithCommonKey; list
 * queries collect their results through addOnce.
 */
#include "NerithKit/metadata_parsing/MetadataLookupHelper.h"

#include <algorithm>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "NerithKit/utils/LineSink.h"
#include "NerithKit/utils/OutsideFile.h"
#include "NerithKit/utils/ResourceBundle.h"
#include "NerithKit/utils/UnicodeText.h"

namespace nerith {
namespace {

constexpr std::string_view kResourceName = "trimora.metadatalookup";

// Thrown by the row checks below and caught in the constructor, so it does not reach callers of
// the class.
struct DecodingError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The result refers into row, so the parsed document must outlive it. The index, counted from 0,
// serves just the error message.
const nlohmann::json& requiredMember(const nlohmann::json& row, const char* name, size_t index) {
    const auto member = row.find(name);
    if (member == row.end())
        throw DecodingError("row " + std::to_string(index) + ": member \"" + name + "\" is missing");
    return *member;
}

// Nothing is converted: a number 5 is an error, not "5". A null is present but is not a string, so
// it fails here, while optionalString accepts it.
std::string requiredString(const nlohmann::json& row, const char* name, size_t index) {
    const nlohmann::json& member = requiredMember(row, name, index);
    if (!member.is_string())
        throw DecodingError("row " + std::to_string(index) + ": member \"" + name + "\" is not a string");
    return member.get<std::string>();
}

// Strict in the same way: 0, 1 and "true" are errors.
bool requiredBool(const nlohmann::json& row, const char* name, size_t index) {
    const nlohmann::json& member = requiredMember(row, name, index);
    if (!member.is_boolean())
        throw DecodingError("row " + std::to_string(index) + ": member \"" + name + "\" is not a boolean");
    return member.get<bool>();
}

// Missing and null are both absent.
std::optional<std::string> optionalString(const nlohmann::json& row, const char* name, size_t index) {
    const auto member = row.find(name);
    // The end test comes first because the end iterator must not be dereferenced.
    if (member == row.end() || member->is_null()) return std::nullopt;
    // A wrong type is an error rather than an absent value, and it costs the whole table, not just
    // this row.
    if (!member->is_string())
        throw DecodingError("row " + std::to_string(index) + ": member \"" + name + "\" is not a string");
    return member->get<std::string>();
}

std::optional<std::string> lowercased(std::optional<std::string> s) {
    if (s) return text::lowercased(*s);
    return s;
}

// Searches the list linearly and appends at the end, which keeps first-appearance order: a, b, a
// gives a, b.
void addOnce(std::vector<std::string>& list, const std::string& value) {
    if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

}  // namespace

std::shared_ptr<MetadataLookupHelper> MetadataLookupHelper::shared() {
    return std::make_shared<MetadataLookupHelper>(bundledResource());
}

std::optional<FileURL> MetadataLookupHelper::bundledResource() {
    const std::optional<FileURL>& bundle = moduleResourceBundle();
    if (!bundle) return std::nullopt;
    return bundle->appendingPathComponent(kResourceName, false);
}

MetadataLookupHelper::MetadataLookupHelper(const std::optional<FileURL>& resource) {
    // A missing resource and a failed read both become an empty optional, so one branch handles
    // them.
    const std::optional<std::string> bytes =
        resource ? readOutsideFile(*resource, maxTableBytes).optionalBytes() : std::nullopt;
    if (!bytes) {
        printLine("Error loading metadatalookup JSON");
        return;
    }
    // Filled apart from lookupData_, so an error in a late row leaves the table empty instead of
    // partly loaded.
    std::vector<Row> rows;
    try {
        const nlohmann::json document = nlohmann::json::parse(*bytes);
        // A document such as {} parses without error, but the indexing below needs an array.
        if (!document.is_array()) throw DecodingError("the table is not an array");
        rows.reserve(document.size());
        for (size_t index = 0; index < document.size(); ++index) {
            const nlohmann::json& row = document[index];
            if (!row.is_object()) throw DecodingError("row " + std::to_string(index) + " is not an object");
            // Text that queries compare is lower-cased here, once, so they can use plain equality.
            // displayString is only returned, so it keeps its case. The members are evaluated in
            // this order, so the message names the first bad one.
            rows.push_back(Row{
                .displayString = optionalString(row, "displayString", index),
                .commonKey = lowercased(optionalString(row, "commonKey", index)),
                .category = lowercased(optionalString(row, "category", index)),
                .key = text::lowercased(requiredString(row, "key", index)),
                .keyspace = text::lowercased(requiredString(row, "keyspace", index)),
                .readOnly = requiredBool(row, "readOnly", index),
                .type = text::lowercased(requiredString(row, "type", index)),
                .hidden = requiredBool(row, "hidden", index),
            });
        }
    } catch (const std::exception& error) {  // DecodingError and nlohmann's parse errors
        // The exception ends here, so construction still succeeds and the caller gets a usable
        // helper without rows.
        printLine(std::string("Error decoding metadatalookup JSON: ") + error.what());
        return;
    }
    lookupData_ = std::move(rows);
}

// The pointer refers into lookupData_ and is valid as long as the helper is. With duplicate keys
// the earliest row wins.
const MetadataLookupHelper::Row* MetadataLookupHelper::firstRowWithKey(std::string_view key) const {
    const std::string wanted = text::lowercased(key);
    for (const Row& row : lookupData_)
        if (row.key == wanted) return &row;
    return nullptr;
}

const MetadataLookupHelper::Row* MetadataLookupHelper::firstRowWithCommonKey(std::string_view commonKey) const {
    const std::string wanted = text::lowercased(commonKey);
    // An absent commonKey equals no string, not even an empty one, so such rows are passed over.
    for (const Row& row : lookupData_)
        if (row.commonKey == wanted) return &row;
    return nullptr;
}

// Empty both for an unknown key and for a row that has no common key; callers cannot tell the two
// apart.
std::optional<std::string> MetadataLookupHelper::commonKey(std::string_view key) const {
    const Row* row = firstRowWithKey(key);
    return row ? row->commonKey : std::nullopt;
}

// Just the first matching row counts: if it has no category the result is empty, even when a later
// row with the same common key has one.
std::optional<std::string> MetadataLookupHelper::category(std::string_view commonKey) const {
    const Row* row = firstRowWithCommonKey(commonKey);
    return row ? row->category : std::nullopt;
}

std::vector<std::string> MetadataLookupHelper::allCategories() const {
    std::vector<std::string> result;
    for (const Row& row : lookupData_)
        if (row.category) addOnce(result, *row.category);
    return result;
}

std::vector<std::string> MetadataLookupHelper::commonKeys(std::string_view category) const {
    const std::string wanted = text::lowercased(category);
    std::vector<std::string> result;
    // Rows without a common key are tested for here, since the optional is dereferenced.
    for (const Row& row : lookupData_)
        if (row.category == wanted && row.commonKey) addOnce(result, *row.commonKey);
    return result;
}

std::vector<std::string> MetadataLookupHelper::allCommonKeys() const {
    std::vector<std::string> result;
    for (const Row& row : lookupData_)
        if (row.commonKey) addOnce(result, *row.commonKey);
    return result;
}

std::vector<std::string> MetadataLookupHelper::keyspaces(std::string_view commonKey) const {
    const std::string wanted = text::lowercased(commonKey);
    std::vector<std::string> result;
    // The key space is a required member, so it needs no presence test.
    for (const Row& row : lookupData_)
        if (row.commonKey == wanted) addOnce(result, row.keyspace);
    return result;
}

std::vector<std::string> MetadataLookupHelper::keys(std::string_view commonKey, std::string_view keyspace,
                                                    bool includingReadOnly) const {
    const std::string wantedCommonKey = text::lowercased(commonKey);
    const std::string wantedKeyspace = text::lowercased(keyspace);
    std::vector<std::string> result;
    for (const Row& row : lookupData_) {
        if (row.commonKey != wantedCommonKey || row.keyspace != wantedKeyspace) continue;
        // Skipped before addOnce, row by row: a key with one read-only and one writable row is
        // still listed, through the writable one.
        if (row.readOnly && !includingReadOnly) continue;
        addOnce(result, row.key);
    }
    return result;
}

std::optional<std::string> MetadataLookupHelper::displayString(std::string_view key) const {
    const Row* row = firstRowWithKey(key);
    return row ? row->displayString : std::nullopt;
}

// Later rows with the same common key have no say, even if they are hidden.
bool MetadataLookupHelper::isHiddenKey(std::string_view commonKey) const {
    const Row* row = firstRowWithCommonKey(commonKey);
    return row && row->hidden;
}

std::optional<std::string> MetadataLookupHelper::type(std::string_view key) const {
    const Row* row = firstRowWithKey(key);
    // The explicit optional gives both branches one type; a plain string and std::nullopt have
    // none in common.
    return row ? std::optional<std::string>(row->type) : std::nullopt;
}

}  // namespace nerith
