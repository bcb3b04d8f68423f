#pragma once

#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct ProcessOptions {
    // Set on top of the inherited environment (replacing a variable of the same name).
    std::map<std::string, std::string> environment = {};
    // Start from an empty environment instead of the inherited one.
    bool clearEnvironment = false;
    // The child's current directory; empty keeps the caller's.
    std::string workingDirectory = {};
    // Close the reading end of standard output before the child starts, as a reader that
    // went away would: the child's writes to standard output then fail with EPIPE.
    bool closeOutputReader = false;
    // Start the executable through a descriptor of its file (fexecve), as a launcher that
    // holds the file open does; the descriptor closes on exec, so the path the child was
    // started by ("/dev/fd/N") names nothing in it.
    bool throughDescriptor = false;
};

struct ProcessResult {
    std::string standardOutput;
    std::string standardError;
    int exitStatus = -1;       // the status passed to exit, or -1 when a signal ended the process
    int terminatingSignal = 0; // the signal that ended the process, or 0
};

// Runs the executable at the path with the arguments (not counting argv[0]), standard input
// from /dev/null, and waits for it. Throws std::system_error when it cannot be started.
ProcessResult runProcess(const std::string& executable, const std::vector<std::string>& arguments,
                         const ProcessOptions& options = {});

// The path of the executable a shell would start by that name: the first folder of PATH that
// holds it; empty when none does. A test whose tool is missing says so instead of failing.
std::string findExecutable(const std::string& name);

// runProcess on the kvox binary of this build.
ProcessResult runKvox(const std::vector<std::string>& arguments, const ProcessOptions& options = {});

}  // namespace testsupport
