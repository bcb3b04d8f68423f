/*
 * Gives every caller the same stateless registry, built on first use, which refuses enabling and
 * disabling alike.
 */
#include "platform/loginitems/LoginItems.h"

namespace platform {
namespace {

class UnavailableLoginItemRegistry final : public LoginItemRegistry {
public:
    bool setLoginItemEnabled(const std::string&, bool) override { return false; }
};

}  // namespace

LoginItemRegistry& LoginItemRegistry::standard() {
    static UnavailableLoginItemRegistry registry;
    return registry;
}

}  // namespace platform
