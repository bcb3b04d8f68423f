/*
 * Expands templates with a single scanner, scan, which reports literal text and keys through two
 * callbacks in template order; the public builders differ only in what their callbacks append.
 * What a lookup returns goes straight into the result and is not scanned again, so markers inside
 * a value stay as they are.
 */
#include "Zado/CocoaTemplateEngine/CCTemplate.h"

#include "NerithKit/utils/UnicodeText.h"

namespace zado {

std::string CCTemplate::buildStringFromTemplate(std::string_view text, const Lookup& lookup) const {
    std::string result;
    scan(text, [&](std::string_view literal) { result += literal; }, [&](const std::string& key) { result += lookup(key); });
    return result;
}

CCAttributedString CCTemplate::buildAttributedStringFromTemplate(std::string_view text,
                                                                 const AttributedLookup& lookup) const {
    return buildAttributedStringFromTemplate(text, lookup,
                                             [](std::string_view literal) { return CCAttributedString(literal); });
}

CCAttributedString CCTemplate::buildAttributedStringFromTemplate(std::string_view text, const AttributedLookup& lookup,
                                                                 const AttributedPassThrough& passThrough) const {
    CCAttributedString result;
    // An empty literal run has nothing to style: the block never sees one.
    scan(text,
         [&](std::string_view literal) {
             if (!literal.empty()) result.append(passThrough(literal));
         },
         [&](const std::string& key) { result.append(lookup(key)); });
    return result;
}

void CCTemplate::scan(std::string_view text, const std::function<void(std::string_view literal)>& literal,
                      const std::function<void(const std::string& key)>& token) const {
    // An empty marker would never advance the scan: such a template is all literal.
    if (head.empty() || tail.empty()) {
        literal(text);
        return;
    }
    size_t at = text.find(head);
    // Without a head `at` is npos, so this hands over the whole text and the loop is skipped.
    literal(text.substr(0, at));
    while (at != std::string_view::npos) {
        at += head.size();
        size_t close = text.find(tail, at);
        if (close == std::string_view::npos) {
            // The scan has already stepped over the head, so it is put back: "a {{b" gives the
            // literals "a " and "{{b".
            literal(std::string(head) + std::string(text.substr(at)));
            break;
        }
        token(std::string(nerith::text::trimmingWhiteSpace(text.substr(at, close - at))));
        // In "x{{ k }}y" the key starts at 3, the tail is found at 6, and the scan resumes at 8
        // with the literal "y".
        at = close + tail.size();
        size_t next = text.find(head, at);
        literal(text.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at));
        at = next;
    }
}

}  // namespace zado
