#include "Zado/QKZadoBatchNameUtilities.h"

#include "Zado/CocoaTemplateEngine/CCTemplate.h"

namespace zado {

std::string QKZadoBatchNameUtilities::outputNameFromTemplate(std::string_view fileNameTemplate,
                                                             const qkvk::QKMetadataContainer& namingMetadata) {
    return CCTemplate().buildStringFromTemplate(fileNameTemplate, [&](const std::string& key) {
        if (auto best = namingMetadata.getBestValueForCommonKey(key)) return safeNameValue(best->valueAsString());
        return "{{undefined-" + key + "}}";
    });
}

std::string QKZadoBatchNameUtilities::safeNameValue(std::string text) {
    if (text == "." || text == "..") return "_";
    for (char& c : text)
        if (c == '/' || c == '\0') c = '_';
    return text;
}

}  // namespace zado
