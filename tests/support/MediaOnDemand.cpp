/*
 * Keeps a recipe for each name and runs it when path() is first asked for that name; ffmpeg
 * arguments are wrapped into such a recipe.
 */
#include "tests/support/MediaOnDemand.h"

#include "tests/support/MediaFiles.h"

namespace testsupport {

void MediaOnDemand::add(const std::string& name, std::vector<std::string> ffmpegArguments) {
    add(name, [name, arguments = std::move(ffmpegArguments)](MediaOnDemand& media, const std::filesystem::path&) {
        auto withOutput = arguments;
        withOutput.push_back(name);
        makeMedia(media.tree(), std::move(withOutput));
    });
}

void MediaOnDemand::add(const std::string& name, Recipe recipe) { recipes_[name] = std::move(recipe); }

std::filesystem::path MediaOnDemand::path(const std::string& name) {
    const std::filesystem::path output = tree_.path(name);
    const auto recipe = recipes_.find(name);
    // The name is marked before its recipe runs, so a recipe that asks for its own path does not
    // start itself again.
    if (recipe != recipes_.end() && made_.insert(name).second) recipe->second(*this, output);
    return output;
}

}  // namespace testsupport
