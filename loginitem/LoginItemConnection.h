#pragma once

#include <optional>
#include <string>

#include "NerithKit/utils/FileURL.h"
#include "platform/bundle/Bundle.h"
#include "platform/loginitems/LoginItems.h"

namespace loginitem {

// Why a login item could not be connected: the POSIX domain, code EINVAL (22).
struct LoginItemError {
    std::string domain;
    int code = 0;
    // The user information: the reason, the login item's URL and, when its identifier does
    // not match its file name, a description naming both.
    std::string failureReason;
    nerith::FileURL url;
    std::optional<std::string> localizedDescription;
};

inline constexpr const char* kPOSIXErrorDomain = "POSIX";

// Checks the login-item bundle at the URL, enables it as a login item and returns a
// connection to the service named by its bundle identifier. The bundle's file name without
// its extension must equal that identifier. On failure returns nothing and, when `error` is
// given, fills it.
std::optional<platform::ServiceConnection> initWithLoginItemURL(
    const nerith::FileURL& url, LoginItemError* error,
    platform::LoginItemRegistry& registry = platform::LoginItemRegistry::standard());

// The same for the bundle of that name in the folder "Contents/Library/LoginItems" of the
// application bundle (by default the main bundle).
std::optional<platform::ServiceConnection> initWithLoginItemName(
    const std::string& name, LoginItemError* error,
    platform::LoginItemRegistry& registry = platform::LoginItemRegistry::standard(),
    const platform::Bundle& applicationBundle = platform::Bundle::main());

}  // namespace loginitem
