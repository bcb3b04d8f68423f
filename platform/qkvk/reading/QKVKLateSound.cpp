#include "platform/qkvk/reading/QKVKLateSound.h"

#include <algorithm>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "platform/qkvk/QKVKFFmpegOwners.h"
#include "platform/qkvk/reading/QKVKMediaFileInput.h"

namespace qkvk {

namespace {

// The place of a stream among the file's streams of the same id.
int rankAmongSameID(const AVFormatContext& context, unsigned index) {
    const int id = context.streams[index]->id;
    return static_cast<int>(std::count_if(context.streams, context.streams + index,
                                          [&](const AVStream* stream) { return stream->id == id; }));
}

// One sound stream being looked for: the described stream and, once its packets were met, the
// further read's stream and decoder.
struct Sought {
    AVStream* described;
    int rank;
    int found = -1;  // the further read's stream index
    QKVKCodecPointer decoder;
    bool done = false;
};

QKVKCodecPointer openDecoder(const AVCodecParameters& parameters) {
    const AVCodec* codec = avcodec_find_decoder(parameters.codec_id);
    if (!codec) return nullptr;
    QKVKCodecPointer decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), &parameters) < 0 ||
        avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return nullptr;
    return decoder;
}

// Decodes the packet; true once a frame tells the parameters, which the described stream takes.
bool tookParameters(Sought& sought, const AVPacket& packet, AVFrame& frame) {
    if (avcodec_send_packet(sought.decoder.get(), &packet) < 0) return false;
    while (avcodec_receive_frame(sought.decoder.get(), &frame) >= 0) {
        const bool told = frame.sample_rate > 0 && frame.ch_layout.nb_channels > 0;
        const int samples = frame.nb_samples;
        av_frame_unref(&frame);
        if (!told) continue;
        AVCodecParameters& parameters = *sought.described->codecpar;
        if (avcodec_parameters_from_context(&parameters, sought.decoder.get()) < 0) return false;
        if (parameters.frame_size <= 0) parameters.frame_size = samples;
        return true;
    }
    return false;
}

}  // namespace

bool lacksSoundParameters(const AVCodecParameters& codec) {
    return codec.codec_type == AVMEDIA_TYPE_AUDIO && (codec.sample_rate == 0 || codec.ch_layout.nb_channels == 0);
}

void findLateSoundParameters(AVFormatContext& context, const nerith::FileURL& url) {
    std::vector<Sought> sought;
    for (unsigned i = 0; i < context.nb_streams; ++i)
        if (lacksSoundParameters(*context.streams[i]->codecpar))
            sought.push_back({context.streams[i], rankAmongSameID(context, i), -1, nullptr, false});
    if (sought.empty()) return;
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) return;
    raw->interrupt_callback = context.interrupt_callback;
    // The streams are known: the open need not look far for them.
    raw->probesize = kLateSoundOpenBytes;
    if (openMediaFile(&raw, url) < 0) return;
    MediaFileContext further(raw);
    const int64_t size = avio_size(further->pb);
    const int64_t tail = std::max<int64_t>(0, size - kLateSoundTailBytes);
    if (size < 0 || av_seek_frame(further.get(), -1, tail, AVSEEK_FLAG_BYTE) < 0) return;

    QKVKPacketPointer packet(av_packet_alloc());
    QKVKFramePointer frame(av_frame_alloc());
    if (!packet || !frame) return;
    // Only sound is needed from the read: the demuxer skips the other streams' packets.
    for (unsigned i = 0; i < further->nb_streams; ++i)
        if (further->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) further->streams[i]->discard = AVDISCARD_ALL;
    size_t missing = sought.size();
    while (missing > 0 && av_read_frame(further.get(), packet.get()) >= 0) {
        const int index = packet->stream_index;
        const AVStream& stream = *further->streams[index];
        for (Sought& one : sought) {
            if (one.done) continue;
            if (one.found < 0 && stream.id == one.described->id && stream.codecpar->codec_type == AVMEDIA_TYPE_AUDIO &&
                rankAmongSameID(*further, static_cast<unsigned>(index)) == one.rank) {
                one.found = index;
                one.decoder = openDecoder(*stream.codecpar);
                one.done = !one.decoder;
            } else if (one.found != index) {
                continue;
            }
            one.done = one.done || tookParameters(one, *packet, *frame);
            if (one.done) --missing;
        }
        av_packet_unref(packet.get());
    }
}

}  // namespace qkvk
