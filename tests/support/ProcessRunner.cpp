/*
 * Starts a child with fork and exec, collects its two output streams through pipes and reports how
 * it ended. A third pipe carries only the result of the start: it closes by itself when exec
 * succeeds and delivers errno when a step before or at exec fails. Argument and environment arrays
 * are built before the fork, because the child must not allocate. The parent then closes its
 * writing ends, waits for the start, drains the output and only afterwards reaps the child.
 */
#include "tests/support/ProcessRunner.h"

#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

extern char** environ;

namespace testsupport {
namespace {

std::system_error lastError(const char* what) { return std::system_error(errno, std::generic_category(), what); }

// Closes its descriptor once, on reset or at the end of its scope.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    // Copying is ruled out because two owners would close the same number twice, the second time
    // perhaps hitting a descriptor opened since.
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

struct Pipe {
    FileDescriptor readEnd, writeEnd;
};

void openPipe(Pipe& pipe) {
    int fds[2];
    // Close-on-exec keeps the pipe ends out of the started program, and it is what makes the
    // reporting pipe end when exec succeeds.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw lastError("pipe2");
    pipe.readEnd.reset(fds[0]);
    pipe.writeEnd.reset(fds[1]);
}

// The map leaves one entry per name. Of inherited duplicates emplace keeps the first, while the
// options overwrite; inherited entries without an equals sign are dropped.
std::vector<std::string> environmentFor(const ProcessOptions& options) {
    std::map<std::string, std::string> variables;
    if (!options.clearEnvironment) {
        for (char** entry = environ; *entry; ++entry) {
            std::string text(*entry);
            size_t equals = text.find('=');
            if (equals != std::string::npos) variables.emplace(text.substr(0, equals), text.substr(equals + 1));
        }
    }
    for (const auto& [name, value] : options.environment) variables[name] = value;
    std::vector<std::string> entries;
    for (const auto& [name, value] : variables) entries.push_back(name + "=" + value);
    return entries;
}

// The pointers lead into the given strings, which must stay alive and unchanged until exec. The
// closing null marks the end of the array.
std::vector<char*> pointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Sends errno to the parent through the reporting pipe and ends the child.
[[noreturn]] void failInChild(int report) {
    // Saved first, since write may change errno.
    int code = errno;
    ssize_t ignored = ::write(report, &code, sizeof code);
    (void)ignored;
    ::_exit(127);
}

// Runs in the child between fork and exec: only async-signal-safe calls.
// `program`: a descriptor of the executable to start through, or -1 to start it by its path.
[[noreturn]] void execChild(int input, int output, int error, int report, const char* directory, const char* path,
                            int program, char* const* argv, char* const* envp) {
    // The child starts with default signal handling whatever the test process changed.
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &defaultAction, nullptr);
    // A blocked signal stays blocked across exec, so the mask is emptied as well.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    // The duplicates made by dup2 do not inherit close-on-exec, so the standard streams survive
    // exec while the originals close.
    if (::dup2(input, STDIN_FILENO) < 0 || ::dup2(output, STDOUT_FILENO) < 0 || ::dup2(error, STDERR_FILENO) < 0) {
        failInChild(report);
    }
    if (directory && ::chdir(directory) != 0) failInChild(report);
    if (program >= 0)
        ::fexecve(program, argv, envp);
    else
        ::execve(path, argv, envp);
    // Reached only when exec failed, since a successful one does not return.
    failInChild(report);
}

// Reads both pipes to their ends at once, so that neither can fill up and stall the child.
void drain(int outputFd, int errorFd, ProcessResult& result) {
    struct Stream {
        int fd;
        std::string* text;
    } streams[] = {{outputFd, &result.standardOutput}, {errorFd, &result.standardError}};
    char buffer[65536];
    for (;;) {
        pollfd fds[2];
        nfds_t count = 0;
        Stream* polled[2];
        for (Stream& stream : streams) {
            // A stream is finished, or was never open for reading, when its descriptor is
            // negative.
            if (stream.fd < 0) continue;
            fds[count] = {stream.fd, POLLIN, 0};
            polled[count++] = &stream;
        }
        if (count == 0) return;
        if (::poll(fds, count, -1) < 0) {
            if (errno == EINTR) continue;
            throw lastError("poll");
        }
        for (nfds_t i = 0; i < count; ++i) {
            // Any event leads to a read, including a hang-up, where the read returns the remaining
            // bytes or 0.
            if (fds[i].revents == 0) continue;
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                polled[i]->text->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // Only takes the stream out of the next poll; the descriptor is still closed by
                // its owner.
                polled[i]->fd = -1;
            }
        }
    }
}

}  // namespace

ProcessResult runProcess(const std::string& executable, const std::vector<std::string>& arguments,
                         const ProcessOptions& options) {
    std::vector<std::string> argvTexts{executable};
    argvTexts.insert(argvTexts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv = pointersTo(argvTexts);
    std::vector<std::string> envTexts = environmentFor(options);
    std::vector<char*> envp = pointersTo(envTexts);
    const char* directory = options.workingDirectory.empty() ? nullptr : options.workingDirectory.c_str();

    FileDescriptor input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (input.get() < 0) throw lastError("open /dev/null");
    Pipe output, error, report;
    openPipe(output);
    openPipe(error);
    openPipe(report);
    // The descriptor becomes -1, so drain skips this stream and standardOutput stays empty.
    if (options.closeOutputReader) output.readEnd.reset();
    FileDescriptor program;
    if (options.throughDescriptor) {
        program.reset(::open(executable.c_str(), O_RDONLY | O_CLOEXEC));
        if (program.get() < 0) throw lastError("open the executable");
    }

    pid_t pid = ::fork();
    if (pid < 0) throw lastError("fork");
    if (pid == 0) {
        execChild(input.get(), output.writeEnd.get(), error.writeEnd.get(), report.writeEnd.get(), directory,
                  executable.c_str(), program.get(), argv.data(), envp.data());
    }
    // While the parent holds a writing end, its own reads would never see the end of the pipe.
    output.writeEnd.reset();
    error.writeEnd.reset();
    report.writeEnd.reset();

    ProcessResult result;
    int childErrno = 0;
    ssize_t reported;
    do {
        // Blocks until the child has started, giving 0 bytes, or has sent its errno.
        reported = ::read(report.readEnd.get(), &childErrno, sizeof childErrno);
    } while (reported < 0 && errno == EINTR);
    // Must come before waitpid: a child blocked on a full pipe would never exit.
    if (reported <= 0) drain(output.readEnd.get(), error.readEnd.get(), result);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw lastError("waitpid");
    }
    // Thrown after the wait, so that a child that failed to start is reaped too.
    if (reported > 0) throw std::system_error(childErrno, std::generic_category(), "exec " + executable);
    if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.terminatingSignal = WTERMSIG(status);
    return result;
}

std::string findExecutable(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "";
    // For "/bin:/usr/bin" the entries span 0 to 4 and 5 to 13; start then becomes 14, past the
    // length of 13, and the loop ends.
    for (size_t start = 0; start <= folders.size();) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        // An empty entry would be the working folder, whose programs tests never start.
        const std::string candidate = folders.substr(start, end - start) + "/" + name;
        if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

ProcessResult runKvox(const std::vector<std::string>& arguments, const ProcessOptions& options) {
    return runProcess(KVOX_BINARY, arguments, options);
}

}  // namespace testsupport
