#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "Zado/CocoaTemplateEngine/CCAttributedString.h"

namespace zado {

// Expands a template in which each token between `head` and `tail` ("{{" and "}}") is
// replaced by what the lookup gives for the token's trimmed key. An unclosed token stays
// literal; a key ends at the first `tail`; the lookup runs once per closed token, in order.
class CCTemplate {
public:
    using Lookup = std::function<std::string(const std::string& key)>;
    using AttributedLookup = std::function<CCAttributedString(const std::string& key)>;
    // Turns a literal run into the styled text appended for it.
    using AttributedPassThrough = std::function<CCAttributedString(std::string_view literal)>;

    std::string head = "{{";
    std::string tail = "}}";

    std::string buildStringFromTemplate(std::string_view text, const Lookup& lookup) const;
    // Literal runs as unstyled text, each token as the styled text of the lookup.
    CCAttributedString buildAttributedStringFromTemplate(std::string_view text, const AttributedLookup& lookup) const;
    // The same, with every literal run handed to `passThrough` and its result appended.
    CCAttributedString buildAttributedStringFromTemplate(std::string_view text, const AttributedLookup& lookup,
                                                         const AttributedPassThrough& passThrough) const;

private:
    // Walks the template: `literal` for each literal run (an unclosed token included), `token`
    // for each closed token's trimmed key, in template order.
    void scan(std::string_view text, const std::function<void(std::string_view literal)>& literal,
              const std::function<void(const std::string& key)>& token) const;
};

}  // namespace zado
