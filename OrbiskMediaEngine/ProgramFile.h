#pragma once

#include <optional>
#include <string>

// Where this program's own file is. /proc/self/exe names the process's executable, which is
// not this program when it was started through the dynamic loader or under valgrind: there it
// is the loader or valgrind's tool. The path the program was started by (AT_EXECFN, which the
// kernel sets from execve and the loader and valgrind set to the program they run) names this
// program in every case.
namespace kvox {

// The program's file: the path it was started by, resolved (symbolic links followed) against
// the current folder at the call; else (started through a descriptor, or moved or removed
// since) /proc/self/exe. None when neither names a file.
std::optional<std::string> programFile();

// The folder that holds programFile(), with a trailing '/'.
std::optional<std::string> programFolder();

// Whether /proc/self/exe is the program's file (compared by device and inode through stat), so
// that executing it runs this program again.
bool procSelfExeIsThisProgram();

}  // namespace kvox
