#include "OrbiskMediaEngine/ProgramFile.h"

#include <climits>
#include <cstdlib>
#include <sys/auxv.h>
#include <sys/stat.h>

namespace kvox {

std::optional<std::string> programFile() {
    const char* startedAs = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
    char resolved[PATH_MAX];
    if (!startedAs || !::realpath(startedAs, resolved)) return std::nullopt;
    return std::string(resolved);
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
