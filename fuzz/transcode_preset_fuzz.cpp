// Feeds arbitrary text to the YAML transcode-preset reader: it must give a preset, none, or
// refuse the text as not YAML, never crash.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "NerithKit/conversion/TranscodePreset.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        if (auto preset = nerith::TranscodePreset::fromYAML({reinterpret_cast<const char*>(data), size})) {
            nlohmann::ordered_json encoded;
            preset->encode(encoded);
            if (nerith::TranscodePreset::decode(encoded) != *preset) __builtin_trap();
        }
    } catch (const std::runtime_error&) {
    }
    return 0;
}
