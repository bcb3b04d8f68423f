/*
 * Makes large recordings whose clock breaks at known places. The table in clockBreakSources names
 * each case, and makeClockBreakSource turns a row into a file: recordingOf supplies an unbroken
 * recording, built by ffmpeg from generated picture and sound and kept for the process, and a copy
 * of it then has its times shifted or is written twice in a row. Rows with the same container and
 * rate share one recording, so it must never be changed in place.
 */
#include "tests/support/ClockBreakSources.h"

#include <fstream>
#include <map>
#include <string>
#include <utility>

#include "tests/support/JoinedRecordings.h"
#include "tests/support/SharedMedia.h"
#include "tests/support/TransportStreamTimes.h"

namespace testsupport {

namespace {

using Container = ClockBreakSource::Container;
using Rate = ClockBreakSource::Rate;
using Change = ClockBreakSource::Change;

// A recording of over 16 MB is made of a short one repeated, each repetition's clock going on
// where the one before ends: its length in seconds and the repetitions.
std::pair<int, int> lengthAndRepetitions(Rate rate) {
    // The totals are 620, 160 and 24 seconds. At about 220 kb/s, 2 Mb/s and 25 Mb/s that makes
    // roughly 17, 40 and 75 MB, so a shorter length or fewer repetitions at the low rate would
    // soon fall under 16 MB.
    return rate == Rate::low ? std::pair{62, 10} : rate == Rate::medium ? std::pair{40, 4} : std::pair{6, 4};
}

// The ffmpeg arguments of a short recording as a device or ffmpeg's default muxing makes it:
// H.264 with B-frames (MPEG-2 in a program stream), a GOP of 25, MP2 or AAC sound several
// frames to a PES packet; small pictures keep it fast to make.
std::vector<std::string> recording(Container container, Rate rate) {
    const std::string seconds = std::to_string(lengthAndRepetitions(rate).first);
    const char* size = rate == Rate::low ? "160x120" : "320x240";
    // At the high rate the minimum, maximum and buffer are all pinned to 25M, because an easy test
    // picture would otherwise take far fewer bits and the file would come out too small.
    std::vector<std::string> video = rate == Rate::low      ? std::vector<std::string>{"-b:v", "130k"}
                                     : rate == Rate::medium ? std::vector<std::string>{"-b:v", "2M"}
                                                            : std::vector<std::string>{"-b:v", "25M", "-minrate", "25M",
                                                                                       "-maxrate", "25M", "-bufsize", "25M"};
    if (container == Container::program) {
        // The codec options go in front of the rate options already in the list; all of them
        // follow the inputs in the final arguments, so ffmpeg applies them to the output.
        video.insert(video.begin(), {"-c:v", "mpeg2video", "-g", "15", "-bf", "2"});
    } else {
        // The ultrafast preset turns B-frames off, so "-bf 2" is needed to get them back and, with
        // them, pictures whose decoding and display order differ.
        video.insert(video.begin(), {"-c:v", "libx264", "-preset", "ultrafast", "-bf", "2", "-g", "25"});
        // This has x264 fill up the stream to a constant rate. It is an x264 option, so the MPEG-2
        // branch can't take it.
        if (rate == Rate::high) video.insert(video.end(), {"-x264-params", "nal-hrd=cbr"});
    }
    // Picture and sound get the same length, so neither runs on alone where one repetition meets
    // the next.
    std::vector<std::string> arguments{"-f", "lavfi", "-i", std::string("testsrc2=r=25:s=") + size + ":d=" + seconds,
                                       "-f", "lavfi", "-i", std::string("sine=f=440:r=48000:d=") + seconds};
    arguments.insert(arguments.end(), video.begin(), video.end());
    arguments.insert(arguments.end(), {"-pix_fmt", "yuv420p"});
    if (container == Container::m2ts)
        arguments.insert(arguments.end(), {"-c:a", "aac", "-b:a", "64k", "-f", "mpegts", "-mpegts_m2ts_mode", "1"});
    else if (container == Container::program)
        arguments.insert(arguments.end(), {"-c:a", "mp2", "-b:a", "64k", "-f", "vob"});
    else
        arguments.insert(arguments.end(), {"-c:a", "mp2", "-b:a", "64k", "-f", "mpegts"});
    return arguments;
}

std::string extensionOf(Container container) {
    return container == Container::program ? ".vob" : container == Container::m2ts ? ".m2ts" : ".ts";
}

// The recording of the container and rate, made once for the run (kept for the process, as a
// test executable run by hand makes it in a tree of its own).
std::filesystem::path recordingOf(Container container, Rate rate) {
    // The numbers are the enum values: a low rate transport stream is clock-break-00.ts and a high
    // rate m2ts is clock-break-12.m2ts. Each pair thus has its own file name and its own key in
    // the map.
    const std::string name = "clock-break-" + std::to_string(static_cast<int>(container)) +
                             std::to_string(static_cast<int>(rate)) + extensionOf(container);
    // Entries stay until the process ends, so later calls with the same name find the recording
    // already there. The map has no lock, so calls must not overlap on several threads.
    static std::map<std::string, SharedMedia> made;
    auto found = made.find(name);
    if (found == made.end())
        found = made.try_emplace(name, name, [&](TempTree& recordings) {
                        const auto [seconds, repetitions] = lengthAndRepetitions(rate);
                        std::vector<double> clockStarts;
                        // Each repetition starts where the one before ends, for example at 0, 40,
                        // 80 and 120 seconds for the medium rate, which leaves the joined
                        // recording without a break of its own.
                        for (int i = 0; i < repetitions; ++i) clockStarts.push_back(seconds * i);
                        joinRecordings(recordings, name, clockStarts,
                                       [&](size_t) { return recording(container, rate); });
                    }).first;
    return found->second.path(name);
}

}  // namespace

// The 120 must match the loop bound in makeClockBreakSource; a doubled file has its one break
// where the second copy begins.
size_t ClockBreakSource::breaks() const { return change == Change::shift || change == Change::doubled ? 1 : 120; }

// Built on the first call and kept, so the reference stays valid. Negative seconds step the clock
// back and positive ones jump ahead; doubled rows don't use the seconds.
const std::vector<ClockBreakSource>& clockBreakSources() {
    static const std::vector<ClockBreakSource> sources{
        {"ts_220k_back_0_2", Container::transport, Rate::low, Change::shift, -0.2},
        {"ts_220k_back_0_5", Container::transport, Rate::low, Change::shift, -0.5},
        {"ts_220k_back_1_5", Container::transport, Rate::low, Change::shift, -1.5},
        {"ts_220k_back_5", Container::transport, Rate::low, Change::shift, -5},
        {"ts_220k_ahead_11", Container::transport, Rate::low, Change::shift, 11},
        {"ts_220k_ahead_13", Container::transport, Rate::low, Change::shift, 13},
        {"ts_220k_120_ahead_11", Container::transport, Rate::low, Change::every, 11},
        {"ts_220k_120_hour_and_back", Container::transport, Rate::low, Change::alternate, 3600},
        {"ts_220k_doubled", Container::transport, Rate::low, Change::doubled, 0},
        {"ts_2M_back_0_2", Container::transport, Rate::medium, Change::shift, -0.2},
        {"ts_2M_back_0_5", Container::transport, Rate::medium, Change::shift, -0.5},
        {"ts_2M_back_1_5", Container::transport, Rate::medium, Change::shift, -1.5},
        {"ts_2M_back_5", Container::transport, Rate::medium, Change::shift, -5},
        {"ts_2M_ahead_11", Container::transport, Rate::medium, Change::shift, 11},
        {"ts_2M_ahead_13", Container::transport, Rate::medium, Change::shift, 13},
        {"ts_2M_120_ahead_11", Container::transport, Rate::medium, Change::every, 11},
        {"ts_2M_120_hour_and_back", Container::transport, Rate::medium, Change::alternate, 3600},
        {"ts_2M_doubled", Container::transport, Rate::medium, Change::doubled, 0},
        {"ts_25M_back_0_2", Container::transport, Rate::high, Change::shift, -0.2},
        {"ts_25M_back_0_5", Container::transport, Rate::high, Change::shift, -0.5},
        {"ts_25M_back_1_5", Container::transport, Rate::high, Change::shift, -1.5},
        {"ts_25M_back_5", Container::transport, Rate::high, Change::shift, -5},
        {"ts_25M_ahead_11", Container::transport, Rate::high, Change::shift, 11},
        {"ts_25M_ahead_13", Container::transport, Rate::high, Change::shift, 13},
        {"ts_25M_120_ahead_11", Container::transport, Rate::high, Change::every, 11},
        {"ts_25M_120_hour_and_back", Container::transport, Rate::high, Change::alternate, 3600},
        {"ts_25M_doubled", Container::transport, Rate::high, Change::doubled, 0},
        {"m2ts_2M_back_0_5", Container::m2ts, Rate::medium, Change::shift, -0.5},
        {"m2ts_2M_back_5", Container::m2ts, Rate::medium, Change::shift, -5},
        {"m2ts_2M_ahead_11", Container::m2ts, Rate::medium, Change::shift, 11},
        {"m2ts_2M_120_ahead_11", Container::m2ts, Rate::medium, Change::every, 11},
        {"m2ts_2M_doubled", Container::m2ts, Rate::medium, Change::doubled, 0},
        {"m2ts_220k_back_1_5", Container::m2ts, Rate::low, Change::shift, -1.5},
        {"ps_2M_back_0_2", Container::program, Rate::medium, Change::shift, -0.2},
        {"ps_2M_back_1_5", Container::program, Rate::medium, Change::shift, -1.5},
        {"ps_2M_ahead_13", Container::program, Rate::medium, Change::shift, 13},
        {"ps_2M_120_ahead_11", Container::program, Rate::medium, Change::every, 11},
        {"ps_2M_120_hour_and_back", Container::program, Rate::medium, Change::alternate, 3600},
        {"ps_2M_doubled", Container::program, Rate::medium, Change::doubled, 0},
        {"ps_25M_back_0_5", Container::program, Rate::high, Change::shift, -0.5}};
    return sources;
}

std::filesystem::path makeClockBreakSource(TempTree& tree, const ClockBreakSource& source) {
    const std::filesystem::path made = recordingOf(source.container, source.rate);
    const std::filesystem::path path = tree.path("changed" + made.extension().string());
    // Without a recording the path is still returned, but no file is made at it.
    if (!std::filesystem::exists(made)) return path;
    if (source.change == Change::doubled) {
        std::ofstream out(path, std::ios::binary);
        // A new input stream is opened for each pass so that both read from the beginning. The
        // second copy's clock starts over, and that is the break, so no times are shifted.
        for (int i = 0; i < 2; ++i) out << std::ifstream(made, std::ios::binary).rdbuf();
        return path;
    }
    // The shared recording is copied before its times change, as other rows use it too. copy_file
    // throws when the target exists, so a tree can take only one such source per extension.
    std::filesystem::copy_file(made, path);
    // 64 bits are needed for the products below: 75 MB times 120 is far beyond 32 bits.
    const auto size = static_cast<int64_t>(std::filesystem::file_size(path));
    std::vector<TimeShift> shifts;
    // Multiplying before dividing keeps the fraction: the shift starts 55% into the file, at byte
    // 22,000,000 of 40,000,000.
    if (source.change == Change::shift) shifts.push_back({size * 11 / 20, source.seconds});
    // Dividing by 121 puts the 120 places between 121 equal parts, so none falls on the very start
    // or end. When alternating, odd places add the seconds and even ones take them off, so the
    // last place, an even one, returns the clock to its original course.
    for (int i = 1; source.change != Change::shift && i <= 120; ++i)
        shifts.push_back({size * i / 121, source.change == Change::alternate && i % 2 == 0 ? -source.seconds
                                                                                           : source.seconds});
    shiftTimesFrom(path.string(), shifts);
    return path;
}

}  // namespace testsupport
