#include "platform/qkvk/thumbnails/QKVKVideoFileDecoder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <limits>
#include <string_view>

#include "NerithKit/utils/CheckedMath.h"
#include "platform/qkvk/QKVKFFmpegLogging.h"
#include "platform/qkvk/QKVKMediaDescriptionUtils.h"
#include "platform/qkvk/reading/QKVKMediaFileInput.h"
#include "platform/qkvk/reading/QKVKSeekBack.h"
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
// Packets read ahead of the decoder at most, and presentation times of the packets read since
// a seek that are kept: more than twice the deepest reordering of any codec (H.264 and HEVC
// hold back at most 16 frames).
constexpr size_t kMaxPacketsAhead = 32;
constexpr size_t kRememberedPackets = 2 * kMaxPacketsAhead;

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
    // Packets read but not yet sent to the decoder, oldest first. Reading a few packets ahead
    // of the decoder tells which frames a later one replaces before the target (those need
    // not be decoded) and when no packet still unread can be shown by the target.
    std::deque<AVPacket*> ahead;
    // The presentation times of the last packets read since the seek, in reading order.
    std::deque<int64_t> readTimes;
    // The most packets seen read before a packet and shown after it: a floor for the
    // stream's reordering where the decoder states less.
    int seenReordering = 0;
    // Whether a packet has been sent since the seek: the first one (the key frame) goes at
    // once, so that the decoder knows the stream's reordering before anything is decided.
    bool sentSinceSeek = false;
    // Whether a packet without a presentation time has been sent since the seek.
    bool sentUntimed = false;
    // The decoding time of the last packet read since the seek (its presentation time when it
    // has none).
    int64_t readTime = INT64_MIN;
    // The stream time of the file's start.
    int64_t startPts = 0;
    // Whether each packet holds a whole picture, so that the frame of a packet is complete
    // once the packet is in. A stream parsed out of a transport or program stream may carry
    // the two fields of an interlaced frame in two packets.
    bool drainable = true;
    Clock::time_point deadline;

    ~Parts() {
        forgetReadPackets();
        av_frame_free(&shown);
        av_frame_free(&pending);
        av_frame_free(&decoded);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        closeMediaFile(&format);
    }

    void forgetReadPackets() {
        for (AVPacket*& held : ahead) av_packet_free(&held);
        ahead.clear();
        readTimes.clear();
        sentSinceSeek = false;
        sentUntimed = false;
        readTime = INT64_MIN;
    }

    void remember(const AVPacket& read) {
        if (read.dts != AV_NOPTS_VALUE || read.pts != AV_NOPTS_VALUE)
            readTime = read.dts != AV_NOPTS_VALUE ? read.dts : read.pts;
        if (read.pts == AV_NOPTS_VALUE) return;
        const auto shownLater = std::count_if(readTimes.begin(), readTimes.end(), [&](int64_t t) { return t > read.pts; });
        seenReordering = std::max(seenReordering, static_cast<int>(shownLater));
        readTimes.push_back(read.pts);
        if (readTimes.size() > kRememberedPackets) readTimes.pop_front();
    }

    // How many frames at most are read before a frame and shown after it: what the decoder
    // knows from the stream (the sequence parameters), or what the packets showed.
    int reordering() const {
        return std::max({codec->has_b_frames, stream->codecpar->video_delay, seenReordering});
    }

    // No packet still unread is shown at or before the target once more packets already read
    // are shown after it than the reordering lets come before any frame.
    bool nothingUnreadShowsBy(int64_t target) const {
        const auto after = std::count_if(readTimes.begin(), readTimes.end(), [&](int64_t t) { return t > target; });
        return after > reordering();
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
    if (resumable_ && target > shownPts_ && continuingIsNoSlower(target)) {
        // Decoding on: the shown frame stays the answer until a later frame at or before the
        // target replaces it.
        resumable_ = false;
        if (hasPending_) {
            hasPending_ = false;
            av_frame_move_ref(parts_->decoded, parts_->pending);
            if (consider(target)) return parts_->shown;
        }
        decodeUpTo(target, next);
        return parts_->shown;
    }
    // Seeks land on a key frame at or before the time only where the file has an index; in a
    // transport stream they may land after it, and decoding then starts too late. Decoding
    // from a place answers when a frame at or before the time comes first.
    const auto decodeFrom = [&](int64_t place) {
        startDecoding(false);
        if (av_seek_frame(parts_->format, parts_->stream->index, place, AVSEEK_FLAG_BACKWARD) < 0)
            return QKVKSeekLanding::failed;
        decodeUpTo(target, next);
        return hasShown_ && !overshot_ ? QKVKSeekLanding::atOrBefore : QKVKSeekLanding::past;
    };
    if (seekBackUntilLanded(target, parts_->startPts, parts_->stream->time_base, decodeFrom)) return parts_->shown;
    startDecoding(true);
    seekToStart();
    decodeUpTo(target, next);
    return hasShown_ ? parts_->shown : nullptr;
}

void QKVKVideoFileDecoder::startDecoding(bool fromStart) {
    hasShown_ = false;
    hasPending_ = false;
    resumable_ = false;
    overshot_ = false;
    sawKey_ = false;
    fromStart_ = fromStart;
    av_frame_unref(parts_->shown);
    av_frame_unref(parts_->pending);
    parts_->forgetReadPackets();
    avcodec_flush_buffers(parts_->codec);
}

double QKVKVideoFileDecoder::sampleAspect(const AVFrame& frame) const {
    const AVRational aspect =
        av_guess_sample_aspect_ratio(parts_->format, parts_->stream, const_cast<AVFrame*>(&frame));
    return aspect.num > 0 && aspect.den > 0 ? av_q2d(aspect) : 1.0;
}

bool QKVKVideoFileDecoder::continuingIsNoSlower(int64_t target) const {
    // A seek would start again at the key frame before the target; when the file has been
    // read past it (the index counts decoding times), the seek would read that part again. A
    // transport stream's index also holds places that are no key frames, which a seek passes
    // on to the next key frame.
    const AVIndexEntry* key = avformat_index_get_entry_from_timestamp(parts_->stream, target, AVSEEK_FLAG_BACKWARD);
    return key && key->timestamp <= parts_->readTime;
}

bool QKVKVideoFileDecoder::nextNeedsASeek(int64_t target, std::optional<int64_t> next) const {
    if (!next || *next <= target) return true;
    // Without an index every target is sought; with one, a next target whose key frame lies
    // past what has been read is (see continuingIsNoSlower).
    const AVIndexEntry* key = avformat_index_get_entry_from_timestamp(parts_->stream, *next, AVSEEK_FLAG_BACKWARD);
    return !key || key->timestamp > parts_->readTime;
}

void QKVKVideoFileDecoder::seekToStart() {
    // The first byte where the format allows it, else the first time. When that fails too,
    // decoding goes on from where the file stands.
    AVFormatContext* format = parts_->format;
    if (!(format->iformat->flags & AVFMT_NO_BYTE_SEEK) && av_seek_frame(format, -1, 0, AVSEEK_FLAG_BYTE) >= 0) return;
    av_seek_frame(format, parts_->stream->index, parts_->startPts, AVSEEK_FLAG_BACKWARD);
}

void QKVKVideoFileDecoder::decodeUpTo(int64_t target, std::optional<int64_t> next) {
    std::deque<AVPacket*>& ahead = parts_->ahead;
    AVPacket* packet = parts_->packet;
    int readResult = 0;
    for (int packets = 0;;) {
        if (parts_->drainable && parts_->nothingUnreadShowsBy(target)) {
            // Every frame that can be shown by the target has been read: once the last of them
            // is out of the decoder, it is the answer; otherwise a drain brings it out. Whether
            // the next target needs a seek is asked only now, as a transport stream's index
            // grows while it is read. (Where a packet may hold one field, packets are no count
            // of frames: such streams decode until a later frame comes out.)
            if (sendThroughLastCandidate(target)) return;
            if (answerIsOut(target)) {
                resumable_ = true;
                nextPts_ = afterTarget(target);
                return;
            }
            if (parts_->drainable && nextNeedsASeek(target, next)) {
                drain(target);
                return;
            }
        }
        while (!ahead.empty() && mustSendFirstAhead(target, next))
            if (sendNext(target)) return;
        if (packets == kMaxPacketsPerFrame) break;
        readResult = av_read_frame(parts_->format, packet);
        if (readResult < 0) break;
        if (packet->stream_index != parts_->stream->index) {
            av_packet_unref(packet);
            continue;
        }
        ++packets;
        // After a seek into the file, frames before the first key frame lack their references.
        // Once one of them is decoded after the target, so is every key frame still to come.
        if (!fromStart_ && !hasShown_ && !sawKey_ && !(packet->flags & AV_PKT_FLAG_KEY)) {
            overshot_ = decodesAfter(*packet, target);
            av_packet_unref(packet);
            if (overshot_) return;
            continue;
        }
        sawKey_ = true;
        AVPacket* held = av_packet_alloc();
        if (!held) {
            av_packet_unref(packet);
            break;
        }
        av_packet_move_ref(held, packet);
        parts_->remember(*held);
        ahead.push_back(held);
    }
    // No more packets: what the decoder still holds comes out now (frames it has ready must
    // be taken before it accepts the end, and it may have been told of the end already).
    while (!ahead.empty())
        if (sendNext(target)) return;
    if (avcodec_send_packet(parts_->codec, nullptr) == AVERROR(EAGAIN)) {
        if (receiveFrames(target)) return;
        avcodec_send_packet(parts_->codec, nullptr);
    }
    if (receiveFrames(target)) return;
    // The last frame of the file shows until its end; after a cut-short read nothing is known
    // about later frames.
    if (hasShown_) nextPts_ = readResult == AVERROR_EOF ? kNoLaterFrame : shownPts_;
}

bool QKVKVideoFileDecoder::sendNext(int64_t target) {
    AVPacket* packet = parts_->ahead.front();
    // A replaced frame is not shown; the decoder passes it over unless other frames refer to
    // it. Key frames are always decoded, so that the frame after a seek is known.
    const bool passOver = !(packet->flags & AV_PKT_FLAG_KEY) && isReplaced(*packet, target);
    parts_->codec->skip_frame = passOver ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
    int sent = avcodec_send_packet(parts_->codec, packet);
    // The decoder holds frames it has ready; the packet waits when they answer the target.
    if (sent == AVERROR(EAGAIN)) {
        if (receiveFrames(target)) return true;
        sent = avcodec_send_packet(parts_->codec, packet);
    }
    parts_->ahead.pop_front();
    parts_->sentSinceSeek = true;
    parts_->sentUntimed = parts_->sentUntimed || packet->pts == AV_NOPTS_VALUE;
    av_packet_free(&packet);
    // A packet the decoder refuses is passed over.
    return sent >= 0 && receiveFrames(target);
}

int64_t QKVKVideoFileDecoder::afterTarget(int64_t target) {
    return nerith::checked::add(target, int64_t{1}).value_or(target);
}

std::optional<int64_t> QKVKVideoFileDecoder::latestReadShownBy(int64_t target, size_t leavingOut) const {
    const std::deque<int64_t>& times = parts_->readTimes;
    std::optional<int64_t> latest;
    if (hasShown_ && shownPts_ <= target) latest = shownPts_;
    for (auto time = times.begin(); time < times.end() - std::min(leavingOut, times.size()); ++time)
        if (*time <= target && (!latest || *time > *latest)) latest = *time;
    return latest;
}

bool QKVKVideoFileDecoder::isReplaced(const AVPacket& packet, int64_t target) const {
    if (packet.pts == AV_NOPTS_VALUE) return false;
    // Where a packet may hold one field, the other field of its frame may be read next with
    // a later time: only the packets read before the oldest one held count there.
    const auto timedAhead = std::count_if(parts_->ahead.begin(), parts_->ahead.end(),
                                          [](const AVPacket* p) { return p->pts != AV_NOPTS_VALUE; });
    const size_t leavingOut = parts_->drainable ? 0 : static_cast<size_t>(timedAhead);
    return latestReadShownBy(target, leavingOut).value_or(INT64_MIN) > packet.pts;
}

bool QKVKVideoFileDecoder::mustSendFirstAhead(int64_t target, std::optional<int64_t> next) const {
    const std::deque<AVPacket*>& ahead = parts_->ahead;
    if (!parts_->sentSinceSeek || ahead.size() > kMaxPacketsAhead) return true;
    if (ahead.size() <= size_t(parts_->reordering()) + 1) return false;
    // While a drain may follow, a replaced frame waits: when it comes after the answer in
    // decoding order, the drain leaves it undecoded.
    return !(isReplaced(*ahead.front(), target) && parts_->drainable && nextNeedsASeek(target, next));
}

bool QKVKVideoFileDecoder::sendThroughLastCandidate(int64_t target) {
    // The answer is the latest frame read that is shown by the target (or a frame without a
    // time); the packets after the last of those are not needed for it.
    std::deque<AVPacket*>& ahead = parts_->ahead;
    const std::optional<int64_t> latest = latestReadShownBy(target);
    // From the file's start, a time before every frame read shows the first frame, which any
    // packet read may hold. (After a byte seek to the start, a demuxer that counts frames, such
    // as DV's, goes on counting from where it stood, so every frame may seem to lie later.)
    if (!latest && fromStart_ && !hasShown_) {
        while (!ahead.empty())
            if (sendNext(target)) return true;
        return false;
    }
    const auto last = std::find_if(ahead.rbegin(), ahead.rend(),
                                   [&](const AVPacket* p) { return p->pts == AV_NOPTS_VALUE || p->pts == latest; });
    for (auto needed = std::distance(last, ahead.rend()); needed > 0; --needed)
        if (sendNext(target)) return true;
    return false;
}

bool QKVKVideoFileDecoder::answerIsOut(int64_t target) const {
    // Frames come out in presentation order: once the latest frame read that is shown by
    // the target is out, no other can replace it. A frame without a time could still be held.
    return hasShown_ && shownPts_ <= target && !parts_->sentUntimed && latestReadShownBy(target) == shownPts_;
}

void QKVKVideoFileDecoder::drain(int64_t target) {
    // The packets left unsent are not needed, as decoding on after a drain takes a seek.
    parts_->forgetReadPackets();
    // The decoder's output was just emptied, so it accepts the end of input.
    avcodec_send_packet(parts_->codec, nullptr);
    receiveFrames(target);
    // Frames still held after the answer are dropped with the decoder's state at the next
    // seek.
    resumable_ = false;
    hasPending_ = false;
    if (hasShown_ && shownPts_ <= target) nextPts_ = afterTarget(target);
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
    // A later frame may still come at or before the target: the answer is known once a frame
    // after the target comes out, the input ends, or no packet left can be shown by then.
    shownPts_ = nextPts_ = pts;
    return false;
}

}  // namespace qkvk
