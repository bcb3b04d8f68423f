#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Registers helper programs that start when the user logs in.
class LoginItemRegistry {
public:
    virtual ~LoginItemRegistry() = default;
    // True when the item with the bundle identifier is now enabled (or disabled) as asked.
    virtual bool setLoginItemEnabled(const std::string& bundleIdentifier, bool enabled) = 0;

    // The registry of this build: it has no login session to register with, so it registers
    // nothing and answers false.
    static LoginItemRegistry& standard();
};

// A connection to a named inter-process service. Making one does not contact the service.
struct ServiceConnection {
    std::string machServiceName;
    uint64_t options = 0;
};

}  // namespace platform
