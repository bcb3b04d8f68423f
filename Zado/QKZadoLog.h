#pragma once

#include <string_view>

#include "platform/logging/NRTLogging.h"

namespace zado {

constexpr std::string_view logFileName(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace zado

// Logs through the logging framework when its level is at least threshold, naming the
// calling source file's base name and line.
#define QKZADO_LOG(threshold, ...)                                                                              \
    do {                                                                                                        \
        if (platform::NRTLogging::logLevel() >= (threshold))                                                   \
            platform::NRTLogging::log(zado::logFileName(__FILE__), __LINE__, "", __VA_ARGS__);                 \
    } while (0)
