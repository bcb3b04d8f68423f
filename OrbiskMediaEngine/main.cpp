#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <sysexits.h>
#include <unistd.h>
#include <variant>
#include <vector>

#include "NerithKit/utils/LineSink.h"
#include "OrbiskMediaEngine/KVOXCommandLine.h"
#include "OrbiskMediaEngine/ProgramFile.h"

namespace {

void reportUsageError(const kvox::KVOXCommandLine::UsageError& error) {
    std::string text = "Error: " + error.message + "\n";
    text += "Usage: " + kvox::KVOXCommandLine::usageLine() + "\n";
    text += "  See 'kvox --help' for more information.\n";
    std::fputs(text.c_str(), stderr);
}

// A card tree of a hundred thousand files is tens of megabytes of small allocations; in
// small pages they fault in one by one, which costs more than the scan itself. glibc backs
// its heap with huge pages only when told so at start-up, and a helper thread's heap only
// when it grows in steps of whole huge pages (hence the padding), so the tool restarts
// itself once with those settings, unless KVOX_HUGE_PAGE_HEAP is set (the restarted process
// finds it set). If the restart cannot be made, it goes on with the ordinary heap.
void restartWithHugePageHeap([[maybe_unused]] char** argv) {
    // The address sanitizer brings its own allocator; there the setting would change nothing.
#if !defined(__SANITIZE_ADDRESS__)
    constexpr const char* kMarker = "KVOX_HUGE_PAGE_HEAP";
    // Under the dynamic loader or valgrind, /proc/self/exe would take the arguments as its own.
    if (std::getenv(kMarker) || !kvox::procSelfExeIsThisProgram()) return;
    std::string tunables = "glibc.malloc.hugetlb=1:glibc.malloc.top_pad=33554432";
    if (const char* existing = std::getenv("GLIBC_TUNABLES")) tunables = std::string(existing) + ":" + tunables;
    ::setenv(kMarker, "1", 1);
    ::setenv("GLIBC_TUNABLES", tunables.c_str(), 1);
    ::execv("/proc/self/exe", argv);
#endif
}

}  // namespace

int main(int argc, char** argv) {
    restartWithHugePageHeap(argv);
    std::vector<std::string_view> arguments;
    for (int index = 1; index < argc; ++index) arguments.emplace_back(argv[index]);

    try {
        kvox::KVOXCommandLine::ParseResult parsed = kvox::KVOXCommandLine::parse(arguments);
        if (std::holds_alternative<kvox::KVOXCommandLine::HelpRequest>(parsed)) {
            for (const std::string& line : kvox::KVOXCommandLine::helpLines()) nerith::printLine(line);
            return EXIT_SUCCESS;
        }
        if (const auto* error = std::get_if<kvox::KVOXCommandLine::UsageError>(&parsed)) {
            reportUsageError(*error);
            return EX_USAGE;
        }
        std::get<kvox::KVOXCommandLine>(parsed).run();
    } catch (const std::exception& error) {
        // Nothing the tool expects ends here: report it and fail rather than claim success.
        std::fprintf(stderr, "Error: %s\n", error.what());
        return EXIT_FAILURE;
    }
}
