/*
 * Keeps the announcement settings in the user defaults file: the feed address and the list of
 * dismissed identifiers. Nothing is cached here, so each call reads the file afresh. To
 * dismissedUUIDs a missing and an unusable file both mean an empty list, but appendDismissedUUID
 * must tell them apart before it writes.
 */
#include "Zado/DesktopServices/QKBellcastDefaults.h"

#include <filesystem>
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "NerithKit/utils/FileUtils.h"
#include "NerithKit/utils/OutsideFile.h"
#include "platform/defaults/UserDefaults.h"

namespace zado::bellcast_defaults {
namespace {

// Serialises this process's read-modify-write cycles of the defaults file.
std::mutex& writeLock() {
    static std::mutex lock;
    return lock;
}

enum class FileState { missing, object, unusable };

FileState readObject(const std::string& path, nlohmann::json& values) {
    const nerith::OutsideFileContents contents = nerith::readOutsideFile(path, platform::UserDefaults::maxFileBytes);
    if (!contents) return contents.failure().isMissing() ? FileState::missing : FileState::unusable;
    // With exceptions turned off, malformed JSON gives a discarded value, which is not an object
    // and so counts as unusable.
    values = nlohmann::json::parse(contents.bytes(), nullptr, false);
    return values.is_object() ? FileState::object : FileState::unusable;
}

// Writes beside the target and renames over it, so that a reader never sees half a file.
bool writeAtomically(const std::string& path, const std::string& text) {
    const auto url = nerith::FileURL::fromUserPath(path);
    if (!url) return false;
    std::error_code ignored;
    std::filesystem::create_directories(url->deletingLastPathComponent().path(), ignored);
    try {
        nerith::writeWholeFile(*url, text);
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace

std::optional<std::string> feedURL() {
    return platform::UserDefaults::fromFile(platform::UserDefaults::defaultPath()).stringForKey(kFeedURLKey);
}

std::vector<std::string> dismissedUUIDs() {
    nlohmann::json values;
    if (readObject(platform::UserDefaults::defaultPath(), values) != FileState::object) return {};
    std::vector<std::string> uuids;
    auto list = values.find(kDismissedUUIDsKey);
    if (list == values.end() || !list->is_array()) return uuids;
    for (const nlohmann::json& entry : *list) {
        if (entry.is_string()) uuids.push_back(entry.get<std::string>());
    }
    return uuids;
}

bool appendDismissedUUID(const std::string& uuid) {
    // Held from the read to the write: two threads that started from the same list would otherwise
    // each write it back with only their own identifier added.
    std::lock_guard<std::mutex> guard(writeLock());
    const std::string path = platform::UserDefaults::defaultPath();
    nlohmann::json values = nlohmann::json::object();
    // A missing file leaves the empty object in place, and the first dismissal creates the file.
    // An unusable one is left untouched, so its contents are not replaced by this single entry.
    if (readObject(path, values) == FileState::unusable) return false;
    // An absent key is inserted as null, which the next line turns into an array; the other keys
    // are written back with it.
    nlohmann::json& list = values[kDismissedUUIDsKey];
    if (!list.is_array()) list = nlohmann::json::array();
    list.push_back(uuid);
    return writeAtomically(path, values.dump(2) + "\n");
}

}  // namespace zado::bellcast_defaults
