#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// Moves the time of one packet of a transport stream: the presentation and decode times in the
// header of the nth PES packet (counted from 0) of the elementary stream with the given PID
// change by seconds, as a damaged or spliced recording would carry them. Fails the current
// test when the file has no such packet.
void shiftPacketTime(const std::string& path, int pid, int nth, double seconds);

// Gives the nth PES packet of the PID that carries a decode time (counted from 0) a decode time
// `seconds` after its presentation time, as a damaged recording would carry it.
void decodeAfterPresentation(const std::string& path, int pid, int nth, double seconds);

// A move of the times of every PES packet that begins at or after a byte place of the file.
struct TimeShift {
    int64_t position;
    double seconds;
};

// Moves the presentation and decode times of the PES packets of every elementary stream of a
// transport stream (188- or 192-byte packets) or an MPEG-2 program stream, each by the sum of
// the shifts whose place lies at or before where the packet begins, in one pass: as
// recordings joined or damaged at those places carry them. Fails the current test when the
// file is of neither kind.
void shiftTimesFrom(const std::string& path, const std::vector<TimeShift>& shifts);

}  // namespace testsupport
