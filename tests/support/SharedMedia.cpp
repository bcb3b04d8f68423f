#include "tests/support/SharedMedia.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace testsupport {

SharedMedia::SharedMedia(const std::string& name, const Maker& make) {
    const char* shared = std::getenv("KVOX_SHARED_TEST_MEDIA");
    if (!shared || !*shared) {
        own_ = std::make_unique<TempTree>();
        make(*own_);
        root_ = own_->root();
        return;
    }
    fs::create_directories(shared);
    const fs::path folder = fs::canonical(shared);
    // One process makes a name at a time; the lock goes with its descriptor, also when a maker dies.
    const int lock = ::open((folder / (name + ".lock")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0) throw std::system_error(errno, std::generic_category(), "cannot open the lock of " + name);
    while (::flock(lock, LOCK_EX) != 0) {
        if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "cannot lock " + name);
    }
    root_ = folder / name;
    if (!fs::exists(root_)) {
        own_ = std::make_unique<TempTree>();
        make(*own_);
        if (::testing::Test::HasFailure()) {
            root_ = own_->root();
        } else {
            // Published whole or not at all: copied beside, then renamed into place.
            const fs::path making = folder / (name + ".making");
            fs::remove_all(making);
            fs::copy(own_->root(), making, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
            fs::rename(making, root_);
            own_.reset();
        }
    }
    ::close(lock);
}

}  // namespace testsupport
