#include "platform/qkvk/reading/QKVKBreakMap.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "platform/qkvk/QKVKFFmpegOwners.h"
#include "platform/qkvk/reading/QKVKMediaFileInput.h"
#include "platform/qkvk/reading/QKVKPacketTimeline.h"

namespace qkvk {

namespace {

// Probes lie about this much of the file apart, at the file's rate. Where that is less than the
// minimum (below about 1 Mb/s), a probe reads a good part of what lies between two and the
// file's own variations of rate are as large as a step back the rule follows: the file is
// read whole.
constexpr int64_t kProbeSpacingMicroseconds = 2'000'000;
constexpr int64_t kMinimumProbeSpacingBytes = 256 * 1024;
constexpr int64_t kMaximumProbes = 4096;
// A file this small is read whole.
constexpr int64_t kReadWholeBytes = 16 << 20;
// The bit rate assumed when the file states none.
constexpr int64_t kAssumedBitRate = 25'000'000;
// A transport stream hands a packet once the next one of its stream begins, so packets that
// begin before a place may come after one that begins past it: read this much of the file
// further (a PES packet of sound lasts a fraction of it), or these many bytes where the
// file's rate is not known yet.
constexpr int64_t kReorderMicroseconds = 1'000'000;
constexpr int64_t kReorderBytes = 1 << 20;
// The start of the file read for its streams' first packets and for its rate of time to bytes.
constexpr int64_t kFirstPacketsBytes = 1 << 20;
// Where more than one probed step in this many disagrees with the rate (or the rate probed
// disagrees by more than this factor with the rate read), breaks are dense: the file is read
// whole.
constexpr size_t kDenseBreaksSteps = 4;
constexpr int64_t kRateFactor = 2;
// A seek bisects a stretch down to this many bytes.
constexpr int64_t kSeekBisectBytes = 64 * 1024;
constexpr size_t kCachedFiles = 32;
constexpr int64_t kRoundingMicroseconds = 100;

// The packet's decode time (else its presentation time) in microseconds.
std::optional<int64_t> microsecondsOf(const AVFormatContext& context, const AVPacket& packet) {
    const int64_t time = packet.dts != AV_NOPTS_VALUE ? packet.dts : packet.pts;
    const AVRational base = context.streams[packet.stream_index]->time_base;
    if (time == AV_NOPTS_VALUE || base.num <= 0 || base.den <= 0) return std::nullopt;
    return av_rescale_q(time, base, AV_TIME_BASE_Q);
}

bool seekToByte(AVFormatContext& context, int64_t position) {
    return av_seek_frame(&context, -1, position, AVSEEK_FLAG_BYTE) >= 0;
}

bool isPlaced(const AVFormatContext& context, int stream) {
    const AVStream& s = *context.streams[stream];
    return s.discard != AVDISCARD_ALL && QKVKPacketTimeline::placesStream(s);
}

// Transport stream packets are 188 bytes long, or 192 where each begins with a 4-byte time code
// (.m2ts); the sync byte opens the 188.
constexpr int kTSPacketBytes = 188;
constexpr uint8_t kTSSync = 0x47;
constexpr int kTSSyncsToFind = 3;
// A probe of a transport stream reads this much at a time.
constexpr int kTSReadBytes = 32 * 1024;

// The length of the transport stream packets of the file that `context` reads, from the
// syncs at its start; 0 when it is not a transport stream.
int transportPacketBytes(AVFormatContext& context) {
    if (!context.pb || std::string_view(context.iformat->name) != "mpegts") return 0;
    std::array<uint8_t, 4 + 192 * kTSSyncsToFind> start{};
    if (avio_seek(context.pb, 0, SEEK_SET) < 0 ||
        avio_read(context.pb, start.data(), static_cast<int>(start.size())) != static_cast<int>(start.size()))
        return 0;
    for (const int bytes : {kTSPacketBytes, kTSPacketBytes + 4}) {
        const int sync = bytes - kTSPacketBytes;
        bool all = true;
        for (int i = 0; i < kTSSyncsToFind; ++i) all = all && start[static_cast<size_t>(sync + i * bytes)] == kTSSync;
        if (all) return bytes;
    }
    return 0;
}

// A time of a PES header (33 bits in five bytes, with marker bits).
int64_t pesTime(const uint8_t* b) {
    return (int64_t{b[0] & 0x0e} << 29) | (int64_t{b[1]} << 22) | (int64_t{b[2] & 0xfe} << 14) |
           (int64_t{b[3]} << 7) | (b[4] >> 1);
}

// The decode time (else the presentation time) that the PES header in a payload states, in
// the stream's 33-bit clock; none when it states none. False when the header does not lie
// whole in the payload.
bool pesHeaderTime(const uint8_t* payload, size_t length, std::optional<int64_t>& time) {
    time.reset();
    if (length < 9 || payload[0] != 0 || payload[1] != 0 || payload[2] != 1) return length >= 9;
    // Stream ids without the optional header: program stream map, padding, private 2, ECM, EMM,
    // directory, DSM-CC, H.222.1 type E.
    const uint8_t id = payload[3];
    if (id == 0xbc || id == 0xbe || id == 0xbf || id == 0xf0 || id == 0xf1 || id == 0xff || id == 0xf2 || id == 0xf8)
        return true;
    const int flags = payload[7] >> 6;
    if (flags < 2) return true;
    const size_t needed = flags == 3 ? 19 : 14;
    if (length < needed) return false;
    time = pesTime(payload + (flags == 3 ? 14 : 9));
    return true;
}

// A 33-bit time as the demuxer gives it, which reckons a wrap of the clock from the stream's
// first time: a time over a minute before that first one comes after a wrap, unless the first
// lies near the wrap, when a time from a minute before it on comes before the wrap.
int64_t unwrapped(const AVStream& stream, int64_t time) {
    const int bits = stream.pts_wrap_bits;
    if (bits <= 0 || bits >= 63 || stream.start_time == AV_NOPTS_VALUE) return time;
    const int64_t wrap = int64_t{1} << bits;
    const int64_t first = stream.start_time & (wrap - 1);
    const int64_t minute = av_rescale(60, stream.time_base.den, stream.time_base.num);
    const int64_t reference = first - minute;
    const bool adds = first < wrap - (wrap >> 3) || first < wrap - minute;
    if (adds && time < reference) return time + wrap;
    if (!adds && time >= reference) return time - wrap;
    return time;
}

// probeTimes straight from the packets of a transport stream (`packetBytes` long): the time in
// the header of each stream's first PES packet that begins in [position, end), without
// waiting, as the demuxer does, for the next PES packet to begin. None when a header does not
// lie whole in its packet (the demuxer is asked then).
std::optional<std::map<int, int64_t>> probeTransportTimes(AVFormatContext& context, int packetBytes,
                                                          int64_t position, int64_t end, size_t wanted,
                                                          int only) {
    std::map<int, int> streamOfPid;
    for (unsigned i = 0; i < context.nb_streams; ++i)
        if ((only < 0 || static_cast<int>(i) == only) && isPlaced(context, static_cast<int>(i)))
            streamOfPid[context.streams[i]->id] = static_cast<int>(i);
    std::map<int, int64_t> times;
    if (avio_seek(context.pb, position, SEEK_SET) < 0) return times;
    const int sync = packetBytes - kTSPacketBytes;
    std::vector<uint8_t> buffer(static_cast<size_t>(kTSReadBytes));
    size_t held = 0;
    int64_t bufferStart = position;
    bool synced = false;
    for (;;) {
        const int got = avio_read(context.pb, buffer.data() + held, static_cast<int>(buffer.size() - held));
        if (got <= 0) return times;
        held += static_cast<size_t>(got);
        size_t at = 0;
        // A probe lands anywhere in a packet: the packets begin where syncs follow one another.
        const auto syncedAt = [&](size_t from) {
            for (int i = 0; i < kTSSyncsToFind; ++i)
                if (buffer[from + sync + static_cast<size_t>(i * packetBytes)] != kTSSync) return false;
            return true;
        };
        if (!synced) {
            while (at + static_cast<size_t>(kTSSyncsToFind * packetBytes) <= held && !syncedAt(at)) ++at;
            if (at + static_cast<size_t>(kTSSyncsToFind * packetBytes) > held) return times;
            synced = true;
        }
        for (; at + static_cast<size_t>(packetBytes) <= held; at += static_cast<size_t>(packetBytes)) {
            if (bufferStart + static_cast<int64_t>(at) >= end) return times;
            const uint8_t* packet = buffer.data() + at + sync;
            if (packet[0] != kTSSync) return std::nullopt;
            const bool unitStart = packet[1] & 0x40;
            const int pid = ((packet[1] & 0x1f) << 8) | packet[2];
            const auto stream = streamOfPid.find(pid);
            if (!unitStart || stream == streamOfPid.end() || times.contains(stream->second)) continue;
            const int control = (packet[3] >> 4) & 3;
            if (!(control & 1)) continue;
            const size_t payload = 4 + ((control & 2) ? 1 + size_t{packet[4]} : 0);
            if (payload >= kTSPacketBytes) continue;
            std::optional<int64_t> time;
            if (!pesHeaderTime(packet + payload, kTSPacketBytes - payload, time)) return std::nullopt;
            if (!time) continue;
            const AVStream& s = *context.streams[stream->second];
            if (s.time_base.num <= 0 || s.time_base.den <= 0) continue;
            times.emplace(stream->second, av_rescale_q(unwrapped(s, *time), s.time_base, AV_TIME_BASE_Q));
            if (times.size() >= wanted) return times;
        }
        // What is left of a packet goes to the buffer's start.
        std::copy(buffer.begin() + static_cast<ptrdiff_t>(at), buffer.begin() + static_cast<ptrdiff_t>(held),
                  buffer.begin());
        bufferStart += static_cast<int64_t>(at);
        held -= at;
    }
}

// The first time (microseconds on the file's clock) of each read placed stream (only of
// `only`, when not negative) among the PES packets that begin in [position, end); reading
// stops once `wanted` streams were found. A transport stream (of `packetBytes` packets) is
// read straight from its packets' headers. Through the demuxer, packets of a PES begun before
// the place, which a reading from it may still give, are passed over.
std::map<int, int64_t> probeTimes(AVFormatContext& context, int packetBytes, int64_t position, int64_t end,
                                  size_t wanted, int only = -1) {
    if (packetBytes > 0)
        if (auto times = probeTransportTimes(context, packetBytes, position, end, wanted, only)) return *times;
    std::map<int, int64_t> times;
    QKVKPacketPointer packet(av_packet_alloc());
    if (!packet || !seekToByte(context, position)) return times;
    while (times.size() < wanted && av_read_frame(&context, packet.get()) >= 0) {
        const AVPacket& read = *packet;
        const bool past = read.pos >= end;
        if (!past && read.pos >= position && (only < 0 || read.stream_index == only) && isPlaced(context, read.stream_index))
            if (const auto time = microsecondsOf(context, read)) times.emplace(read.stream_index, *time);
        av_packet_unref(packet.get());
        if (past) break;
    }
    return times;
}

// Reads the packets that begin in [from, to) through a timeline of their own, and adds the
// breaks it decides to the map. Reading starts `lead` bytes earlier, so that the timeline
// knows where each stream goes on at `from`, and ends `reorder` bytes later. A transport stream hands a packet only once the
// next one of its stream begins, so the last packets before a break may come after the first
// ones past it: the offsets the timeline gives are taken in file order, each break where
// they change. Gives the time (microseconds) that the packets
// read span on the timeline, breaks closed.
int64_t readStretch(AVFormatContext& context, int64_t lead, int64_t from, int64_t to, int64_t reorder,
                    std::vector<QKVKBreakMap::Stretch>& stretches) {
    QKVKPacketPointer packet(av_packet_alloc());
    if (!packet || !seekToByte(context, from - lead)) return 0;
    std::optional<QKVKPacketTimeline> timeline;
    struct Placed {
        int64_t position;
        int64_t offset;  // the timeline's, from where reading started
        int64_t time;    // on the file's clock
    };
    std::vector<Placed> placed;
    QKVKBreakMap::Places places;
    while (av_read_frame(&context, packet.get()) >= 0) {
        AVPacket& read = *packet;
        if (read.pos >= to + reorder) break;
        QKVKBreakMap::carryPlace(read, places);
        const auto time = microsecondsOf(context, read);
        if (isPlaced(context, read.stream_index) && time) {
            // Reading from the middle of the file starts the timeline where reading starts.
            if (!timeline)
                timeline = from - lead > 0 ? QKVKPacketTimeline::forFile(context, *time)
                                           : QKVKPacketTimeline::forFile(context);
            timeline->place(read, context.streams[read.stream_index]->time_base);
            if (read.pos >= from && read.pos < to) placed.push_back({read.pos, timeline->offset(), *time});
        }
        av_packet_unref(packet.get());
    }
    if (placed.empty()) return 0;
    const auto [earliest, latest] = std::minmax_element(
        placed.begin(), placed.end(), [](const Placed& a, const Placed& b) { return a.time + a.offset < b.time + b.offset; });
    const int64_t span = latest->time + latest->offset - (earliest->time + earliest->offset);
    std::stable_sort(placed.begin(), placed.end(),
                     [](const Placed& a, const Placed& b) { return a.position < b.position; });
    // The file's first stretch starts from the file's start; a later one from the map so far.
    const int64_t base = stretches.back().offset - (from - lead > 0 ? placed.front().offset : 0);
    int64_t offset = stretches.back().offset;
    for (const Placed& p : placed) {
        // The rule's rounding moves the offset by a microsecond between streams.
        if (std::abs(base + p.offset - offset) < kRoundingMicroseconds) continue;
        offset = base + p.offset;
        const QKVKBreakMap::Stretch stretch{p.position, offset, p.time + offset};
        if (p.position > stretches.back().position) stretches.push_back(stretch);
        else stretches.back() = stretch;
    }
    return span;
}

// The decode times probed at one place of the file, by stream.
using Probe = std::map<int, int64_t>;

// The file's rate of time to bytes (bytes per second) as the probes give it: the median of the
// rates of their steps (of the first stream two probes share), so that the steps over a break
// count for nothing while they are fewer than half; 0 when no step goes forward.
double probedRate(const std::vector<Probe>& probes, size_t from, int64_t spacing) {
    std::vector<double> rates;
    for (size_t i = from; i + 1 < probes.size(); ++i)
        for (const auto& [stream, time] : probes[i])
            if (const auto next = probes[i + 1].find(stream); next != probes[i + 1].end()) {
                if (next->second > time)
                    rates.push_back(static_cast<double>(spacing) * AV_TIME_BASE / static_cast<double>(next->second - time));
                break;
            }
    if (rates.empty()) return 0;
    std::nth_element(rates.begin(), rates.begin() + static_cast<ptrdiff_t>(rates.size() / 2), rates.end());
    return rates[rates.size() / 2];
}

// How far each placed stream's probed step may lie from what the file's rate gives before the
// stretch is read: a step back the rule follows on a stream of its kind is longer (0.1 s for
// pictures, whose probed times are a frame apart; a second for sound, which comes several
// frames to a PES packet).
std::map<int, int64_t> tolerances(const AVFormatContext& context) {
    std::map<int, int64_t> tolerance;
    for (unsigned i = 0; i < context.nb_streams; ++i)
        tolerance[static_cast<int>(i)] = context.streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO
                                             ? QKVKPacketTimeline::kStepBackMicroseconds
                                             : QKVKPacketTimeline::kSoundStepBackMicroseconds;
    return tolerance;
}

// Whether the times probed at a place follow on from those probed at the place before as the
// file's rate has it: the same streams, each on by the time the bytes between take
// (`expected`, microseconds) within its tolerance. A step that disagrees more may hide a
// break, even where a later packet makes up for it.
bool followsOn(const Probe& earlier, const Probe& later, int64_t expected, const std::map<int, int64_t>& tolerance) {
    if (earlier.empty() || earlier.size() != later.size()) return false;
    for (auto a = earlier.begin(), b = later.begin(); a != earlier.end(); ++a, ++b)
        if (a->first != b->first || std::abs(b->second - a->second - expected) > tolerance.at(a->first)) return false;
    return true;
}

// Bytes between probes: about kProbeSpacingMicroseconds of the file at its stated bit rate;
// 0 (read whole) for a small file.
int64_t probeSpacing(const AVFormatContext& context, int64_t size) {
    if (size <= kReadWholeBytes) return 0;
    const int64_t bitRate = context.bit_rate > 0 ? context.bit_rate : kAssumedBitRate;
    return std::max({kMinimumProbeSpacingBytes, bitRate / 8 * kProbeSpacingMicroseconds / AV_TIME_BASE,
                     size / kMaximumProbes + 1});
}

// The map of the file at the URL, opened anew: none when it cannot be read, or when it is no
// longer the file whose identity is given (another was put under its name since).
std::shared_ptr<const QKVKBreakMap> build(const nerith::FileURL& url, const QKVKFileIdentity& identity) {
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) return nullptr;
    raw->probesize = kProbeSizeBytes;
    raw->max_analyze_duration = kAnalyzeDurationMicroseconds;
    if (openMediaFile(&raw, url, kProbeReadBufferBytes) < 0) return nullptr;
    MediaFileContext context(raw);
    if (identityOf(*context) != identity) return nullptr;
    boundFrameRateProbe(*context);
    if (avformat_find_stream_info(context.get(), nullptr) < 0) return nullptr;
    return std::make_shared<const QKVKBreakMap>(
        QKVKBreakMap::find(*context, probeSpacing(*context, avio_size(context->pb))));
}

}  // namespace

QKVKBreakMap QKVKBreakMap::find(AVFormatContext& context, int64_t probeSpacingBytes) {
    QKVKBreakMap map;
    map.fileSize_ = context.pb ? avio_size(context.pb) : -1;
    if (!QKVKPacketTimeline::forFile(context).followsBreaks()) return map;
    size_t placed = 0;
    for (unsigned i = 0; i < context.nb_streams; ++i) {
        const bool places = QKVKPacketTimeline::placesStream(*context.streams[i]);
        context.streams[i]->discard = places ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
        placed += places ? 1 : 0;
    }
    const int64_t size = map.fileSize_;
    map.packetBytes_ = transportPacketBytes(context);
    const auto readWhole = [&] {
        map.stretches_ = {Stretch{0, 0, std::numeric_limits<int64_t>::min()}};
        readStretch(context, 0, 0, size > 0 ? size : INT64_MAX, 0, map.stretches_);
        return map;
    };
    if (probeSpacingBytes <= 0 || size <= 2 * probeSpacingBytes) return readWhole();
    // The start of the file is read for its streams' first packets and for the file's own rate
    // of time to bytes, which the times read give with their breaks closed.
    const int64_t firstEnd = std::max(kFirstPacketsBytes, probeSpacingBytes);
    const int64_t firstSpan = readStretch(context, 0, 0, firstEnd, kReorderBytes, map.stretches_);
    if (firstSpan <= 0) return readWhole();
    const double readRate = static_cast<double>(firstEnd) * AV_TIME_BASE / static_cast<double>(firstSpan);
    // Probes lie at the start of each stretch of `spacing` bytes: at most as far apart as asked,
    // about kProbeSpacingMicroseconds of the file at the rate read.
    const auto rateSpacing = static_cast<int64_t>(readRate * kProbeSpacingMicroseconds / AV_TIME_BASE);
    if (rateSpacing < kMinimumProbeSpacingBytes) return readWhole();
    const int64_t spacing = std::min(probeSpacingBytes, rateSpacing);
    const size_t count = static_cast<size_t>((size + spacing - 1) / spacing);
    const size_t first = static_cast<size_t>((firstEnd + spacing - 1) / spacing);
    if (first + 2 >= count) return readWhole();
    // A probe stops looking for a stream that has no packet nearby (sound that pauses): the
    // probes on either side of the pause then differ, and what lies between is read.
    const int64_t window = spacing / 2;
    std::vector<Probe> probes(count);
    for (size_t i = first - 1; i < count; ++i) {
        const int64_t position = static_cast<int64_t>(i) * spacing;
        probes[i] = probeTimes(context, map.packetBytes_, position, position + window, placed);
    }
    // The probes' rate counts for the file's while it agrees with the rate read: where most
    // steps hold breaks (dense breaks all alike) it does not.
    const double rate = probedRate(probes, first - 1, spacing);
    if (rate <= 0 || rate > kRateFactor * readRate || rate * kRateFactor < readRate) return readWhole();
    const auto expected = static_cast<int64_t>(static_cast<double>(spacing) * AV_TIME_BASE / rate);
    const auto tolerance = tolerances(context);
    std::vector<bool> breaksOff(count, false);
    size_t disagreeing = 0;
    for (size_t i = first - 1; i + 1 < count; ++i) {
        breaksOff[i] = !followsOn(probes[i], probes[i + 1], expected, tolerance);
        disagreeing += breaksOff[i] ? 1 : 0;
    }
    if (disagreeing * kDenseBreaksSteps > count - first) return readWhole();
    // Read are the first stretches, the last (what no probe follows) and each run of stretches
    // whose probes disagree, with the stretch after it, where the other streams' first
    // packets after a break come.
    const auto reads = [&](size_t i) { return i < first || i + 1 >= count || breaksOff[i]; };
    const auto reorder = static_cast<int64_t>(readRate * kReorderMicroseconds / AV_TIME_BASE);
    struct Run {
        int64_t from, to;
    };
    std::vector<Run> runs;
    int64_t planned = 0;
    for (size_t i = 0; i < count;) {
        if (!reads(i)) {
            ++i;
            continue;
        }
        bool broken = false;
        size_t end = i;
        for (; end < count && reads(end); ++end) broken = broken || breaksOff[end];
        const int64_t from = i == 0 ? firstEnd : static_cast<int64_t>(i) * spacing;
        const int64_t to = std::min(size, static_cast<int64_t>(broken ? end + 1 : end) * spacing);
        if (to > from) {
            runs.push_back({from, to});
            planned += to - from + 2 * reorder;
        }
        i = end;
    }
    if (2 * planned > size) return readWhole();
    // Reading starts as far before a run as it ends after it: a second of the file holds each
    // stream's packets.
    for (const Run& run : runs)
        readStretch(context, reorder, run.from, run.to, reorder, map.stretches_);
    return map;
}

std::shared_ptr<const QKVKBreakMap> QKVKBreakMap::forFile(const AVFormatContext& opened, const nerith::FileURL& url) {
    const auto identity = identityOf(opened);
    if (!identity) return nullptr;
    struct Entry {
        std::once_flag found;
        std::shared_ptr<const QKVKBreakMap> map;
    };
    static std::mutex mutex;
    static std::map<QKVKFileIdentity, std::shared_ptr<Entry>> cache;
    std::shared_ptr<Entry> entry;
    {
        std::lock_guard lock(mutex);
        auto found = cache.find(*identity);
        if (found == cache.end()) {
            if (cache.size() >= kCachedFiles) cache.erase(cache.begin());
            found = cache.emplace(*identity, std::make_shared<Entry>()).first;
        }
        entry = found->second;
    }
    // Every reader of the file waits for the one that finds its map.
    std::call_once(entry->found, [&] { entry->map = build(url, *identity); });
    if (!entry->map) {
        // A map not found is not kept: a later reading of the file tries again.
        std::lock_guard lock(mutex);
        if (const auto found = cache.find(*identity); found != cache.end() && found->second == entry) cache.erase(found);
    }
    return entry->map;
}

void QKVKBreakMap::carryPlace(AVPacket& packet, Places& places) {
    if (packet.pos >= 0) {
        places[packet.stream_index] = packet.pos;
    } else if (const auto last = places.find(packet.stream_index); last != places.end()) {
        packet.pos = last->second;
    }
}

int64_t QKVKBreakMap::offsetAt(int64_t position) const {
    const auto after = std::upper_bound(stretches_.begin() + 1, stretches_.end(), position,
                                        [](int64_t place, const Stretch& s) { return place < s.position; });
    return std::prev(after)->offset;
}

const QKVKBreakMap::Stretch& QKVKBreakMap::stretchAtTime(int64_t microseconds) const {
    for (auto it = stretches_.rbegin(); it != stretches_.rend(); ++it)
        if (it->start <= microseconds) return *it;
    return stretches_.front();
}

int64_t QKVKBreakMap::endOf(const Stretch& stretch) const {
    const auto next = std::upper_bound(stretches_.begin(), stretches_.end(), stretch.position,
                                       [](int64_t position, const Stretch& s) { return position < s.position; });
    return next != stretches_.end() ? next->position : fileSize_;
}

bool QKVKBreakMap::seek(AVFormatContext& context, int stream, int64_t time) const {
    const AVRational base = context.streams[stream]->time_base;
    const Stretch& stretch = stretchAtTime(av_rescale_q(time, base, AV_TIME_BASE_Q));
    const int64_t fileTime = time - av_rescale_q(stretch.offset, AV_TIME_BASE_Q, base);
    if (stretches_.size() == 1 || fileSize_ <= 0)
        return av_seek_frame(&context, stream, fileTime, AVSEEK_FLAG_BACKWARD) >= 0;
    // FFmpeg's own seek would look for the file's time through every stretch.
    const int64_t wanted = av_rescale_q(fileTime, base, AV_TIME_BASE_Q);
    int64_t low = stretch.position;
    int64_t high = endOf(stretch);
    while (high - low > kSeekBisectBytes) {
        const int64_t middle = low + (high - low) / 2;
        const auto times = probeTimes(context, packetBytes_, middle, high, 1, stream);
        if (times.empty() || times.begin()->second > wanted) high = middle;
        else low = middle;
    }
    return seekToByte(context, low);
}

}  // namespace qkvk
