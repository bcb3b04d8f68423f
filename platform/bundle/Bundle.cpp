/*
 * Locates bundle folders and reads texts from their information file. Both open() and main() make
 * the URL end in "/", which infoString() relies on when it appends "Contents/Info.json" straight
 * to the path. The file is read and parsed anew on each lookup.
 */
#include "platform/bundle/Bundle.h"

#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "NerithKit/utils/OutsideFile.h"

namespace platform {

std::optional<Bundle> Bundle::open(const nerith::FileURL& url) {
    std::error_code error;
    if (url.empty() || !std::filesystem::is_directory(url.fileSystemPathString(), error)) return std::nullopt;
    return Bundle(url.hasDirectoryPath() ? url : nerith::FileURL::fromAbsolutePath(url.path() + "/"));
}

const Bundle& Bundle::main() {
    static const Bundle bundle = [] {
        std::error_code error;
        // If the link can't be read, the working directory at the time of the first call stands
        // in, and it stays so for the process.
        const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
        const std::filesystem::path folder = error ? std::filesystem::current_path() : executable.parent_path();
        return Bundle(nerith::FileURL::fromAbsolutePath(folder.string() + "/"));
    }();
    return bundle;
}

std::optional<std::string> Bundle::infoString(const std::string& key) const {
    const std::optional<std::string> bytes =
        nerith::readOutsideFile(url_.path() + "Contents/Info.json", maxInfoFileBytes).optionalBytes();
    if (!bytes) return std::nullopt;
    // With exceptions off, malformed text gives a discarded value, which is_object() turns away.
    const nlohmann::json info = nlohmann::json::parse(*bytes, nullptr, false);
    if (!info.is_object()) return std::nullopt;
    const auto found = info.find(key);
    if (found == info.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

}  // namespace platform
