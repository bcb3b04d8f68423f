#include "Zado/CocoaTemplateEngine/CCTemplate.h"

namespace zado {
namespace {

std::string_view trimmed(std::string_view key) {
    constexpr std::string_view blanks = " \t\n\r\v\f";
    size_t begin = key.find_first_not_of(blanks);
    if (begin == std::string_view::npos) return {};
    size_t end = key.find_last_not_of(blanks);
    return key.substr(begin, end - begin + 1);
}

}  // namespace

std::string CCTemplate::buildStringFromTemplate(std::string_view text, const Lookup& lookup) const {
    return buildStringFromTemplate(text, lookup, [](std::string_view literal) { return std::string(literal); });
}

std::string CCTemplate::buildStringFromTemplate(std::string_view text, const Lookup& lookup,
                                                const PassThrough& passThrough) const {
    std::string result;
    // An empty marker would never advance the scan: such a template is all literal.
    if (head.empty() || tail.empty()) return passThrough(text);

    size_t at = text.find(head);
    result += passThrough(text.substr(0, at));
    while (at != std::string_view::npos) {
        at += head.size();
        size_t close = text.find(tail, at);
        if (close == std::string_view::npos) {
            result += passThrough(std::string(head) + std::string(text.substr(at)));
            break;
        }
        result += lookup(std::string(trimmed(text.substr(at, close - at))));
        at = close + tail.size();
        size_t next = text.find(head, at);
        result += passThrough(text.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at));
        at = next;
    }
    return result;
}

}  // namespace zado
