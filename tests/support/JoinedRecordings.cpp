#include "tests/support/JoinedRecordings.h"

#include <fstream>

#include "tests/support/MediaFiles.h"

namespace testsupport {

void joinRecordings(TempTree& tree, const std::string& name, const std::vector<double>& clockStarts, double seconds,
                    const std::string& bitRate) {
    const std::string length = std::to_string(seconds);
    std::ofstream out(tree.path(name), std::ios::binary);
    for (size_t i = 0; i < clockStarts.size(); ++i) {
        const std::string part = name + ".part" + std::to_string(i) + ".ts";
        makeMedia(tree, {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=" + length, "-f", "lavfi", "-i",
                         "sine=f=" + std::to_string(440 + 110 * i) + ":r=48000:d=" + length, "-c:v", "libx264",
                         "-preset", "ultrafast", "-b:v", bitRate, "-bf", "2", "-g", "25", "-c:a", "mp2", "-f", "mpegts",
                         "-output_ts_offset", std::to_string(clockStarts[i]), part});
        out << std::ifstream(tree.path(part), std::ios::binary).rdbuf();
    }
}

}  // namespace testsupport
