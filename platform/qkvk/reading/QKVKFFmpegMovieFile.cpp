#include "platform/qkvk/reading/QKVKFFmpegMovieFile.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
}

#include "NerithKit/utils/CheckedMath.h"
#include "platform/logging/NRTLogging.h"
#include "platform/qkvk/QKMetadataContainer.h"
#include "platform/qkvk/QKVKCodecParameters.h"
#include "platform/qkvk/QKVKFFmpegOwners.h"
#include "platform/qkvk/QKVKFFmpegLogging.h"
#include "platform/qkvk/QKVKMediaDescriptionUtils.h"
#include "platform/qkvk/reading/QKVKFileTrack.h"
#include "platform/qkvk/reading/QKVKLateSound.h"
#include "platform/qkvk/reading/QKVKMediaFileInput.h"
#include "platform/qkvk/reading/QKVKMovieReader.h"
#include "platform/qkvk/reading/QKVKTrackEdits.h"
#include "platform/qkvk/QKVKTimeCodeDescription.h"
#include "platform/qkvk/QKVKVideoFormatMatrix.h"

namespace qkvk {

using nerith::fourCharCode;
using nerith::FourCharCode;

namespace {

// Wall-clock time one open may take before FFmpeg's reads are interrupted.
constexpr auto kOpenTimeBudget = std::chrono::seconds(20);
// Packets read at most while looking for an MPEG-2 group-of-pictures timecode.
constexpr int kGOPScanPackets = 64;
// How far a timecode track's rate may lie from the video's frames and still name their rate:
// NTSC rates are 0.1% below the whole ones.
constexpr double kNominalRateTolerance = 0.01;

// Tells why a stream of the file is not read, at the level shown by default: what a
// conversion leaves out is said.
void logUnreadStream(const nerith::FileURL& url, unsigned streamIndex, const char* why) {
    if (platform::NRTLogging::logLevel() >= 3)
        platform::NRTLogging::log("QKVKFFmpegMovieFile.cpp", __LINE__, "openFFmpegMovieFile", "%s, stream %u: %s",
                                  url.path().c_str(), streamIndex, why);
}

bool isPrintable(uint32_t tag) {
    for (int i = 0; i < 4; ++i) {
        const unsigned c = (tag >> (8 * i)) & 0xff;
        if (c < 0x20 || c > 0x7e) return false;
    }
    return true;
}

// FFmpeg keeps a tag's first character in its lowest byte.
FourCharCode codeFromTag(uint32_t tag) {
    return ((tag & 0xff) << 24) | (((tag >> 8) & 0xff) << 16) | (((tag >> 16) & 0xff) << 8) | (tag >> 24);
}

FourCharCode videoCodecFromID(const AVCodecParameters& codec) {
    switch (codec.codec_id) {
        case AV_CODEC_ID_H264: return fourCharCode("avc1");
        case AV_CODEC_ID_HEVC: return fourCharCode("hvc1");
        case AV_CODEC_ID_PRORES:
            switch (codec.profile) {
                case FF_PROFILE_PRORES_PROXY: return fourCharCode("apco");
                case FF_PROFILE_PRORES_LT: return fourCharCode("apcs");
                case FF_PROFILE_PRORES_HQ: return fourCharCode("apch");
                case FF_PROFILE_PRORES_4444: return fourCharCode("ap4h");
                case FF_PROFILE_PRORES_XQ: return fourCharCode("ap4x");
                default: return fourCharCode("apcn");
            }
        case AV_CODEC_ID_MPEG2VIDEO: return fourCharCode("mp2v");
        case AV_CODEC_ID_MPEG4: return fourCharCode("mp4v");
        case AV_CODEC_ID_DNXHD: return codec.profile > FF_PROFILE_DNXHD ? fourCharCode("AVdh") : fourCharCode("AVdn");
        case AV_CODEC_ID_DVVIDEO: return codec.height == 576 ? fourCharCode("dvcp") : fourCharCode("dvc ");
        case AV_CODEC_ID_MJPEG: return fourCharCode("jpeg");
        case AV_CODEC_ID_JPEG2000: return fourCharCode("mjp2");
        case AV_CODEC_ID_VP9: return fourCharCode("vp09");
        case AV_CODEC_ID_AV1: return fourCharCode("av01");
        case AV_CODEC_ID_V210: return fourCharCode("v210");
        case AV_CODEC_ID_QTRLE: return fourCharCode("rle ");
        default: return 0;
    }
}

FourCharCode videoCodec(const AVCodecParameters& codec) {
    if (codec.codec_tag != 0 && isPrintable(codec.codec_tag)) return codeFromTag(codec.codec_tag);
    return videoCodecFromID(codec);
}

FourCharCode audioFormat(const AVCodecParameters& codec) {
    if (av_get_bits_per_sample(codec.codec_id) > 0 && avcodec_get_type(codec.codec_id) == AVMEDIA_TYPE_AUDIO) {
        const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec.codec_id);
        if (descriptor && std::string_view(descriptor->name).starts_with("pcm_")) {
            if (codec.codec_id == AV_CODEC_ID_PCM_MULAW) return fourCharCode("ulaw");
            if (codec.codec_id == AV_CODEC_ID_PCM_ALAW) return fourCharCode("alaw");
            return fourCharCode("lpcm");
        }
    }
    switch (codec.codec_id) {
        case AV_CODEC_ID_AAC: return fourCharCode("aac ");
        case AV_CODEC_ID_MP3: return fourCharCode(".mp3");
        case AV_CODEC_ID_MP2: return fourCharCode(".mp2");
        case AV_CODEC_ID_MP1: return fourCharCode(".mp1");
        case AV_CODEC_ID_AC3: return fourCharCode("ac-3");
        case AV_CODEC_ID_EAC3: return fourCharCode("ec-3");
        case AV_CODEC_ID_ALAC: return fourCharCode("alac");
        case AV_CODEC_ID_FLAC: return fourCharCode("flac");
        case AV_CODEC_ID_OPUS: return fourCharCode("opus");
        case AV_CODEC_ID_ADPCM_IMA_QT: return fourCharCode("ima4");
        case AV_CODEC_ID_AMR_NB: return fourCharCode("samr");
        default: break;
    }
    if (codec.codec_tag != 0 && isPrintable(codec.codec_tag)) return codeFromTag(codec.codec_tag);
    return 0;
}

QKVKStreamBasicDescription streamDescription(const AVCodecParameters& codec) {
    using D = QKVKStreamBasicDescription;
    D asbd;
    asbd.sampleRate = codec.sample_rate;
    asbd.formatID = audioFormat(codec);
    asbd.channelsPerFrame = codec.ch_layout.nb_channels > 0 ? static_cast<uint32_t>(codec.ch_layout.nb_channels) : 0;
    if (asbd.formatID == fourCharCode("lpcm")) {
        const int bits = av_get_bits_per_sample(codec.codec_id);
        const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec.codec_id);
        const std::string_view name = descriptor ? descriptor->name : "";
        asbd.bitsPerChannel = static_cast<uint32_t>(bits);
        asbd.formatFlags = D::kIsPacked;
        if (name.starts_with("pcm_f")) asbd.formatFlags |= D::kIsFloat;
        if (name.starts_with("pcm_s")) asbd.formatFlags |= D::kIsSignedInteger;
        if (name.ends_with("be")) asbd.formatFlags |= D::kIsBigEndian;
        if (name.ends_with("planar")) asbd.formatFlags |= D::kIsNonInterleaved;
        const uint32_t bytesPerSample = static_cast<uint32_t>(bits + 7) / 8;
        asbd.bytesPerFrame =
            (asbd.formatFlags & D::kIsNonInterleaved) ? bytesPerSample : bytesPerSample * asbd.channelsPerFrame;
        asbd.bytesPerPacket = asbd.bytesPerFrame;
        asbd.framesPerPacket = 1;
    } else if (codec.frame_size > 0) {
        asbd.framesPerPacket = static_cast<uint32_t>(codec.frame_size);
    }
    return asbd;
}

QKVKChannelLayout channelLayout(const AVChannelLayout& layout) {
    QKVKChannelLayout result;
    const uint32_t channels = layout.nb_channels > 0 ? static_cast<uint32_t>(layout.nb_channels) : 0;
    uint64_t mask = layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : 0;
    // One or two channels without positions play as mono or stereo.
    if (mask == 0 && channels == 1) mask = AV_CH_LAYOUT_MONO;
    if (mask == 0 && channels == 2) mask = AV_CH_LAYOUT_STEREO;
    if (mask != 0) {
        if (mask == AV_CH_LAYOUT_MONO) {
            result.layoutTag = QKVKChannelLayout::kMono;
        } else if (mask == AV_CH_LAYOUT_STEREO) {
            result.layoutTag = QKVKChannelLayout::kStereo;
        } else {
            result.layoutTag = QKVKChannelLayout::kUseChannelBitmap;
            result.channelBitmap = mask;
        }
    } else if (channels > 0) {
        result.layoutTag = QKVKChannelLayout::kDiscreteInOrder | (channels & 0xffff);
    }
    return result;
}

// The decoder's configuration as sample description atoms: "esds" (4 bytes of version and
// flags, then the AAC configuration) or "alac".
void addConfigurationAtoms(QKVKAudioDescription& audio, const AVCodecParameters& codec) {
    if (codec.extradata_size <= 0 || !codec.extradata) return;
    const bool aac = codec.codec_id == AV_CODEC_ID_AAC;
    if (!aac && codec.codec_id != AV_CODEC_ID_ALAC) return;
    const size_t header = aac ? 4 : 0;
    std::vector<uint8_t> atom(header + static_cast<size_t>(codec.extradata_size), 0);
    std::copy_n(codec.extradata, codec.extradata_size, atom.begin() + static_cast<std::ptrdiff_t>(header));
    const std::string name = aac ? "esds" : "alac";
    audio.setValueForMediaExtension(QKVKExtensionAtoms{{name, std::move(atom)}}, kQKVKSampleDescriptionExtensionAtoms);
}

AVRational frameRate(const AVStream& stream) {
    if (stream.avg_frame_rate.num > 0 && stream.avg_frame_rate.den > 0) return stream.avg_frame_rate;
    if (stream.r_frame_rate.num > 0 && stream.r_frame_rate.den > 0) return stream.r_frame_rate;
    return {0, 1};
}

// A stream's duration in ticks of its time base; the container's when the stream has none.
int64_t streamTicks(const AVFormatContext& context, const AVStream& stream) {
    if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0) return stream.duration;
    if (context.duration != AV_NOPTS_VALUE && context.duration > 0)
        return av_rescale_q(context.duration, AV_TIME_BASE_Q, stream.time_base);
    return 0;
}

struct TrackTiming {
    int32_t timeScale = 0;
    int64_t duration = 0;
};

// How long a track's edits show it (ticks of `timeScale`), from its first edit that shows
// media, as the movie's start is that of its tracks' first shown media; none where the list
// does not say (a fragmented movie's, whose last edit may show the rest of the media).
std::optional<int64_t> shownDuration(const QKVKEditList& list, int64_t movieTimeScale, int32_t timeScale) {
    if (list.fragmented || movieTimeScale <= 0 || movieTimeScale > INT32_MAX || timeScale <= 0) return std::nullopt;
    int64_t ticks = 0;
    bool shown = false;
    for (const QKVKTrackEdit& edit : list.edits) {
        shown = shown || (edit.mediaTime >= 0 && edit.movieDuration > 0);
        if (shown) ticks = nerith::checked::saturatingAdd(ticks, std::max<int64_t>(edit.movieDuration, 0));
    }
    if (!shown) return std::nullopt;
    const int64_t duration = av_rescale_q(ticks, AVRational{1, static_cast<int>(movieTimeScale)}, AVRational{1, timeScale});
    return duration >= 0 && duration != INT64_MIN ? std::optional<int64_t>(duration) : std::nullopt;
}

// Ticks of num/den seconds become den-per-second units.
TrackTiming timingOf(const AVFormatContext& context, const AVStream& stream) {
    if (stream.time_base.num <= 0 || stream.time_base.den <= 0) return {};
    const int64_t ticks = streamTicks(context, stream);
    return {stream.time_base.den, ticks > INT64_MAX / stream.time_base.num ? 0 : ticks * stream.time_base.num};
}

// Where the movie's timeline begins, in microseconds: the container's start where the stream
// analysis ran and found it, else the earliest start of the video and audio streams. QuickTime
// and MPEG-4 with complete headers are not analysed, but their demuxer gives each stream's
// start from its edit list; a stream without one (no edit, or a fragmented movie's) starts at
// the media's zero.
std::optional<int64_t> movieStartOf(const AVFormatContext& context) {
    if (context.start_time != AV_NOPTS_VALUE) return context.start_time;
    std::optional<int64_t> earliest;
    for (unsigned i = 0; i < context.nb_streams; ++i) {
        const AVStream& stream = *context.streams[i];
        const AVMediaType type = stream.codecpar->codec_type;
        const bool picture = type == AVMEDIA_TYPE_VIDEO && !(stream.disposition & AV_DISPOSITION_ATTACHED_PIC);
        if (!picture && type != AVMEDIA_TYPE_AUDIO) continue;
        const bool known = stream.start_time != AV_NOPTS_VALUE && stream.time_base.num > 0 && stream.time_base.den > 0;
        const int64_t start = known ? av_rescale_q(stream.start_time, stream.time_base, AV_TIME_BASE_Q) : 0;
        earliest = std::min(earliest.value_or(start), start);
    }
    return earliest;
}

bool isDropFrameText(const char* text) {
    return text && std::string_view(text).find_first_of(";.,") != std::string_view::npos;
}

// The decode times of every sample of a QuickTime or MPEG-4 video track, ascending, in ticks
// of 1/time-base-den s; empty when unknown. That demuxer indexes every sample when the file is
// opened; other demuxers index only some (key frames), whose times tell no frame's.
std::vector<int64_t> indexedFrameTimes(const AVFormatContext& context, AVStream& stream) {
    std::vector<int64_t> times;
    if (!std::string_view(context.iformat->name).starts_with("mov")) return times;
    const int count = avformat_index_get_entries_count(&stream);
    times.reserve(static_cast<size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
        const AVIndexEntry* entry = avformat_index_get_entry(&stream, i);
        if (!entry) break;
        const int64_t time = entry->timestamp * stream.time_base.num;
        if (times.empty() || time > times.back()) times.push_back(time);
    }
    return times;
}

// The most common distance between successive times; 0 without two.
int64_t mostCommonDistance(std::span<const int64_t> times) {
    std::unordered_map<int64_t, int> counts;
    int64_t common = 0;
    int most = 0;
    for (size_t i = 1; i < times.size(); ++i) {
        const int64_t ticks = times[i] - times[i - 1];
        const int seen = ++counts[ticks];
        if (seen > most || (seen == most && ticks < common)) {
            most = seen;
            common = ticks;
        }
    }
    return common;
}

// The rate the first QuickTime timecode track counts in (its sample description's time scale
// over its frame duration); {0, 1} without one.
AVRational timecodeTrackRate(const AVFormatContext& context) {
    for (unsigned i = 0; i < context.nb_streams; ++i) {
        const AVStream& stream = *context.streams[i];
        if (stream.codecpar->codec_type == AVMEDIA_TYPE_DATA && stream.codecpar->codec_tag == MKTAG('t', 'm', 'c', 'd'))
            return frameRate(stream);
    }
    return {0, 1};
}

// A video track's frame duration is its nominal one: that of the standard rate its frames' times
// fit where every sample's is known (a phone's frames of 19 and 21/600 s, one dropped each
// second, are 30 fps), else its average one, else, where that is no frame rate, its most
// common one. Its frame-rate code is the one its timecode track counts in, where that is close
// to the frames' own rate, else the frame duration's.
std::shared_ptr<QKVKVideoDescription> videoDescription(const AVFormatContext& context, AVStream& stream,
                                                       TrackTiming& timing, bool dropFrame, AVRational timecodeRate) {
    const AVCodecParameters& codec = *stream.codecpar;
    auto description = std::make_shared<QKVKVideoDescription>();
    description->mediaType = fourCharCode("vide");
    description->codec = videoCodec(codec);
    description->encodedSize = {static_cast<double>(codec.width), static_cast<double>(codec.height)};
    AVRational aspect = stream.sample_aspect_ratio;
    if (aspect.num <= 0 || aspect.den <= 0) aspect = codec.sample_aspect_ratio;
    description->displaySize = description->encodedSize;
    if (aspect.num > 0 && aspect.den > 0 && aspect.num != aspect.den)
        description->displaySize.width = std::round(codec.width * static_cast<double>(aspect.num) / aspect.den);
    description->color = {codec.color_primaries, codec.color_trc, codec.color_space};
    if (codec.field_order >= AV_FIELD_UNKNOWN && codec.field_order <= AV_FIELD_BT)
        description->fieldOrder = static_cast<QKVKFieldOrder>(codec.field_order);
    description->displayMatrix = displayMatrixOf(stream);

    const std::vector<int64_t> times = indexedFrameTimes(context, stream);
    AVRational rate = frameRate(stream);
    if (const auto nominal = QKVKVideoFormatMatrix::frameRate(
            QKVKVideoFormatMatrix::frameRateForFrameTimes(times, stream.time_base.den, dropFrame)))
        rate = {nominal->timescale, static_cast<int>(nominal->frameDuration)};
    const bool isARate = rate.num > 0 && QKVKVideoFormatMatrix::frameRateForTiming(rate.num, rate.den, dropFrame) != 0;
    const int64_t commonFrameTicks = isARate ? 0 : mostCommonDistance(times);
    if (commonFrameTicks > 0 && timing.timeScale > 0) {
        description->sampleDuration = commonFrameTicks;
    } else if (rate.num > 0 && timing.timeScale > 0) {
        const int64_t scaled = static_cast<int64_t>(timing.timeScale) * rate.den;
        if (scaled % rate.num == 0) {
            description->sampleDuration = scaled / rate.num;
        } else {
            // The frame duration is no whole number of ticks: count in the rate's own units.
            timing.duration =
                valueInTimescale(QKVKMediaTime::make(timing.duration, timing.timeScale), rate.num).value_or(0);
            timing.timeScale = rate.num;
            description->sampleDuration = rate.den;
        }
    }
    if (description->sampleDuration > 0) {
        // The timecode track names the frames' nominal rate (29.97 over frames of 20/600 s), but
        // not a rate of its own (a 50p picture counted at 25).
        const double frames = static_cast<double>(timing.timeScale) / description->sampleDuration;
        if (timecodeRate.num > 0 && std::fabs(av_q2d(timecodeRate) / frames - 1) < kNominalRateTolerance)
            description->framerate =
                QKVKVideoFormatMatrix::frameRateForTiming(timecodeRate.num, timecodeRate.den, dropFrame);
        if (description->framerate == 0)
            description->framerate =
                QKVKVideoFormatMatrix::frameRateForTiming(timing.timeScale, description->sampleDuration, dropFrame);
    }
    description->timeScale = timing.timeScale;
    return description;
}

// The timecode of an MPEG-2 group-of-pictures header in the first packets of the stream.
std::optional<std::string> gopTimecode(AVFormatContext& context, int streamIndex) {
    QKVKPacketPointer packet(av_packet_alloc());
    if (!packet) return std::nullopt;
    for (int read = 0; read < kGOPScanPackets && av_read_frame(&context, packet.get()) >= 0; ++read) {
        std::optional<std::string> found;
        if (packet->stream_index == streamIndex) {
            const uint8_t* data = packet->data;
            for (int i = 0; i + 8 <= packet->size; ++i) {
                if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1 || data[i + 3] != 0xB8) continue;
                const uint32_t bits = (uint32_t(data[i + 4]) << 24 | uint32_t(data[i + 5]) << 16 |
                                       uint32_t(data[i + 6]) << 8 | data[i + 7]) >>
                                      7;
                char text[32];
                std::snprintf(text, sizeof text, "%02u:%02u:%02u%c%02u", (bits >> 19) & 31, (bits >> 13) & 63,
                              (bits >> 6) & 63, ((bits >> 24) & 1) ? ';' : ':', bits & 63);
                found = text;
                break;
            }
        }
        av_packet_unref(packet.get());
        if (found) return found;
    }
    return std::nullopt;
}

class MetadataBuilder {
public:
    MetadataBuilder(FourCharCode videoRate, int32_t fallbackFramesPerSecond)
        : videoRate_(videoRate), fallbackFramesPerSecond_(fallbackFramesPerSecond) {}

    void addTags(const AVDictionary* tags, const char* keySpace) {
        const AVDictionaryEntry* entry = nullptr;
        while ((entry = av_dict_get(tags, "", entry, AV_DICT_IGNORE_SUFFIX))) add(entry->key, entry->value, keySpace);
    }

    void add(const std::string& key, const std::string& text, const char* keySpace) {
        QKMetadataItem item(key, std::string(keySpace), text);
        if (key == "timecode")
            if (auto timecode = QKVKTimeCodeDescription::timecodeWithString(text, rateFor(text)))
                item.setMetadataValue(*timecode);
        for (const QKMetadataItem& seen : items_)
            if (seen == item) return;
        items_.push_back(std::move(item));
    }

    void addItem(QKMetadataItem item) { items_.push_back(std::move(item)); }

    std::shared_ptr<QKMetadataContainer> container() && {
        auto container = makeMetadataContainer();
        for (QKMetadataItem& item : items_) container->addValue(std::move(item));
        return container;
    }

private:
    // The video's rate with the drop-frame counting the text shows.
    FourCharCode rateFor(const std::string& text) const {
        const bool drop = isDropFrameText(text.c_str());
        if (const auto rate = QKVKVideoFormatMatrix::frameRate(videoRate_)) {
            const FourCharCode code =
                QKVKVideoFormatMatrix::frameRateForTiming(rate->timescale, rate->frameDuration, drop);
            if (code != 0) return code;
        }
        // Drop-frame counting only exists for the NTSC rates of 30 and 60 whole frames.
        const int32_t fps = fallbackFramesPerSecond_ > 0 ? fallbackFramesPerSecond_ : 25;
        if (drop && (fps == 30 || fps == 60))
            return QKVKVideoFormatMatrix::frameRateForTiming(int64_t{fps} * 1000, 1001, true);
        return QKVKVideoFormatMatrix::frameRateForFrameCount(fps);
    }

    FourCharCode videoRate_;
    int32_t fallbackFramesPerSecond_;
    std::vector<QKMetadataItem> items_;
};

// The clockwise quarter turn of a video stream's display matrix, as cameras and phones record
// it (90 for a phone's upright clip).
std::optional<int64_t> displayRotation(const AVStream& stream) {
    const auto matrix = displayMatrixOf(stream);
    if (!matrix) return std::nullopt;
    return clockwiseRotation(*matrix);
}

bool needsStreamInfo(const AVFormatContext& context) {
    if (context.nb_streams == 0) return true;
    for (unsigned i = 0; i < context.nb_streams; ++i) {
        const AVCodecParameters& codec = *context.streams[i]->codecpar;
        if (codec.codec_type == AVMEDIA_TYPE_VIDEO && (codec.width == 0 || codec.height == 0)) return true;
        if (codec.codec_type == AVMEDIA_TYPE_VIDEO && frameRate(*context.streams[i]).num == 0) return true;
        if (lacksSoundParameters(codec)) return true;
        if (codec.codec_id == AV_CODEC_ID_NONE && codec.codec_type != AVMEDIA_TYPE_DATA) return true;
    }
    return (context.iformat->flags & AVFMT_NOTIMESTAMPS) != 0 || std::string_view(context.iformat->name) == "mpegts";
}

// QuickTime and MPEG-4 index every sample from a track's tables when the file is opened. A
// track whose time-to-sample table counts samples while the index holds none has a damaged
// table (one whose size reads 0 swallows the tables after it) or edits that show none of its
// media (a sole empty edit), and FFmpeg reads none of them.
bool lostItsSampleTable(const AVFormatContext& context, const AVStream& stream) {
    return std::string_view(context.iformat->name).starts_with("mov") && stream.nb_frames > 0 &&
           avformat_index_get_entries_count(&stream) == 0;
}

}  // namespace

std::shared_ptr<QKVKMovieReader> openFFmpegMovieFile(const nerith::FileURL& url, QKVKReadingUse use) {
    quietFFmpegLogging();
    auto deadline = std::chrono::steady_clock::now() + kOpenTimeBudget;
    const auto open = [&](bool asHeld) -> MediaFileContext {
        AVFormatContext* raw = avformat_alloc_context();
        if (!raw) return nullptr;
        raw->probesize = kProbeSizeBytes;
        raw->max_analyze_duration = kAnalyzeDurationMicroseconds;
        raw->interrupt_callback = {interruptWhenLate, &deadline};
        AVDictionary* options = nullptr;
        if (asHeld) av_dict_set(&options, "ignore_editlist", "1", 0);
        const int opened = openMediaFile(&raw, url, kProbeReadBufferBytes, &options);
        av_dict_free(&options);
        return MediaFileContext(opened < 0 ? nullptr : raw);
    };
    MediaFileContext context = open(false);
    if (!context) return nullptr;
    // The tracks show what their own edits show (QKVKTrackEdits): a file whose lists are left
    // out is described as its media holds it, one whose lists apply as long as they last.
    const QKVKJudgedEdits judged =
        std::string_view(context->iformat->name).starts_with("mov") && context->pb
            ? judgeMovieEdits(*context->pb, url.path())
            : QKVKJudgedEdits{};
    if (judged.leftOut && !(context = open(true))) return nullptr;
    boundFrameRateProbe(*context);
    if (needsStreamInfo(*context)) {
        if (avformat_find_stream_info(context.get(), nullptr) < 0 && context->nb_streams == 0) return nullptr;
        if (use == QKVKReadingUse::wholeMovie) findLateSoundParameters(*context, url);
    }

    const char* formatTimecode = nullptr;
    if (const AVDictionaryEntry* entry = av_dict_get(context->metadata, "timecode", nullptr, 0))
        formatTimecode = entry->value;

    const std::optional<int64_t> movieStart = movieStartOf(*context);
    const AVRational timecodeRate = timecodeTrackRate(*context);
    std::vector<std::shared_ptr<QKVKMovieReaderTrack>> tracks;
    std::vector<const AVStream*> described;
    FourCharCode videoRate = 0;
    int32_t timecodeTrackFramesPerSecond = 0;
    int mpeg2Stream = -1;
    int readableVideo = 0, unreadableVideo = 0;
    QKVKMediaTime longest;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream& stream = *context->streams[i];
        const AVCodecParameters& codec = *stream.codecpar;
        TrackTiming timing = timingOf(*context, stream);
        if (judged.edits)
            if (const QKVKEditList* list = judged.edits->track(static_cast<uint32_t>(stream.id)))
                if (const auto shown = shownDuration(*list, judged.edits->movieTimeScale, timing.timeScale))
                    timing.duration = *shown;
        std::shared_ptr<const QKVKMediaDescription> description;
        FourCharCode type = 0;
        if (codec.codec_type == AVMEDIA_TYPE_VIDEO && !(stream.disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            // A video track none of whose frames can be read is left out; the movie stays
            // readable while another video track is.
            if (lostItsSampleTable(*context, stream)) {
                logUnreadStream(url, i, "the video has no frame to read (a damaged sample table, or edits that show none); the video is left out");
                ++unreadableVideo;
                continue;
            }
            ++readableVideo;
            const AVDictionaryEntry* tag = av_dict_get(stream.metadata, "timecode", nullptr, 0);
            auto video = videoDescription(*context, *context->streams[i], timing,
                                          isDropFrameText(tag ? tag->value : formatTimecode), timecodeRate);
            if (videoRate == 0) videoRate = video->framerate;
            if (codec.codec_id == AV_CODEC_ID_MPEG2VIDEO && mpeg2Stream < 0) mpeg2Stream = static_cast<int>(i);
            video->codecParameters = QKVKCodecParameters::copyOf(codec);
            description = std::move(video);
            type = fourCharCode("vide");
        } else if (codec.codec_type == AVMEDIA_TYPE_AUDIO) {
            // Sound whose rate and channels no analysis found cannot be read or written; the
            // rest of the movie can. Where only the picture is read, nothing is lost.
            if (lacksSoundParameters(codec)) {
                if (use == QKVKReadingUse::wholeMovie)
                    logUnreadStream(url, i, "no sample rate or channel count found; the sound is left out");
                continue;
            }
            auto audio = std::make_shared<QKVKAudioDescription>();
            audio->mediaType = fourCharCode("soun");
            audio->timeScale = timing.timeScale;
            audio->asbd = streamDescription(codec);
            audio->channelLayout = channelLayout(codec.ch_layout);
            audio->codecParameters = QKVKCodecParameters::copyOf(codec);
            addConfigurationAtoms(*audio, codec);
            description = std::move(audio);
            type = fourCharCode("soun");
        } else if (codec.codec_type == AVMEDIA_TYPE_DATA && codec.codec_tag == MKTAG('t', 'm', 'c', 'd')) {
            auto timecode = std::make_shared<QKVKMediaDescription>();
            timecode->mediaType = fourCharCode("tmcd");
            timecode->timeScale = timing.timeScale;
            if (timecodeRate.num > 0)
                timecodeTrackFramesPerSecond = static_cast<int32_t>(std::lround(av_q2d(timecodeRate)));
            description = std::move(timecode);
            type = fourCharCode("tmcd");
        } else {
            continue;
        }
        described.push_back(&stream);
        if (type != fourCharCode("tmcd") && timing.timeScale > 0 &&
            (!longest.isNumeric() || static_cast<double>(timing.duration) / timing.timeScale > longest.seconds()))
            longest = QKVKMediaTime::make(timing.duration, timing.timeScale);
        if (type == fourCharCode("tmcd"))
            tracks.push_back(
                std::make_shared<QKVKStaticTrack>(type, std::move(description), timing.timeScale, timing.duration));
        else
            tracks.push_back(makeFileTrack(url, static_cast<int>(i), type, std::move(description), timing.timeScale,
                                           timing.duration, movieStart));
    }
    // A movie whose picture cannot be read is no movie: a copy would hold only its sound.
    if (readableVideo == 0 && unreadableVideo > 0) {
        if (platform::NRTLogging::logLevel() >= 3)
            platform::NRTLogging::log("QKVKFFmpegMovieFile.cpp", __LINE__, "openFFmpegMovieFile",
                                      "%s: no video track can be read; the movie is not opened", url.path().c_str());
        return nullptr;
    }
    if (!longest.isNumeric() && context->duration != AV_NOPTS_VALUE && context->duration > 0)
        longest = QKVKMediaTime::make(context->duration, AV_TIME_BASE);

    MetadataBuilder metadata(videoRate, timecodeTrackFramesPerSecond);
    metadata.addTags(context->metadata, "format");
    bool hasTimecode = formatTimecode != nullptr;
    for (const AVStream* stream : described) {
        metadata.addTags(stream->metadata, "stream");
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            if (const auto rotation = displayRotation(*stream))
                metadata.addItem(QKMetadataItem("rotation", std::string("stream"), *rotation));
        hasTimecode = hasTimecode || av_dict_get(stream->metadata, "timecode", nullptr, 0);
    }
    if (!hasTimecode && mpeg2Stream >= 0)
        if (auto timecode = gopTimecode(*context, mpeg2Stream)) metadata.add("timecode", *timecode, "stream");

    return std::make_shared<QKVKStaticMovieReader>(std::move(tracks), std::move(metadata).container(), longest);
}

}  // namespace qkvk
