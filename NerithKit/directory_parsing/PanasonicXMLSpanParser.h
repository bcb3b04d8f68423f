#pragma once

#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "NerithKit/directory_parsing/FileRepresentation.h"

namespace nerith {

// Reads the clip files of P2 cards (CLIP/<clip>.XML) and works out which clips form one
// continuous recording. Files that cannot be read or understood are left out silently.
struct PanasonicXMLSpanParser {
    // The span links of one clip file.
    struct PanasonicXMLSpanData {
        std::string top;  // first clip of the recording; the clip itself when not given
        std::optional<std::string> next;
        std::string current;  // the clip's own name
        std::optional<std::string> previous;
        friend bool operator==(const PanasonicXMLSpanData&, const PanasonicXMLSpanData&) = default;
    };

    struct XMLParseError : std::exception {
        enum class Case { cantFindClipName, invalidXML };
        explicit XMLParseError(Case c) : kind(c) {}
        const char* what() const noexcept override;
        friend bool operator==(const XMLParseError& a, const XMLParseError& b) { return a.kind == b.kind; }
        Case kind;
    };

    // One node of the minimal element tree. A parent keeps one child per name: a later child
    // of the same name replaces the earlier one. `text` is all character data met while the
    // element was current, kept exactly (white space included).
    struct XmlElement {
        std::string name;
        std::map<std::string, std::unique_ptr<XmlElement>, std::less<>> children;
        XmlElement* parent = nullptr;
        std::string text;
        std::map<std::string, std::string> attributeDict;

        // The root ("unnamed") of the tree built from an XML document. Never fails: parsing
        // stops at the first error, at a document type declaration, beyond the depth or
        // element limit, and the tree built so far is returned.
        static std::unique_ptr<XmlElement> fromData(std::string_view bytes);
        const XmlElement* child(std::string_view childName) const;
    };

    // The span lists (clip names in recording order) of every CLIP/*.xml file of the trees.
    // The order of the lists is not part of the contract.
    static std::vector<std::vector<std::string>> parsePanasonicCLIPFolder(std::span<const FileRepresentation> trees);
    static std::vector<std::vector<std::string>> walkSpansAndAssembleList(std::span<const PanasonicXMLSpanData> clips);
    // The span links of one clip file's text (UTF-8); empty when the clip has no Connection.
    // Throws XMLParseError.
    static std::optional<PanasonicXMLSpanData> parsePanasonicMXF(std::string_view xmlContents);

    // Clip files larger than this are not read.
    static constexpr size_t maxClipFileBytes = 4 * 1024 * 1024;
};

}  // namespace nerith
