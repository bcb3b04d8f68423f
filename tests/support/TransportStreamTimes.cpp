#include "support/TransportStreamTimes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "support/TempTree.h"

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
    std::vector<uint8_t> bytes = fileBytes(path);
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

// Whether a PES packet of an elementary stream with an MPEG-2 header begins here.
bool isElementaryPES(const uint8_t* pes) {
    return pes[0] == 0 && pes[1] == 0 && pes[2] == 1 && (pes[3] == 0xbd || (pes[3] >= 0xc0 && pes[3] <= 0xef)) &&
           (pes[6] & 0xc0) == 0x80;
}

// Moves the times a PES header carries by `ticks` of 90 kHz.
void shiftHeaderTimes(uint8_t* pes, int64_t ticks) {
    const int flags = pes[7] >> 6;
    if (flags < 2 || ticks == 0) return;
    writeTime(pes + 9, readTime(pes + 9) + ticks);
    if (flags == 3) writeTime(pes + 14, readTime(pes + 14) + ticks);
}

// Where the PES packets of elementary streams begin in a transport stream of packets of the
// given size (the 188 bytes at their end) and in an MPEG-2 program stream: each header's place
// in the buffer and the file's place of the packet that holds it.
std::vector<std::pair<size_t, size_t>> transportHeaders(const std::vector<uint8_t>& bytes, size_t packetSize) {
    std::vector<std::pair<size_t, size_t>> headers;
    const size_t prefix = packetSize - kPacketSize;
    for (size_t at = 0; at + packetSize <= bytes.size(); at += packetSize) {
        const uint8_t* packet = bytes.data() + at + prefix;
        if (packet[0] != 0x47 || !(packet[1] & 0x40)) continue;
        const size_t payload = 4 + ((packet[3] & 0x20) ? 1 + packet[4] : 0);
        if (payload + 19 <= kPacketSize && isElementaryPES(packet + payload))
            headers.emplace_back(at + prefix + payload, at);
    }
    return headers;
}

std::vector<std::pair<size_t, size_t>> programHeaders(const std::vector<uint8_t>& bytes) {
    std::vector<std::pair<size_t, size_t>> headers;
    size_t at = 0;
    while (at + 19 <= bytes.size() && bytes[at] == 0 && bytes[at + 1] == 0 && bytes[at + 2] == 1) {
        const uint8_t code = bytes[at + 3];
        if (code == 0xb9) break;
        if (code == 0xba) {  // an MPEG-2 pack header and its stuffing
            at += 14 + (bytes[at + 13] & 7);
            continue;
        }
        if (isElementaryPES(bytes.data() + at)) headers.emplace_back(at, at);
        at += 6 + ((size_t(bytes[at + 4]) << 8) | bytes[at + 5]);
    }
    return headers;
}

}  // namespace

void shiftTimesFrom(const std::string& path, const std::vector<TimeShift>& shifts) {
    std::vector<uint8_t> bytes = fileBytes(path);
    const auto syncedEvery = [&](size_t size, size_t prefix) {
        return bytes.size() > 2 * size && bytes[prefix] == 0x47 && bytes[size + prefix] == 0x47;
    };
    const auto headers = syncedEvery(kPacketSize, 0)  ? transportHeaders(bytes, kPacketSize)
                         : syncedEvery(192, 4)        ? transportHeaders(bytes, 192)
                         : bytes.size() > 4 && bytes[3] == 0xba ? programHeaders(bytes)
                                                                : std::vector<std::pair<size_t, size_t>>{};
    ASSERT_FALSE(headers.empty()) << path << " holds no PES packet of a transport or program stream";
    for (const auto& [header, place] : headers) {
        double seconds = 0;
        for (const TimeShift& shift : shifts)
            if (shift.position <= static_cast<int64_t>(place)) seconds += shift.seconds;
        shiftHeaderTimes(bytes.data() + header, std::llround(seconds * 90000));
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good());
}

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
