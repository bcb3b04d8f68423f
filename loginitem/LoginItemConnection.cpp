/*
 * Turns a login item's bundle into a connection to the service it names. The lookup by name only
 * builds a URL inside the application bundle and passes it to the lookup by URL, which makes all
 * the checks. These run in order (the bundle opens, it has an identifier, the identifier matches
 * the file name), and the first that fails returns before the registry is touched.
 */
#include "loginitem/LoginItemConnection.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/logging/NRTLogging.h"

namespace loginitem {
namespace {

// Returning nullopt lets a caller fill the error and leave in one statement. A null `error` is
// accepted and the reason is then dropped.
std::nullopt_t fail(LoginItemError* error, const nerith::FileURL& url, std::string reason,
                    std::optional<std::string> description = std::nullopt) {
    if (error) *error = {kPOSIXErrorDomain, EINVAL, std::move(reason), url, std::move(description)};
    return std::nullopt;
}

}  // namespace

std::optional<platform::ServiceConnection> initWithLoginItemURL(const nerith::FileURL& url, LoginItemError* error,
                                                                platform::LoginItemRegistry& registry) {
    const std::optional<platform::Bundle> bundle = platform::Bundle::open(url);
    if (!bundle) return fail(error, url, "failed to load bundle");

    const std::optional<std::string> identifier = bundle->bundleIdentifier();
    if (!identifier) return fail(error, url, "bundle has no identifier");

    const std::string fileName(url.lastComponentWithoutExtension());
    // A folder "Helper.app" must carry the identifier "Helper"; the comparison is exact, including
    // case.
    if (*identifier != fileName) {
        return fail(error, url, "bundle identifier does not match file name",
                    "expected bundle identifier \"" + fileName + "\" for login item \"" + url.absoluteString() +
                        "\", got \"" + *identifier + "\"");
    }

    // The connection is made either way; a failed registration only shows when the service
    // does not answer, so it is logged here.
    if (!registry.setLoginItemEnabled(*identifier, true) && platform::NRTLogging::logLevel() >= 5) {
        platform::NRTLogging::log("LoginItemConnection.cpp", __LINE__, "initWithLoginItemURL",
                                  "login item %s could not be enabled", identifier->c_str());
    }
    return platform::ServiceConnection{*identifier, 0};
}

std::optional<platform::ServiceConnection> initWithLoginItemName(const std::string& name, LoginItemError* error,
                                                                 platform::LoginItemRegistry& registry,
                                                                 const platform::Bundle& applicationBundle) {
    const nerith::FileURL candidate = applicationBundle.url()
                                          .appendingPathComponent("Contents", true)
                                          .appendingPathComponent("Library", true)
                                          .appendingPathComponent("LoginItems", true)
                                          .appendingPathComponent(name, false);
    // Like the platform's path appending, a folder gets its trailing "/".
    std::error_code ignored;
    // The error code form gives false for a missing path instead of throwing, so a wrong name ends
    // as "failed to load bundle" in the call below.
    const bool isFolder = std::filesystem::is_directory(candidate.fileSystemPathString(), ignored);
    return initWithLoginItemURL(isFolder ? candidate.deletingLastPathComponent().appendingPathComponent(name, true)
                                         : candidate,
                                error, registry);
}

}  // namespace loginitem
