/*
 * Translates a four-character codec code and the facts of a frame into settings for FFmpeg's
 * encoders. One table maps each code to an encoder, pixel format and profile, and the other
 * functions look codes up there. Building the candidates starts from that entry, adds threads,
 * colour, field order and pixel aspect, then the caller's H.264/HEVC options, and finally makes
 * one copy per bit rate where the entry lists several. Nothing is opened here, so a candidate may
 * still be refused by the encoder. Apart from the constant table no state is shared.
 */
#include "platform/qkvk/transcode/QKVKVideoEncoding.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <iterator>
#include <string_view>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/cpu.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace qkvk {
namespace {

using nerith::fourCharCode;

// The strings are kept as bare pointers, so they must outlive the table, as literals do. The
// profile must be empty rather than null, because its first character is read to test for one.
struct CodecEntry {
    const char* code;
    const char* encoder;
    const char* pixelFormat;
    // The encoder's profile option; empty for none.
    const char* profile;
    // DNxHD classes: bit rates (Mb/s) to try in order.
    std::vector<int> megabits;
};

// Built once, on first use, and never changed, so pointers to its entries stay valid.
const std::vector<CodecEntry>& codecTable() {
    static const std::vector<CodecEntry> table{
        {"apco", "prores_ks", "yuv422p10le", "proxy", {}},
        {"apcs", "prores_ks", "yuv422p10le", "lt", {}},
        {"apcn", "prores_ks", "yuv422p10le", "standard", {}},
        {"apch", "prores_ks", "yuv422p10le", "hq", {}},
        {"ap4h", "prores_ks", "yuv444p10le", "4444", {}},
        {"ap4x", "prores_ks", "yuv444p10le", "4444xq", {}},
        // DNxHD fixes its bit rate per frame size and rate; each class lists its rates from
        // 1080 lines down to 720.
        {"dnxL", "dnxhd", "yuv422p", "dnxhd", {36, 45, 75, 90, 60}},
        {"dnxM", "dnxhd", "yuv422p", "dnxhd", {115, 120, 145, 240, 290, 75, 90, 120}},
        {"dnxH", "dnxhd", "yuv422p", "dnxhd", {175, 185, 220, 365, 440, 90, 110, 145, 180, 220}},
        {"dnxX", "dnxhd", "yuv422p10le", "dnxhd", {175, 185, 220, 365, 440, 110, 180, 220}},
        // FFmpeg's encoder makes 4:4:4 only as DNxHR 444.
        {"dnx4", "dnxhd", "yuv444p10le", "dnxhr_444", {}},
        {"dh44", "dnxhd", "yuv444p10le", "dnxhr_444", {}},
        {"dh10", "dnxhd", "yuv422p10le", "dnxhr_hqx", {}},
        {"dh08", "dnxhd", "yuv422p", "dnxhr_hq", {}},
        {"dhsq", "dnxhd", "yuv422p", "dnxhr_sq", {}},
        {"dhlq", "dnxhd", "yuv422p", "dnxhr_lb", {}},
        {"avc1", "libx264", "yuv420p", "", {}},
        {"ffmp", "libx264", "yuv420p10le", "", {}},
        {"hvc1", "libx265", "yuv420p", "", {}},
    };
    return table;
}

const CodecEntry* findCodec(nerith::FourCharCode codec) {
    for (const CodecEntry& entry : codecTable())
        if (fourCharCode(entry.code) == codec) return &entry;
    return nullptr;
}

// Each frame thread of an intra encoder holds a picture and a packet of its own: large pictures
// get only as many threads as this budget holds (six for 4K in 10-bit 4:2:2), smaller ones as
// many as the encoder finds useful, as the ffmpeg tool runs them.
constexpr int64_t kFrameThreadBytes = 200 << 20;

// Gives the thread option as text. A 3840x2160 picture in 10-bit 4:2:2 takes 33,177,600 bytes, so
// 209,715,200 / 33,177,600 gives 6: a machine with 16 cores gets "6", one with 4 gets "auto". Even
// a picture larger than the budget gets two threads.
std::string encoderThreads(const CodecEntry& entry, const QKVKVideoEncodingFrame& frame) {
    const int pictureBytes =
        av_image_get_buffer_size(av_get_pix_fmt(entry.pixelFormat), std::max(frame.width, 1), std::max(frame.height, 1), 1);
    // An unknown pixel format or an impossible size comes back negative; the encoder then decides
    // for itself.
    if (pictureBytes <= 0) return "auto";
    const int64_t fitting = std::max<int64_t>(2, kFrameThreadBytes / pictureBytes);
    return fitting < av_cpu_count() ? std::to_string(fitting) : "auto";
}

// Code 2 means unspecified in FFmpeg's colour enums, so it is left out like 0 and values past one
// byte, and the encoder keeps its default.
void putColor(std::map<std::string, std::string>& options, const char* name, int64_t code) {
    if (code > 0 && code != 2 && code < 256) options[name] = std::to_string(code);
}

// The stream states its field order; interlaced pictures are coded as fields. FFmpeg's DNxHR
// profiles code whole pictures only, so their fields stay in one picture, as stated.
void putFieldOrder(QKVKEncoderSettings& settings, const CodecEntry& entry, QKVKFieldOrder order) {
    // Indexed by the enum's numeric value, so the names must stay in the enum's order. FFmpeg's
    // two letters give the field coded first, then the one shown first.
    static const char* const names[] = {"", "progressive", "tt", "bb", "tb", "bt"};
    const auto index = static_cast<size_t>(order);
    // Index 0 and values past the names set no option at all, so the stream states no field order.
    if (index == 0 || index >= std::size(names)) return;
    settings.options["field_order"] = names[index];
    // Progressive pictures and the DNxHR profiles stop here with field_order set but without the
    // field coding flags.
    if (!isInterlaced(order) || std::string_view(entry.profile).starts_with("dnxhr")) return;
    settings.options["flags"] = "+ildct+ilme";
    // libx264 also needs to be told which field comes first; pic-struct lets decoders see it.
    if (settings.codecName == "libx264")
        settings.options["x264-params"] = showsTopFieldFirst(order) ? "tff=1:pic-struct=1" : "bff=1:pic-struct=1";
}

// Adds the caller's choices to settings already filled from the table; zero values leave the
// encoder's defaults alone. Bit rate and key-frame distance apply to both H.264 and HEVC, profile
// and entropy coding to libx264 alone.
void putLongGOPOptions(QKVKEncoderSettings& settings, const CodecEntry& entry, const QKVKVideoEncodingFrame& frame,
                       const QKVKH264Options& h264) {
    if (h264.targetBitrate > 0) settings.bitRate = h264.targetBitrate;
    if (h264.keyFrameDuration > 0 && frame.frameRate.num > 0 && frame.frameRate.den > 0) {
        // Seconds become a count of frames: 2 s at 30000/1001 is 59.94, rounded to 60. The clamp
        // keeps very short durations from giving 0.
        const double frames = h264.keyFrameDuration * frame.frameRate.num / frame.frameRate.den;
        if (std::isfinite(frames)) settings.options["g"] = std::to_string(std::clamp<long>(std::lround(frames), 1, 10000));
    }
    if (std::string(entry.encoder) != "libx264") return;
    // The 8-bit profiles cannot carry 10-bit pictures, so each of the three choices becomes high10
    // for the 10-bit entry.
    const bool tenBit = std::string(entry.pixelFormat) == "yuv420p10le";
    switch (h264.encodingProfile) {
        case 1: settings.options["profile"] = tenBit ? "high10" : "baseline"; break;
        case 2: settings.options["profile"] = tenBit ? "high10" : "main"; break;
        case 3: settings.options["profile"] = tenBit ? "high10" : "high"; break;
        default: break;
    }
    if (h264.entropyCoding == 1) settings.options["coder"] = "cavlc";
    if (h264.entropyCoding == 2) settings.options["coder"] = "cabac";
}

}  // namespace

// Defined by exclusion: a value added to the enum counts as interlaced unless it is named here.
bool isInterlaced(QKVKFieldOrder order) {
    return order != QKVKFieldOrder::unknown && order != QKVKFieldOrder::progressive;
}

// Goes by the order of display, not of coding: bottomCodedTopFirst counts because its top field is
// shown first.
bool showsTopFieldFirst(QKVKFieldOrder order) {
    return order == QKVKFieldOrder::topFirst || order == QKVKFieldOrder::bottomCodedTopFirst;
}

bool isEncodableVideoCodec(nerith::FourCharCode codec) { return findCodec(codec) != nullptr; }

// Kept apart from the table: a new H.264 or HEVC entry must be added here too, or it gets the
// intra thread budget and its H.264 options are ignored.
bool isLongGOPVideoCodec(nerith::FourCharCode codec) {
    return codec == fourCharCode("avc1") || codec == fourCharCode("hvc1") || codec == fourCharCode("ffmp");
}

// Returns no candidates for an unknown codec, one for most entries, and one per listed bit rate
// for the DNxHD classes, in the table's order.
std::vector<QKVKEncoderSettings> videoEncoderCandidates(nerith::FourCharCode codec, const QKVKVideoEncodingFrame& frame,
                                                        const std::optional<QKVKH264Options>& h264Options) {
    const CodecEntry* entry = findCodec(codec);
    if (!entry) return {};
    QKVKEncoderSettings settings;
    settings.codecName = entry->encoder;
    settings.width = frame.width;
    settings.height = frame.height;
    settings.pixelFormat = entry->pixelFormat;
    settings.timeBase = frame.timeBase;
    settings.frameRate = frame.frameRate;
    if (*entry->profile) settings.options["profile"] = entry->profile;
    // Long-GOP encoders keep their look-ahead whatever their threads, so they get them all.
    settings.options["threads"] = isLongGOPVideoCodec(codec) ? "auto" : encoderThreads(*entry, frame);
    putColor(settings.options, "color_primaries", frame.color.primaries);
    putColor(settings.options, "color_trc", frame.color.transfer);
    putColor(settings.options, "colorspace", frame.color.matrix);
    if (settings.codecName == "libx265") settings.options["x265-params"] = "log-level=error";
    putFieldOrder(settings, *entry, frame.fieldOrder);
    // Equal terms mean square pixels and need no option; a zero or negative term counts as
    // unknown. An aspect of 4 to 3 is passed as "4:3".
    if (frame.sampleAspect.num > 0 && frame.sampleAspect.den > 0 && frame.sampleAspect.num != frame.sampleAspect.den)
        settings.options["aspect"] = std::to_string(frame.sampleAspect.num) + ":" + std::to_string(frame.sampleAspect.den);
    if (isLongGOPVideoCodec(codec) && h264Options) putLongGOPOptions(settings, *entry, frame, *h264Options);
    if (entry->megabits.empty()) return {settings};
    std::vector<QKVKEncoderSettings> candidates;
    for (const int megabits : entry->megabits) {
        candidates.push_back(settings);
        // The table holds megabits, so 36 becomes 36,000,000 bits per second; the candidates
        // differ in nothing else.
        candidates.back().bitRate = int64_t(megabits) * 1000000;
    }
    return candidates;
}

// Carries only the media type and codec id; size, profile and extradata stay unset. Null when the
// codec is not in the table, when this FFmpeg has no such encoder, or when memory runs out.
std::shared_ptr<const QKVKCodecParameters> encodedStreamParameters(nerith::FourCharCode codec) {
    const CodecEntry* entry = findCodec(codec);
    const AVCodec* encoder = entry ? avcodec_find_encoder_by_name(entry->encoder) : nullptr;
    AVCodecParameters* parameters = encoder ? avcodec_parameters_alloc() : nullptr;
    if (!parameters) return nullptr;
    parameters->codec_type = AVMEDIA_TYPE_VIDEO;
    parameters->codec_id = encoder->id;
    auto made = QKVKCodecParameters::copyOf(*parameters);
    // The temporary parameters belong to this function and are freed whether or not the copy
    // succeeded.
    avcodec_parameters_free(&parameters);
    return made;
}

// FFmpeg's MP4 muxer tags HEVC as hev1 by default, so hvc1 has to be asked for by name; other
// codecs give 0, no tag of their own.
nerith::FourCharCode streamTagForVideoCodec(nerith::FourCharCode codec) {
    if (codec == fourCharCode("hvc1")) return fourCharCode("hvc1");
    return 0;
}

}  // namespace qkvk
