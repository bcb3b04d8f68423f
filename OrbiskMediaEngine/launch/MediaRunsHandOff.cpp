#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "OrbiskMediaEngine/MediaRuns.h"
#include "OrbiskMediaEngine/ProgramFile.h"

namespace kvox {

// The media framework's libraries take longer to load than a whole clip listing, so only the
// runs that need them start the executable that links them, which lies beside this one (also
// when this one was started through the dynamic loader).
void performMediaRuns(const KVOXCommandLine& command) {
    // Never the working folder's: whatever lies there is not this program's.
    const std::optional<std::string> folder = programFolder();
    if (!folder) {
        std::fprintf(stderr, "Error: cannot start kvox-media: the folder of this program cannot be found\n");
        std::exit(EXIT_FAILURE);
    }
    const std::string media = *folder + "kvox-media";
    std::vector<std::string> arguments = command.arguments();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(media.c_str()));
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::execv(media.c_str(), argv.data());
    std::fprintf(stderr, "Error: cannot start %s: %s\n", media.c_str(), std::strerror(errno));
    std::exit(EXIT_FAILURE);
}

}  // namespace kvox
