#pragma once

#include <string>

namespace qkvk {

// An error value with a text domain and a small code.
struct QKVKError {
    std::string domain;
    int code = 0;
    std::string localizedDescription;

    // The full description: "Error Domain=<domain> Code=<code> "<text>"".
    std::string description() const {
        return "Error Domain=" + domain + " Code=" + std::to_string(code) + " \"" + localizedDescription + "\"";
    }

    friend bool operator==(const QKVKError&, const QKVKError&) = default;
};

// The domain of a clip that cannot be used, and its code for a movie that cannot be opened.
inline constexpr const char* kQKZadoClipFatal = "QKZadoClipFatal";
inline constexpr int kQKZadoClipCannotOpen = -11;

}  // namespace qkvk
