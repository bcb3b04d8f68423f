/*
 * Records assertions in one process-wide list under a mutex: creating appends an entry with a
 * fresh identifier, and releasing erases the entry with that identifier.
 */
#include "platform/power/QKPowerAssertion.h"

#include <algorithm>
#include <mutex>

namespace platform::power {

namespace {

std::mutex lock;
std::vector<QKPowerAssertion> held;
uint32_t lastIdentifier = 0;

}  // namespace

uint32_t createPowerAssertion(const std::string& type, uint32_t level, const std::string& name) {
    std::lock_guard guard(lock);
    // After 4294967295 the counter wraps to 0, which callers read as failure, so it steps on to 1.
    if (++lastIdentifier == 0) ++lastIdentifier;
    held.push_back({lastIdentifier, type, level, name});
    return lastIdentifier;
}

bool releasePowerAssertion(uint32_t identifier) {
    std::lock_guard guard(lock);
    const auto found = std::find_if(held.begin(), held.end(), [&](const auto& a) { return a.identifier == identifier; });
    if (found == held.end()) return false;
    held.erase(found);
    return true;
}

std::vector<QKPowerAssertion> heldPowerAssertions() {
    std::lock_guard guard(lock);
    return held;
}

}  // namespace platform::power
