// Feeds arbitrary bytes to the P2 clip-file reader and to the span walk.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "NerithKit/directory_parsing/PanasonicXMLSpanParser.h"

using nerith::PanasonicXMLSpanParser;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        if (auto clip = PanasonicXMLSpanParser::parsePanasonicMXF(bytes)) {
            // The record linked to itself and beside a copy of itself exercises the loop guard.
            PanasonicXMLSpanParser::PanasonicXMLSpanData looped = *clip;
            looped.previous = clip->next;
            looped.next = clip->previous;
            const PanasonicXMLSpanParser::PanasonicXMLSpanData clips[] = {*clip, looped, *clip};
            PanasonicXMLSpanParser::walkSpansAndAssembleList(clips);
        }
    } catch (const PanasonicXMLSpanParser::XMLParseError&) {
    }
    return 0;
}
