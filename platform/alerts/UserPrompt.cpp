/*
 * Ends an alert at once, without reading it or blocking.
 */
#include "platform/alerts/UserPrompt.h"

namespace platform {

std::optional<size_t> HeadlessUserPrompt::runModal(const Alert&) { return std::nullopt; }

}  // namespace platform
