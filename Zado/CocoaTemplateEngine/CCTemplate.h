#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace zado {

// Expands a template in which each token between `head` and `tail` ("{{" and "}}") is
// replaced by what the lookup gives for the token's trimmed key. An unclosed token stays
// literal; a key ends at the first `tail`; the lookup runs once per closed token, in order.
class CCTemplate {
public:
    using Lookup = std::function<std::string(const std::string& key)>;
    // Turns a literal run into the text appended for it.
    using PassThrough = std::function<std::string(std::string_view literal)>;

    std::string head = "{{";
    std::string tail = "}}";

    std::string buildStringFromTemplate(std::string_view text, const Lookup& lookup) const;
    std::string buildStringFromTemplate(std::string_view text, const Lookup& lookup,
                                        const PassThrough& passThrough) const;
};

}  // namespace zado
