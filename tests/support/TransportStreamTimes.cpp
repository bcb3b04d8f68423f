#include "support/TransportStreamTimes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

namespace testsupport {

namespace {

constexpr size_t kPacketSize = 188;

// A 33-bit time field of a PES header: 4 bits of prefix, then the value in three marked parts.
int64_t readTime(const uint8_t* p) {
    return (int64_t((p[0] >> 1) & 7) << 30) | (int64_t(p[1]) << 22) | (int64_t(p[2] >> 1) << 15) |
           (int64_t(p[3]) << 7) | (p[4] >> 1);
}

void writeTime(uint8_t* p, int64_t value) {
    value &= (int64_t(1) << 33) - 1;
    p[0] = uint8_t((p[0] & 0xf0) | ((value >> 29) & 0x0e) | 1);
    p[1] = uint8_t(value >> 22);
    p[2] = uint8_t(((value >> 14) & 0xfe) | 1);
    p[3] = uint8_t(value >> 7);
    p[4] = uint8_t(((value << 1) & 0xfe) | 1);
}

}  // namespace

void shiftPacketTime(const std::string& path, int pid, int nth, double seconds) {
    std::vector<uint8_t> bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const int64_t shift = std::llround(seconds * 90000);
    int seen = 0;
    for (size_t at = 0; at + kPacketSize <= bytes.size(); at += kPacketSize) {
        uint8_t* packet = bytes.data() + at;
        const bool unitStart = packet[1] & 0x40;
        if (packet[0] != 0x47 || !unitStart || (((packet[1] & 0x1f) << 8) | packet[2]) != pid) continue;
        size_t payload = 4 + ((packet[3] & 0x20) ? 1 + packet[4] : 0);
        if (payload + 19 > kPacketSize) continue;
        uint8_t* pes = packet + payload;
        if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1) continue;
        if (seen++ != nth) continue;
        const int flags = pes[7] >> 6;  // 2: a presentation time, 3: and a decode time
        ASSERT_GE(flags, 2) << "the packet carries no time";
        writeTime(pes + 9, readTime(pes + 9) + shift);
        if (flags == 3) writeTime(pes + 14, readTime(pes + 14) + shift);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(out.good());
        return;
    }
    FAIL() << "no PES packet " << nth << " of PID " << pid << " in " << path;
}

}  // namespace testsupport
