#pragma once

#include <optional>
#include <string>

#include "NerithKit/utils/FileURL.h"

namespace platform {

// A bundle: a folder whose information dictionary is the JSON object in "Contents/Info.json".
class Bundle {
public:
    // The bundle at the URL; nothing when the URL names no folder.
    static std::optional<Bundle> open(const nerith::FileURL& url);
    // The folder that holds the running executable.
    static const Bundle& main();

    const nerith::FileURL& url() const { return url_; }
    // The text under `key` in Contents/Info.json; nothing when the dictionary is missing,
    // malformed, not a regular file of at most maxInfoFileBytes or has no such text.
    std::optional<std::string> infoString(const std::string& key) const;
    std::optional<std::string> bundleIdentifier() const { return infoString("bundleIdentifier"); }
    static constexpr size_t maxInfoFileBytes = 1 << 20;

private:
    explicit Bundle(nerith::FileURL url) : url_(std::move(url)) {}
    nerith::FileURL url_;
};

}  // namespace platform
