#pragma once

#include <chrono>

namespace testsupport {

// How long a test waits for work that must end before it calls it a hang: far past what the
// slowest run takes on a busy machine (under the sanitizers, with another test run beside it),
// and within the test runner's timeout, so that a hang still fails with the test's own message.
inline constexpr std::chrono::seconds kHangLimit{150};

}  // namespace testsupport
