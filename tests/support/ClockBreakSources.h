#pragma once

#include <cstddef>
#include <filesystem>
#include <vector>

#include "tests/support/TempTree.h"

namespace testsupport {

// Transport and program streams of over 16 MB whose clock breaks as joined recordings break
// it: steps back, jumps ahead, many breaks, a file joined to itself; at low and high bit rates,
// in files made as a device or ffmpeg's default muxing makes them.
struct ClockBreakSource {
    enum class Container { transport, m2ts, program };
    enum class Rate { low, medium, high };  // about 220 kb/s, 2 Mb/s and 25 Mb/s in all
    enum class Change {
        shift,      // every time from the middle of the file on moves by the seconds
        every,      // 120 places, evenly spread, each moving the times after it by the seconds
        alternate,  // 120 places moving the times after them by the seconds and back by turns
        doubled,    // the file joined to itself as `cat a a` joins it
    };

    const char* name;
    Container container;
    Rate rate;
    Change change;
    double seconds;

    // How many breaks the change makes.
    size_t breaks() const;
};

const std::vector<ClockBreakSource>& clockBreakSources();

// The source made as `tree`'s file named "changed" with its container's extension, from a
// recording of its container and rate made once for the test run (SharedMedia). Fails the
// current test when ffmpeg fails.
std::filesystem::path makeClockBreakSource(TempTree& tree, const ClockBreakSource& source);

}  // namespace testsupport
