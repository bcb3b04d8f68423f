#pragma once

#include <string>

namespace testsupport {

// Moves the time of one packet of a transport stream: the presentation and decode times in the
// header of the nth PES packet (counted from 0) of the elementary stream with the given PID
// change by seconds, as a damaged or spliced recording would carry them. Fails the current
// test when the file has no such packet.
void shiftPacketTime(const std::string& path, int pid, int nth, double seconds);

// Gives the nth PES packet of the PID that carries a decode time (counted from 0) a decode time
// `seconds` after its presentation time, as a damaged recording would carry it.
void decodeAfterPresentation(const std::string& path, int pid, int nth, double seconds);

}  // namespace testsupport
