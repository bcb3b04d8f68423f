/*
 * Chooses the defaults file, loads it into one JSON object and answers typed lookups from it.
 * standard() reads the file once, on first use, so later edits to the file or the environment
 * don't reach it. values_ remains an object even when loading fails, so lookups need no check for
 * a failed load.
 */
#include "platform/defaults/UserDefaults.h"

#include <cstdlib>

#include "NerithKit/utils/OutsideFile.h"

namespace platform {
namespace {

const nlohmann::json* find(const nlohmann::json& values, std::string_view key) {
    auto it = values.find(key);
    return it == values.end() ? nullptr : &*it;
}

}  // namespace

std::string UserDefaults::defaultPath() {
    // An empty variable counts as unset: with KVOX_DEFAULTS empty and XDG_CONFIG_HOME "/c", the
    // path is "/c/kvox/defaults.json".
    if (const char* file = std::getenv("KVOX_DEFAULTS"); file && *file) return file;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config) {
        return std::string(config) + "/kvox/defaults.json";
    }
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.config/kvox/defaults.json";
}

UserDefaults UserDefaults::fromFile(const std::string& path) {
    UserDefaults defaults;
    const std::optional<std::string> bytes = nerith::readOutsideFile(path, maxFileBytes).optionalBytes();
    if (!bytes) return defaults;
    nlohmann::json parsed = nlohmann::json::parse(*bytes, nullptr, false);
    // Malformed text or another JSON type, such as an array, leaves the empty object in place.
    if (parsed.is_object()) defaults.values_ = std::move(parsed);
    return defaults;
}

const UserDefaults& UserDefaults::standard() {
    static const UserDefaults defaults = fromFile(defaultPath());
    return defaults;
}

bool UserDefaults::boolForKey(std::string_view key) const {
    const nlohmann::json* value = find(values_, key);
    if (!value) return false;
    if (value->is_boolean()) return value->get<bool>();
    // A number serves as a flag too: 1 and 0.5 read as true, 0 as false. The text "true" reads as
    // false.
    if (value->is_number()) return value->get<double>() != 0;
    return false;
}

std::optional<int64_t> UserDefaults::integerForKey(std::string_view key) const {
    const nlohmann::json* value = find(values_, key);
    // A number written with a fraction, even 3.0, is not an integer here and gives nothing.
    if (!value || !value->is_number_integer()) return std::nullopt;
    return value->get<int64_t>();
}

std::optional<std::string> UserDefaults::stringForKey(std::string_view key) const {
    const nlohmann::json* value = find(values_, key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

}  // namespace platform
