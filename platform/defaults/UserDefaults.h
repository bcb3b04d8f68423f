#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace platform {

// The user's defaults: one JSON object in $KVOX_DEFAULTS, or else
// $XDG_CONFIG_HOME/kvox/defaults.json (~/.config/kvox/defaults.json). A missing or malformed
// file, or anything but a regular file of at most maxFileBytes, reads as no defaults.
class UserDefaults {
public:
    static constexpr size_t maxFileBytes = 4 << 20;

    static const UserDefaults& standard();
    static UserDefaults fromFile(const std::string& path);
    static std::string defaultPath();

    // A key that is absent or of another type reads as false / empty.
    bool boolForKey(std::string_view key) const;
    std::optional<int64_t> integerForKey(std::string_view key) const;
    std::optional<std::string> stringForKey(std::string_view key) const;

private:
    nlohmann::json values_ = nlohmann::json::object();
};

}  // namespace platform
