/*
 * Builds one stream file by appending recordings, running ffmpeg only for arguments not met
 * before. Repeated parts are copied with their old times, and the corrections are gathered as byte
 * positions and applied to the finished file in one pass.
 */
#include "tests/support/JoinedRecordings.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "tests/support/MediaFiles.h"
#include "tests/support/TransportStreamTimes.h"

namespace testsupport {

void joinRecordings(TempTree& tree, const std::string& name, const std::vector<double>& clockStarts,
                    const RecordingArguments& recording) {
    const std::string extension = tree.path(name).extension().string();
    std::vector<std::vector<std::string>> made;  // the arguments of part i
    std::vector<TimeShift> shifts;
    double shifted = 0;  // the sum of the shifts so far
    int64_t position = 0;
    {
        std::ofstream out(tree.path(name), std::ios::binary);
        for (size_t i = 0; i < clockStarts.size(); ++i) {
            std::vector<std::string> arguments = recording(i);
            const auto earlier = std::find(made.begin(), made.end(), arguments);
            size_t part = i;
            double shift = 0;
            if (earlier == made.end()) {
                // Kept before the offset and output name are added, so that only the recording's
                // own arguments are compared.
                made.push_back(arguments);
                arguments.insert(arguments.end(), {"-output_ts_offset", std::to_string(clockStarts[i]),
                                                   name + ".part" + std::to_string(i) + extension});
                makeMedia(tree, arguments);
            } else {
                part = static_cast<size_t>(earlier - made.begin());
                shift = clockStarts[i] - clockStarts[part];
                // An empty entry keeps the index in made equal to the part's number.
                made.push_back({});
            }
            // Each entry holds only the change from the shift before. Equal recordings starting at
            // 0, 10 and 30 need shifts of 0, 10 and 30, stored as 10 and then 20.
            if (shift != shifted) shifts.push_back({position, shift - shifted});
            shifted = shift;
            const std::filesystem::path file = tree.path(name + ".part" + std::to_string(part) + extension);
            out << std::ifstream(file, std::ios::binary).rdbuf();
            position += static_cast<int64_t>(std::filesystem::file_size(file));
        }
    }
    // The block above has closed the output by now, so all its bytes are written.
    if (!shifts.empty()) shiftTimesFrom(tree.path(name).string(), shifts);
}

}  // namespace testsupport
