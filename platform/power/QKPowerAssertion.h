#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Holds that keep the machine awake while work runs. This stand-in only records them: a
// command-line run has no idle sleep of its own to prevent.
namespace platform::power {

inline constexpr const char* kPreventUserIdleSystemSleep = "PreventUserIdleSystemSleep";
inline constexpr uint32_t kAssertionLevelOn = 255;

struct QKPowerAssertion {
    uint32_t identifier;
    std::string type;
    uint32_t level;
    std::string name;
};

// A new assertion's identifier (never 0); 0 when it cannot be made.
uint32_t createPowerAssertion(const std::string& type, uint32_t level, const std::string& name);
// False when no assertion has that identifier.
bool releasePowerAssertion(uint32_t identifier);
// The assertions held now, oldest first.
std::vector<QKPowerAssertion> heldPowerAssertions();

}  // namespace platform::power
