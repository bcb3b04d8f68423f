#include "NerithKit/directory_parsing/PanasonicXMLSpanParser.h"

#include <deque>
#include <unordered_map>
#include <unordered_set>

#include <expat.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "NerithKit/utils/OutsideFile.h"
#include "NerithKit/utils/UnicodeText.h"

namespace nerith {
namespace {

using XmlElement = PanasonicXMLSpanParser::XmlElement;
using SpanData = PanasonicXMLSpanParser::PanasonicXMLSpanData;

// Limits that keep a hostile document from exhausting the stack or memory; real clip files
// are a few levels deep and hold a few hundred elements.
constexpr size_t kMaxDepth = 256;
constexpr size_t kMaxElements = 1 << 16;
constexpr size_t kParseChunk = 1 << 20;

// Builds the element tree from the parser's events. Stops the parser for good at a document
// type or entity declaration and beyond the limits; every later event is ignored.
struct XmlToDictionaryParserDelegate {
    XmlToDictionaryParserDelegate(XML_Parser p, XmlElement* root) : parser(p), currentElement(root) {}

    void stop() {
        if (stopped) return;
        stopped = true;
        XML_StopParser(parser, XML_FALSE);
    }

    XML_Parser parser;
    XmlElement* currentElement;
    size_t depth = 0;
    size_t elements = 0;
    bool inCDATA = false;
    bool stopped = false;
};

XmlToDictionaryParserDelegate& delegateOf(void* userData) {
    return *static_cast<XmlToDictionaryParserDelegate*>(userData);
}

void XMLCALL startElement(void* userData, const XML_Char* name, const XML_Char** attributes) {
    auto& d = delegateOf(userData);
    if (d.stopped) return;
    if (d.depth >= kMaxDepth || d.elements >= kMaxElements) return d.stop();
    ++d.depth;
    ++d.elements;
    XmlElement* current = d.currentElement;
    if (!current) return;
    auto element = std::make_unique<XmlElement>();
    element->name = name;
    element->parent = current;
    for (size_t i = 0; attributes[i] && attributes[i + 1]; i += 2) {
        element->attributeDict[attributes[i]] = attributes[i + 1];
    }
    XmlElement* raw = element.get();
    current->children.insert_or_assign(std::string(name), std::move(element));
    d.currentElement = raw;
}

void XMLCALL endElement(void* userData, const XML_Char*) {
    auto& d = delegateOf(userData);
    if (d.stopped) return;
    if (d.depth > 0) --d.depth;
    if (d.currentElement) d.currentElement = d.currentElement->parent;
}

void XMLCALL characterData(void* userData, const XML_Char* s, int length) {
    auto& d = delegateOf(userData);
    // Only plain character data counts; the content of CDATA sections is dropped.
    if (d.stopped || d.inCDATA || !d.currentElement) return;
    d.currentElement->text.append(s, static_cast<size_t>(length));
}

void XMLCALL startCdata(void* userData) { delegateOf(userData).inCDATA = true; }
void XMLCALL endCdata(void* userData) { delegateOf(userData).inCDATA = false; }

void XMLCALL refuseDoctype(void* userData, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    delegateOf(userData).stop();
}

void XMLCALL refuseEntity(void* userData, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                          const XML_Char*, const XML_Char*, const XML_Char*) {
    delegateOf(userData).stop();
}

bool isValidUTF8(std::string_view s) {
    if (text::isASCII(s)) return true;
    const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
    int64_t i = 0;
    const int64_t length = static_cast<int64_t>(s.size());
    while (i < length) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

// The text of a clip file as UTF-8: a UTF-8 byte-order mark is dropped and UTF-16 with a
// byte-order mark is converted. Empty when the file is not a readable regular file or is
// larger than the limit.
std::optional<std::string> readClipFile(const FileURL& url) {
    std::optional<std::string> read = readOutsideFile(url, PanasonicXMLSpanParser::maxClipFileBytes).optionalBytes();
    if (!read) return std::nullopt;
    std::string& bytes = *read;

    if (bytes.starts_with("\xEF\xBB\xBF")) return bytes.substr(3);
    if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
        icu::UnicodeString wide(bytes.data(), static_cast<int32_t>(bytes.size()), "UTF-16");
        std::string utf8;
        wide.toUTF8String(utf8);
        return utf8;
    }
    return read;
}

const std::string* clipNameUnder(const XmlElement* element, std::string_view childName) {
    const XmlElement* child = element->child(childName);
    const XmlElement* clipName = child ? child->child("ClipName") : nullptr;
    return clipName ? &clipName->text : nullptr;
}

std::optional<std::string> optionalText(const std::string* s) {
    return s ? std::optional<std::string>(*s) : std::nullopt;
}

// One record of a span group with its names normalised for comparison.
struct LinkKeys {
    const SpanData* data;
    std::string current;
    std::optional<std::string> next;
    std::optional<std::string> previous;
};

std::optional<std::string> nfcOf(const std::optional<std::string>& s) {
    return s ? std::optional<std::string>(text::nfc(*s)) : std::nullopt;
}

// Walks the Next and Previous links of one group from its first record. A record is used
// at most once and a name never enters the chain twice, so link data that loops ends.
std::vector<std::string> assembleChain(const std::vector<LinkKeys>& group) {
    std::deque<std::string> names;
    std::deque<std::string> keys;
    std::unordered_set<std::string> inChain;
    const auto append = [&](const std::string& name, const std::string& key) {
        if (!inChain.insert(key).second) return false;
        names.push_back(name);
        keys.push_back(key);
        return true;
    };
    const auto prepend = [&](const std::string& name, const std::string& key) {
        if (!inChain.insert(key).second) return false;
        names.push_front(name);
        keys.push_front(key);
        return true;
    };

    const LinkKeys& first = group.front();
    if (first.previous) append(*first.data->previous, *first.previous);
    append(first.data->current, first.current);
    if (first.next) append(*first.data->next, *first.next);

    std::vector<bool> used(group.size(), false);
    used[0] = true;
    const auto take = [&](auto&& qualifies) -> const LinkKeys* {
        for (size_t i = 0; i < group.size(); ++i) {
            if (!used[i] && qualifies(group[i])) {
                used[i] = true;
                return &group[i];
            }
        }
        return nullptr;
    };

    while (const LinkKeys* x = take([&](const LinkKeys& r) { return r.previous == keys.back(); })) {
        if (!append(x->data->current, x->current)) break;
        if (x->next && !append(*x->data->next, *x->next)) break;
    }
    while (const LinkKeys* y = take([&](const LinkKeys& r) { return r.next == keys.front(); })) {
        if (!prepend(y->data->current, y->current)) break;
        if (y->previous && !prepend(*y->data->previous, *y->previous)) break;
    }
    return {names.begin(), names.end()};
}

}  // namespace

const char* PanasonicXMLSpanParser::XMLParseError::what() const noexcept {
    return kind == Case::cantFindClipName ? "cantFindClipName" : "invalidXML";
}

std::unique_ptr<XmlElement> XmlElement::fromData(std::string_view bytes) {
    auto root = std::make_unique<XmlElement>();
    root->name = "unnamed";

    // The encoding is fixed to UTF-8 whatever the document declares; names arrive as
    // written (no namespace processing) and no external entity is ever loaded.
    XML_Parser parser = XML_ParserCreate("UTF-8");
    if (!parser) return root;
    XmlToDictionaryParserDelegate delegate(parser, root.get());
    XML_SetUserData(parser, &delegate);
    XML_SetElementHandler(parser, startElement, endElement);
    XML_SetCharacterDataHandler(parser, characterData);
    XML_SetCdataSectionHandler(parser, startCdata, endCdata);
    XML_SetStartDoctypeDeclHandler(parser, refuseDoctype);
    XML_SetEntityDeclHandler(parser, refuseEntity);
    XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);

    size_t offset = 0;
    do {
        const size_t length = std::min(kParseChunk, bytes.size() - offset);
        const bool last = offset + length == bytes.size();
        if (XML_Parse(parser, bytes.data() + offset, static_cast<int>(length), last) != XML_STATUS_OK) break;
        offset += length;
    } while (offset < bytes.size());
    XML_ParserFree(parser);
    return root;
}

const XmlElement* XmlElement::child(std::string_view childName) const {
    auto it = children.find(childName);
    return it == children.end() ? nullptr : it->second.get();
}

std::optional<SpanData> PanasonicXMLSpanParser::parsePanasonicMXF(std::string_view xmlContents) {
    if (!isValidUTF8(xmlContents)) throw XMLParseError(XMLParseError::Case::invalidXML);
    const std::unique_ptr<XmlElement> root = XmlElement::fromData(xmlContents);

    const XmlElement* main = root->child("P2Main");
    const XmlElement* content = main ? main->child("ClipContent") : nullptr;
    const std::string* current = content ? clipNameUnder(main, "ClipContent") : nullptr;
    if (!current) throw XMLParseError(XMLParseError::Case::cantFindClipName);

    const XmlElement* relation = content->child("Relation");
    const XmlElement* connection = relation ? relation->child("Connection") : nullptr;
    if (!connection) return std::nullopt;

    const std::string* top = clipNameUnder(connection, "Top");
    return SpanData{top ? *top : *current, optionalText(clipNameUnder(connection, "Next")), *current,
                    optionalText(clipNameUnder(connection, "Previous"))};
}

std::vector<std::vector<std::string>> PanasonicXMLSpanParser::parsePanasonicCLIPFolder(
    std::span<const FileRepresentation> trees) {
    const auto isClipFile = [](const FileRepresentation& rep) {
        return rep.extension() == "xml" && text::canonicallyEqual(rep.parent(), "CLIP");
    };
    std::vector<SpanData> clips;
    for (const FileRepresentation& tree : trees) {
        for (const FileRepresentation& file : tree.flatFilter(isClipFile, {"xml"})) {
            std::optional<std::string> contents = readClipFile(file.fileURL());
            if (!contents) continue;
            try {
                if (std::optional<SpanData> clip = parsePanasonicMXF(*contents)) clips.push_back(std::move(*clip));
            } catch (const XMLParseError&) {
                // a file that is not a clip file takes no part in any span
            }
        }
    }
    return walkSpansAndAssembleList(clips);
}

std::vector<std::vector<std::string>> PanasonicXMLSpanParser::walkSpansAndAssembleList(
    std::span<const SpanData> clips) {
    // Groups by top clip, in the order in which the tops first appear.
    std::unordered_map<std::string, size_t> groupOfTop;
    std::vector<std::vector<LinkKeys>> groups;
    for (const SpanData& clip : clips) {
        auto [it, isNew] = groupOfTop.try_emplace(text::nfc(clip.top), groups.size());
        if (isNew) groups.emplace_back();
        groups[it->second].push_back({&clip, text::nfc(clip.current), nfcOf(clip.next), nfcOf(clip.previous)});
    }
    std::vector<std::vector<std::string>> spans;
    spans.reserve(groups.size());
    for (const std::vector<LinkKeys>& group : groups) spans.push_back(assembleChain(group));
    return spans;
}

}  // namespace nerith
