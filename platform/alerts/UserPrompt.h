#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// A modal alert: a message, an informative text and buttons in the order shown.
struct Alert {
    std::string messageText;
    std::string informativeText;
    std::vector<std::string> buttons;
};

// Asks the user through a modal alert. Called on the main thread only.
class UserPrompt {
public:
    virtual ~UserPrompt() = default;
    // The index of the button that ended the alert, or nothing when it ended otherwise.
    virtual std::optional<size_t> runModal(const Alert& alert) = 0;
};

// The prompt of a build without a user interface: nobody can answer, so every alert ends
// without a button.
class HeadlessUserPrompt final : public UserPrompt {
public:
    std::optional<size_t> runModal(const Alert& alert) override;
};

}  // namespace platform
