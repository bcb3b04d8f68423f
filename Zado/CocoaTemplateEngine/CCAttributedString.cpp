/*
 * Builds styled text run by run; the constructor and append both go through appendRun, which alone
 * merges or drops runs, so equality compares text and styling and not the steps that built them.
 */
#include "Zado/CocoaTemplateEngine/CCAttributedString.h"

namespace zado {

CCAttributedString::CCAttributedString(std::string_view text, Attributes attributes) {
    appendRun({std::string(text), std::move(attributes)});
}

std::string CCAttributedString::string() const {
    std::string text;
    for (const Run& run : runs_) text += run.text;
    return text;
}

void CCAttributedString::append(const CCAttributedString& other) {
    for (const Run& run : other.runs_) appendRun(run);
}

void CCAttributedString::appendRun(const Run& run) {
    if (run.text.empty()) return;
    if (!runs_.empty() && runs_.back().attributes == run.attributes) {
        runs_.back().text += run.text;
    } else {
        runs_.push_back(run);
    }
}

}  // namespace zado
