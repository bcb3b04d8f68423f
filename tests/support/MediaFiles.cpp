/*
 * Makes test media with ffmpeg and measures media files by parsing what ffprobe and ffmpeg print.
 * makeMovie only puts arguments together for makeMedia, and hashesIn filters what decodedFrames
 * returns. A tool that exits with an error fails the current test, yet the measuring functions
 * still return a value, so callers go on running. The one state kept between calls is probeMedia's
 * table of answers, which a mutex guards.
 */
#include "tests/support/MediaFiles.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>
#include <tuple>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/support/ProcessRunner.h"

namespace testsupport {

constexpr const char* kFFmpeg = "/usr/bin/ffmpeg";

bool canMakeMedia() { return std::filesystem::exists(kFFmpeg); }

void makeMedia(TempTree& tree, std::vector<std::string> arguments) {
    const std::filesystem::path output = tree.path(arguments.back());
    std::filesystem::create_directories(output.parent_path());
    // ffmpeg gets the full path in place of the relative one, so the output must be the last
    // argument.
    arguments.back() = output.string();
    // Global options go in front: -nostdin keeps ffmpeg from reading the terminal, and -y
    // overwrites an existing output without asking.
    arguments.insert(arguments.begin(), {"-nostdin", "-v", "error", "-y"});
    const ProcessResult result = runProcess(kFFmpeg, arguments);
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
}

void makeMovie(TempTree& tree, const std::string& relative, double seconds, const std::vector<std::string>& codec) {
    const std::string duration = std::to_string(seconds);
    std::vector<std::string> arguments = {"-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=" + duration,
                                          "-f", "lavfi", "-i", "sine=f=440:d=" + duration, "-shortest"};
    arguments.insert(arguments.end(), codec.begin(), codec.end());
    arguments.push_back(relative);
    makeMedia(tree, std::move(arguments));
}

nlohmann::json probeMedia(const std::string& path) {
    // Tests often probe one output several times; a file as it stands (the same inode, size,
    // and change and modification times) is probed once.
    struct stat status {};
    const bool stands = ::stat(path.c_str(), &status) == 0;
    // The change time is part of the key because a rewrite that restores the modification time
    // still alters it.
    const auto version = std::make_tuple(path, status.st_dev, status.st_ino, status.st_size, status.st_mtim.tv_sec,
                                         status.st_mtim.tv_nsec, status.st_ctim.tv_sec, status.st_ctim.tv_nsec);
    static std::mutex mutex;
    static std::map<decltype(version), nlohmann::json> probed;
    if (stands) {
        // Held for the lookup only, not while ffprobe runs. Two threads may thus probe the same
        // file at once, and emplace then keeps the first answer.
        const std::lock_guard lock(mutex);
        if (const auto found = probed.find(version); found != probed.end()) return found->second;
    }
    const ProcessResult result =
        runProcess("/usr/bin/ffprobe", {"-v", "error", "-of", "json", "-show_format", "-show_streams", path});
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    if (result.exitStatus != 0) return nullptr;
    // With exceptions turned off, text that is not JSON gives a discarded value, which is returned
    // but not remembered.
    nlohmann::json answer = nlohmann::json::parse(result.standardOutput, nullptr, false);
    if (stands && !answer.is_discarded()) {
        const std::lock_guard lock(mutex);
        probed.emplace(version, answer);
    }
    return answer;
}

// Two passes over the packets in file order: the first finds where each stream ends, the second
// follows each stream's latest decode time and keeps the widest spread. A file with a single
// stream gives 0.
double interleavingGap(const std::string& path) {
    const ProcessResult result =
        runProcess("/usr/bin/ffprobe",
                   {"-v", "error", "-show_entries", "packet=codec_type,stream_index,dts_time,pos", "-of", "csv=p=0", path});
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    if (result.exitStatus != 0) return std::numeric_limits<double>::infinity();
    struct Packet {
        int stream;
        double dts;
        long long position;
    };
    std::vector<Packet> packets;
    std::istringstream lines(result.standardOutput);
    for (std::string line; std::getline(lines, line);) {
        // Only sound and pictures: a timecode track's one sample lies anywhere.
        if (!line.starts_with("video,") && !line.starts_with("audio,")) continue;
        Packet packet{};
        char comma = 0;
        // Both "video," and "audio," are six characters long, so the rest starts at the stream
        // index.
        std::istringstream fields(line.substr(6));
        // Packets without a decode time or a position (N/A) say nothing of the layout.
        if (fields >> packet.stream >> comma >> packet.dts >> comma >> packet.position) packets.push_back(packet);
    }
    std::sort(packets.begin(), packets.end(), [](const Packet& a, const Packet& b) { return a.position < b.position; });
    std::map<int, long long> lastPosition;
    // The packets are sorted by position, so the last assignment for a stream leaves its final
    // packet.
    for (const Packet& packet : packets) lastPosition[packet.stream] = packet.position;
    long long firstEnd = std::numeric_limits<long long>::max();
    for (const auto& [stream, position] : lastPosition) firstEnd = std::min(firstEnd, position);
    std::map<int, double> latest;
    double gap = 0;
    for (const Packet& packet : packets) {
        // With last packets at bytes 900 and 1000 the comparison stops at 900; beyond it one
        // stream stands still and the spread would grow without meaning.
        if (packet.position >= firstEnd) break;
        latest[packet.stream] = packet.dts;
        // Until every stream has shown a packet there is nothing to compare with.
        if (latest.size() < lastPosition.size()) continue;
        const auto [low, high] = std::minmax_element(latest.begin(), latest.end(),
                                                     [](const auto& a, const auto& b) { return a.second < b.second; });
        // With video at 2.0 s and audio at 1.5 s the spread is 0.5 s.
        gap = std::max(gap, high->second - low->second);
    }
    return gap;
}

std::vector<DecodedFrame> decodedFrames(const std::string& path) {
    const ProcessResult result =
        runProcess(kFFmpeg, {"-nostdin", "-v", "error", "-copyts", "-i", path, "-map", "0:v:0", "-fps_mode",
                             "passthrough", "-enc_time_base", "-1", "-f", "framemd5", "-"});
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    std::vector<DecodedFrame> frames;
    int num = 0, den = 1;
    std::istringstream lines(result.standardOutput);
    for (std::string line; std::getline(lines, line);) {
        // The header line gives the time base that the frame lines count in, so it has to be read
        // before them.
        if (line.starts_with("#tb 0: ")) std::sscanf(line.c_str(), "#tb 0: %d/%d", &num, &den);
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::istringstream row(line);
        for (std::string field; std::getline(row, field, ',');) fields.push_back(field.substr(field.find_first_not_of(' ')));
        // The fields are stream, dts, pts, duration, size and hash. A pts of 50 in a time base of
        // 1/25 gives 50 * 1 / 25 = 2 seconds.
        if (fields.size() == 6) frames.push_back({std::stod(fields[2]) * num / den, fields[5]});
    }
    return frames;
}

// Both bounds are moved down by a microsecond, so a frame at 0.9999999 counts as lying at 1.0.
// Ranges that meet at 1.0 therefore neither share a frame nor lose one to rounding.
std::vector<std::string> hashesIn(const std::vector<DecodedFrame>& frames, double from, double to) {
    std::vector<std::string> hashes;
    for (const auto& frame : frames)
        if (frame.time >= from - 1e-6 && frame.time < to - 1e-6) hashes.push_back(frame.hash);
    return hashes;
}

}  // namespace testsupport
