#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tests/support/TempTree.h"

namespace testsupport {

// A folder of test media made once for all the test processes of a run. CTest names a folder
// of the build in KVOX_SHARED_TEST_MEDIA and empties it before and after each run (see
// tests/CMakeLists.txt); the first process that asks for a name makes it there while the others
// wait, and later ones take it as made. Without the variable (a test executable run by hand)
// the media are made in a temporary tree of this process. Tests only read a shared folder.
class SharedMedia {
public:
    // Fills an empty tree with the media; when it fails the current test nothing is shared.
    using Maker = std::function<void(TempTree&)>;

    SharedMedia(const std::string& name, const Maker& make);

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path path(std::string_view relative) const { return root_ / relative; }

private:
    std::unique_ptr<TempTree> own_;
    std::filesystem::path root_;
};

}  // namespace testsupport
