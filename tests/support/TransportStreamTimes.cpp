#include "support/TransportStreamTimes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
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

// Rewrites the times of the nth PES packet (counted from 0) of the PID, among those that carry
// a decode time when `withDecodeTime`; `rewrite` gets the presentation time and the decode time
// (none when the packet carries only the former) and may change both.
void rewritePacketTimes(const std::string& path, int pid, int nth, bool withDecodeTime,
                        const std::function<void(int64_t&, std::optional<int64_t>&)>& rewrite) {
    std::vector<uint8_t> bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    int seen = 0;
    for (size_t at = 0; at + kPacketSize <= bytes.size(); at += kPacketSize) {
        uint8_t* packet = bytes.data() + at;
        const bool unitStart = packet[1] & 0x40;
        if (packet[0] != 0x47 || !unitStart || (((packet[1] & 0x1f) << 8) | packet[2]) != pid) continue;
        size_t payload = 4 + ((packet[3] & 0x20) ? 1 + packet[4] : 0);
        if (payload + 19 > kPacketSize) continue;
        uint8_t* pes = packet + payload;
        if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1) continue;
        const int flags = pes[7] >> 6;  // 2: a presentation time, 3: and a decode time
        if (withDecodeTime && flags != 3) continue;
        if (seen++ != nth) continue;
        ASSERT_GE(flags, 2) << "the packet carries no time";
        int64_t presentation = readTime(pes + 9);
        std::optional<int64_t> decode = flags == 3 ? std::optional(readTime(pes + 14)) : std::nullopt;
        rewrite(presentation, decode);
        writeTime(pes + 9, presentation);
        if (decode) writeTime(pes + 14, *decode);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(out.good());
        return;
    }
    FAIL() << "no PES packet " << nth << " of PID " << pid << " in " << path;
}

}  // namespace

void shiftPacketTime(const std::string& path, int pid, int nth, double seconds) {
    const int64_t shift = std::llround(seconds * 90000);
    rewritePacketTimes(path, pid, nth, false, [&](int64_t& presentation, std::optional<int64_t>& decode) {
        presentation += shift;
        if (decode) *decode += shift;
    });
}

void decodeAfterPresentation(const std::string& path, int pid, int nth, double seconds) {
    const int64_t past = std::llround(seconds * 90000);
    rewritePacketTimes(path, pid, nth, true,
                       [&](int64_t& presentation, std::optional<int64_t>& decode) { decode = presentation + past; });
}

}  // namespace testsupport
