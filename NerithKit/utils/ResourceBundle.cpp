/*
 * Finds the resource bundle folder by trying fixed places relative to a given folder and returning
 * the first that exists. The lookup for the running executable goes through the same search and
 * keeps its result.
 */
#include "NerithKit/utils/ResourceBundle.h"

#include "NerithKit/utils/FileUtils.h"

#include <array>

#include <sys/stat.h>

namespace nerith {
namespace {

constexpr std::string_view kBundleName = "Nerith_NerithKit.bundle";

bool isFolder(const FileURL& url) {
    struct stat st {};
    // stat follows symbolic links, so a link to a folder counts as a folder.
    return ::stat(url.path().c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::optional<FileURL> findResourceBundle(const FileURL& folder) {
    const std::array<FileURL, 3> candidates = {
        folder.appendingPathComponent("Resources", true),
        folder.appendingPathComponent("../share/kvox", true).standardized(),
        folder,
    };
    for (const FileURL& candidate : candidates) {
        if (!isFolder(candidate)) continue;
        FileURL bundle = candidate.appendingPathComponent(kBundleName, true);
        if (isFolder(bundle)) return bundle;
    }
    return std::nullopt;
}

const std::optional<FileURL>& moduleResourceBundle() {
    // Runs on the first call only, and an empty result is kept too: a bundle installed later is
    // not noticed until the process restarts.
    static const std::optional<FileURL> bundle = [] {
        std::optional<FileURL> folder = executableFolder();
        return folder ? findResourceBundle(*folder) : std::nullopt;
    }();
    return bundle;
}

}  // namespace nerith
