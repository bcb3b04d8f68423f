#include "OrbiskMediaEngine/ProgramFile.h"

#include <climits>
#include <cstdlib>
#include <string_view>
#include <sys/auxv.h>
#include <sys/stat.h>

namespace kvox {

namespace {

std::optional<std::string> resolved(const char* path) {
    char real[PATH_MAX];
    if (!path || !::realpath(path, real)) return std::nullopt;
    return std::string(real);
}

}  // namespace

std::optional<std::string> programFile() {
    const char* startedAs = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
    // Started through a descriptor (fexecve), the path names that descriptor, which is closed
    // or may since be another file: only the executable itself can tell then.
    const bool throughDescriptor =
        startedAs && (std::string_view(startedAs).starts_with("/dev/fd/") ||
                      std::string_view(startedAs).starts_with("/proc/self/fd/"));
    if (!throughDescriptor)
        if (std::optional<std::string> file = resolved(startedAs)) return file;
    return resolved("/proc/self/exe");
}

std::optional<std::string> programFolder() {
    std::optional<std::string> file = programFile();
    if (!file) return std::nullopt;
    file->erase(file->rfind('/') + 1);
    return file;
}

// Both through stat: the device /proc/self/maps shows for the code's mapping can differ from
// stat's, on btrfs subvolumes and overlay mounts, which would turn the restart off there.
bool procSelfExeIsThisProgram() {
    const std::optional<std::string> file = programFile();
    struct stat program {}, self {};
    return file && ::stat(file->c_str(), &program) == 0 && ::stat("/proc/self/exe", &self) == 0 &&
           program.st_dev == self.st_dev && program.st_ino == self.st_ino;
}

}  // namespace kvox
