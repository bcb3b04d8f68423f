#include "platform/qkvk/thumbnails/QKVKVideoFileDecoder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <string_view>

#include "NerithKit/utils/CheckedMath.h"
#include "platform/qkvk/QKVKFFmpegLogging.h"
#include "platform/qkvk/QKVKMediaDescriptionUtils.h"
#include "platform/qkvk/reading/QKVKMediaFileInput.h"
#include "platform/qkvk/thumbnails/QKVKFrameBuffers.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace qkvk {

namespace {

// Wall-clock time one open or one frame may take before FFmpeg's reads are interrupted.
constexpr auto kOperationBudget = std::chrono::seconds(30);
// Video packets read at most for one frame: far more than the frames between two key frames
// of any camera format, so that a file without key frames cannot keep a decoder busy for ever.
constexpr int kMaxPacketsPerFrame = 20'000;
constexpr int64_t kNoLaterFrame = std::numeric_limits<int64_t>::max();

using Clock = std::chrono::steady_clock;

// Whether the container leaves the video's parameters to be found by reading packets.
bool needsStreamInfo(const AVFormatContext& format) {
    if ((format.iformat->flags & AVFMT_NOTIMESTAMPS) != 0 || std::string_view(format.iformat->name) == "mpegts")
        return true;
    for (unsigned i = 0; i < format.nb_streams; ++i) {
        const AVCodecParameters& codec = *format.streams[i]->codecpar;
        if (codec.codec_type == AVMEDIA_TYPE_VIDEO && (codec.width == 0 || codec.height == 0)) return true;
        if (codec.codec_id == AV_CODEC_ID_NONE && codec.codec_type == AVMEDIA_TYPE_VIDEO) return true;
    }
    return format.nb_streams == 0;
}

// Whether the packet's frame is shown at the target (both in stream ticks).
bool holdsTarget(const AVPacket& packet, int64_t target) {
    return packet.pts != AV_NOPTS_VALUE && packet.duration > 0 && packet.pts <= target &&
           target - packet.pts < packet.duration;
}

// Whether the packet's frame ends before the target: unless other frames refer to it, it
// need not be decoded. Key frames always are, so that the frame after a seek is known.
bool endsBefore(const AVPacket& packet, int64_t target) {
    return !(packet.flags & AV_PKT_FLAG_KEY) && packet.pts != AV_NOPTS_VALUE && packet.duration > 0 &&
           packet.pts < target && target - packet.pts >= packet.duration;
}

AVStream* firstVideoStream(const AVFormatContext& format) {
    for (unsigned i = 0; i < format.nb_streams; ++i) {
        AVStream* stream = format.streams[i];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
            return stream;
    }
    return nullptr;
}

}  // namespace

struct QKVKVideoFileDecoder::Parts {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVPacket* packet = nullptr;
    // The answer of the last frameAt, the decoded frame after it, and the frame being looked at.
    AVFrame* shown = nullptr;
    AVFrame* pending = nullptr;
    AVFrame* decoded = nullptr;
    // The stream time of the file's start.
    int64_t startPts = 0;
    // Whether each packet holds a whole picture, so that the frame of a packet is complete
    // once the packet is in. A stream parsed out of a transport or program stream may carry
    // the two fields of an interlaced frame in two packets.
    bool drainable = true;
    Clock::time_point deadline;

    ~Parts() {
        av_frame_free(&shown);
        av_frame_free(&pending);
        av_frame_free(&decoded);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        closeMediaFile(&format);
    }
};

QKVKVideoFileDecoder::QKVKVideoFileDecoder(nerith::FileURL url, std::unique_ptr<Parts> parts)
    : url_(std::move(url)), parts_(std::move(parts)) {
    const AVStream& stream = *parts_->stream;
    if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0)
        duration_ = av_rescale_q(stream.duration, stream.time_base, AV_TIME_BASE_Q);
    else if (parts_->format->duration != AV_NOPTS_VALUE && parts_->format->duration > 0)
        duration_ = parts_->format->duration;
    // Only the display matrix's quarter turns count.
    if (const auto matrix = displayMatrixOf(stream)) rotation_ = clockwiseRotation(*matrix);
}

QKVKVideoFileDecoder::~QKVKVideoFileDecoder() = default;

std::unique_ptr<QKVKVideoFileDecoder> QKVKVideoFileDecoder::open(const nerith::FileURL& url) {
    quietFFmpegLogging();
    auto parts = std::make_unique<Parts>();
    parts->deadline = Clock::now() + kOperationBudget;
    AVFormatContext* format = avformat_alloc_context();
    if (!format) return nullptr;
    format->probesize = kProbeSizeBytes;
    format->max_analyze_duration = kAnalyzeDurationMicroseconds;
    format->interrupt_callback = {interruptWhenLate, &parts->deadline};
    // On failure the context is freed by FFmpeg.
    if (openMediaFile(&format, url) < 0) return nullptr;
    parts->format = format;
    if (needsStreamInfo(*format) && avformat_find_stream_info(format, nullptr) < 0 && format->nb_streams == 0)
        return nullptr;

    AVStream* stream = firstVideoStream(*format);
    if (!stream || stream->time_base.num <= 0 || stream->time_base.den <= 0) return nullptr;
    const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!decoder) return nullptr;
    parts->stream = stream;
    parts->codec = avcodec_alloc_context3(decoder);
    parts->packet = av_packet_alloc();
    parts->shown = av_frame_alloc();
    parts->pending = av_frame_alloc();
    parts->decoded = av_frame_alloc();
    if (!parts->codec || !parts->packet || !parts->shown || !parts->pending || !parts->decoded) return nullptr;
    if (avcodec_parameters_to_context(parts->codec, stream->codecpar) < 0) return nullptr;
    parts->codec->pkt_timebase = stream->time_base;
    // Clips decode side by side, one decoder per core, so each decoder keeps to one thread.
    parts->codec->thread_count = 1;
    if (decoder->capabilities & AV_CODEC_CAP_DR1) parts->codec->get_buffer2 = getRecycledFrameBuffer;
    if (avcodec_open2(parts->codec, decoder, nullptr) < 0) return nullptr;
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (format->streams[i] != stream) format->streams[i]->discard = AVDISCARD_ALL;

    const AVFieldOrder fields = stream->codecpar->field_order;
    const std::string_view container = format->iformat->name;
    parts->drainable = fields == AV_FIELD_PROGRESSIVE || fields == AV_FIELD_UNKNOWN ||
                       (container != "mpegts" && container != "mpeg");
    if (stream->start_time != AV_NOPTS_VALUE)
        parts->startPts = stream->start_time;
    else if (format->start_time != AV_NOPTS_VALUE)
        parts->startPts = av_rescale_q(format->start_time, AV_TIME_BASE_Q, stream->time_base);
    return std::unique_ptr<QKVKVideoFileDecoder>(new QKVKVideoFileDecoder(url, std::move(parts)));
}

const AVFrame* QKVKVideoFileDecoder::frameAt(int64_t time, std::optional<int64_t> then) {
    parts_->deadline = Clock::now() + kOperationBudget;
    const auto ticks = [&](int64_t t) {
        return parts_->startPts + av_rescale_q(std::max<int64_t>(t, 0), AV_TIME_BASE_Q, parts_->stream->time_base);
    };
    const int64_t target = ticks(time);
    if (hasShown_ && shownPts_ <= target && target < nextPts_) return parts_->shown;
    const std::optional<int64_t> next = then ? std::optional(ticks(*then)) : std::nullopt;
    const bool mayDrain = parts_->drainable && nextNeedsASeek(target, next);
    if (resumable_ && target > shownPts_ && continuingIsNoSlower(target)) {
        // Decoding on: the shown frame stays the answer until a later frame at or before the
        // target replaces it.
        resumable_ = false;
        if (hasPending_) {
            hasPending_ = false;
            av_frame_move_ref(parts_->decoded, parts_->pending);
            if (consider(target)) return parts_->shown;
        }
        decodeUpTo(target, mayDrain);
        return parts_->shown;
    }
    // Seeks land on a key frame at or before the time only where the file has an index; in a
    // transport stream they may land after it, and decoding then starts too late. Seek again
    // further back, doubling the distance, until a frame at or before the time comes first or
    // decoding starts from the file's beginning.
    const int64_t oneSecond =
        std::max<int64_t>(av_rescale_q(AV_TIME_BASE, AV_TIME_BASE_Q, parts_->stream->time_base), 1);
    for (int64_t backoff = 0;;) {
        hasShown_ = false;
        hasPending_ = false;
        resumable_ = false;
        overshot_ = false;
        sawKey_ = false;
        av_frame_unref(parts_->shown);
        av_frame_unref(parts_->pending);
        avcodec_flush_buffers(parts_->codec);
        fromStart_ = seekBefore(nerith::checked::sub(target, backoff).value_or(INT64_MIN));
        decodeUpTo(target, mayDrain);
        if (fromStart_ || (hasShown_ && !overshot_)) return hasShown_ ? parts_->shown : nullptr;
        backoff = backoff == 0 ? oneSecond : nerith::checked::mul(backoff, int64_t{2}).value_or(INT64_MAX);
    }
}

double QKVKVideoFileDecoder::sampleAspect(const AVFrame& frame) const {
    const AVRational aspect =
        av_guess_sample_aspect_ratio(parts_->format, parts_->stream, const_cast<AVFrame*>(&frame));
    return aspect.num > 0 && aspect.den > 0 ? av_q2d(aspect) : 1.0;
}

bool QKVKVideoFileDecoder::continuingIsNoSlower(int64_t target) const {
    // A seek would start again at the key frame before the target (the index counts decoding
    // times, which come no later than the frames' times).
    const AVIndexEntry* key = avformat_index_get_entry_from_timestamp(parts_->stream, target, AVSEEK_FLAG_BACKWARD);
    return key && key->timestamp <= nextPts_;
}

bool QKVKVideoFileDecoder::nextNeedsASeek(int64_t target, std::optional<int64_t> next) const {
    if (!next || *next <= target) return true;
    // Without an index every target is sought; with one, a next target whose key frame lies
    // past this target is (see continuingIsNoSlower).
    const AVIndexEntry* key = avformat_index_get_entry_from_timestamp(parts_->stream, *next, AVSEEK_FLAG_BACKWARD);
    return !key || key->timestamp > target;
}

bool QKVKVideoFileDecoder::seekBefore(int64_t pts) {
    AVFormatContext* format = parts_->format;
    if (pts > parts_->startPts && av_seek_frame(format, parts_->stream->index, pts, AVSEEK_FLAG_BACKWARD) >= 0)
        return false;
    // From the start: the first byte where the format allows it, else the first time. When
    // that fails too, decoding goes on from where the file stands.
    if (!(format->iformat->flags & AVFMT_NO_BYTE_SEEK) && av_seek_frame(format, -1, 0, AVSEEK_FLAG_BYTE) >= 0)
        return true;
    av_seek_frame(format, parts_->stream->index, parts_->startPts, AVSEEK_FLAG_BACKWARD);
    return true;
}

void QKVKVideoFileDecoder::decodeUpTo(int64_t target, bool mayDrain) {
    AVPacket* packet = parts_->packet;
    int readResult = 0;
    for (int packets = 0; packets < kMaxPacketsPerFrame;) {
        readResult = av_read_frame(parts_->format, packet);
        if (readResult < 0) break;
        if (packet->stream_index != parts_->stream->index) {
            av_packet_unref(packet);
            continue;
        }
        ++packets;
        // After a seek into the file, frames before the first key frame lack their references.
        if (!fromStart_ && !hasShown_ && !sawKey_ && !(packet->flags & AV_PKT_FLAG_KEY)) {
            av_packet_unref(packet);
            continue;
        }
        sawKey_ = true;
        // Frames that end before the target are not shown; those that no other frame refers
        // to are passed over by the decoder.
        parts_->codec->skip_frame = endsBefore(*packet, target) ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
        const bool last = mayDrain && holdsTarget(*packet, target);
        int sent = avcodec_send_packet(parts_->codec, packet);
        if (sent == AVERROR(EAGAIN)) {
            if (receiveFrames(target)) {
                av_packet_unref(packet);
                return;
            }
            sent = avcodec_send_packet(parts_->codec, packet);
        }
        av_packet_unref(packet);
        // A packet the decoder refuses is passed over.
        if (sent >= 0 && receiveFrames(target)) return;
        if (sent >= 0 && last) {
            drain(target);
            return;
        }
    }
    // No more packets: what the decoder still holds comes out now (frames it has ready must
    // be taken before it accepts the end, and it may have been told of the end already).
    if (avcodec_send_packet(parts_->codec, nullptr) == AVERROR(EAGAIN)) {
        if (receiveFrames(target)) return;
        avcodec_send_packet(parts_->codec, nullptr);
    }
    if (receiveFrames(target)) return;
    // The last frame of the file shows until its end; after a cut-short read nothing is known
    // about later frames.
    if (hasShown_) nextPts_ = readResult == AVERROR_EOF ? kNoLaterFrame : shownPts_;
}

void QKVKVideoFileDecoder::drain(int64_t target) {
    // The decoder's output was just emptied, so it accepts the end of input.
    avcodec_send_packet(parts_->codec, nullptr);
    const bool answered = receiveFrames(target);
    // Frames still held after the answer are dropped with the decoder's state at the next
    // seek; without an answer (the frame did not decode) the shown frame answers this
    // request only.
    resumable_ = false;
    hasPending_ = false;
    if (hasShown_ && !answered) nextPts_ = shownPts_;
}

bool QKVKVideoFileDecoder::receiveFrames(int64_t target) {
    for (;;) {
        // Errors end this batch; the next packet may decode again.
        if (avcodec_receive_frame(parts_->codec, parts_->decoded) < 0) return false;
        if (consider(target)) return true;
    }
}

bool QKVKVideoFileDecoder::consider(int64_t target) {
    AVFrame* frame = parts_->decoded;
    const int64_t pts = frame->best_effort_timestamp;
    const bool usable = !(frame->flags & AV_FRAME_FLAG_CORRUPT) && (pts != AV_NOPTS_VALUE || !hasShown_);
    const bool later = pts != AV_NOPTS_VALUE && pts > target;
    if (!usable) {
        av_frame_unref(frame);
        return false;
    }
    if (later && !hasShown_ && !fromStart_) {
        // The seek landed past the time: this frame is not the one shown then.
        av_frame_unref(frame);
        overshot_ = true;
        return true;
    }
    if (later && hasShown_) {
        nextPts_ = pts;
        av_frame_unref(parts_->pending);
        av_frame_move_ref(parts_->pending, frame);
        hasPending_ = true;
        resumable_ = shownPts_ <= target;
        return true;
    }
    av_frame_unref(parts_->shown);
    av_frame_move_ref(parts_->shown, frame);
    hasShown_ = true;
    // Without a time, or after the target, the frame answers only this request.
    if (pts == AV_NOPTS_VALUE || later) {
        shownPts_ = nextPts_ = target;
        return true;
    }
    shownPts_ = pts;
    const int64_t length = parts_->shown->pkt_duration;
    if (length > 0 && pts + length > target) {
        nextPts_ = pts + length;
        resumable_ = true;
        return true;
    }
    nextPts_ = pts;
    return false;
}

}  // namespace qkvk
