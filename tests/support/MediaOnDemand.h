#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/TempTree.h"

namespace testsupport {

// Test media in a temporary folder, each file made from its recipe the first time a test asks
// for it: a process (CTest runs each test in its own) pays only for the files its test uses.
class MediaOnDemand {
public:
    // Makes the file at the given path; it may ask for other files of the same media.
    using Recipe = std::function<void(MediaOnDemand&, const std::filesystem::path& output)>;

    // A file made by ffmpeg with these arguments, its output left out.
    void add(const std::string& name, std::vector<std::string> ffmpegArguments);
    void add(const std::string& name, Recipe recipe);

    // The file's absolute path, made now if it has a recipe and is not made yet (a name without
    // one is only a path). Fails the current test when the recipe fails.
    std::filesystem::path path(const std::string& name);

    TempTree& tree() { return tree_; }

private:
    TempTree tree_;
    std::map<std::string, Recipe> recipes_;
    std::set<std::string> made_;
};

}  // namespace testsupport
