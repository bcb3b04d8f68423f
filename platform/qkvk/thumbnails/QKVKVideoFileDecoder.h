#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "NerithKit/utils/FileURL.h"

struct AVFrame;
struct AVPacket;

namespace qkvk {

// The first video stream of one media file with its decoder, for picking single frames.
// Times are microseconds from the start of the file's video.
class QKVKVideoFileDecoder {
public:
    // Empty when the file cannot be opened or has no decodable video stream.
    static std::unique_ptr<QKVKVideoFileDecoder> open(const nerith::FileURL& url);
    ~QKVKVideoFileDecoder();
    QKVKVideoFileDecoder(const QKVKVideoFileDecoder&) = delete;
    QKVKVideoFileDecoder& operator=(const QKVKVideoFileDecoder&) = delete;

    const nerith::FileURL& url() const { return url_; }
    // The video's length (the container's when the stream has none); 0 when unknown.
    int64_t duration() const { return duration_; }
    // How far the frames are to be turned clockwise for display (the stream's display matrix):
    // 0, 90, 180 or 270 degrees, as the metadata reports it.
    int rotation() const { return rotation_; }

    // The frame on screen at the time: the last frame starting at or before it (the first
    // frame when the time is before every frame), decoded from the key frame at or before the
    // time (a seek that lands later is repeated further back), or on from the last answer
    // when that key frame lies no further on. Frames that
    // fail to decode or are marked corrupt are passed over. Null when no frame could be
    // decoded. The frame stays valid until the next call.
    // `then` is the time the next call will ask for, if any: when it lies in a later group of
    // pictures (or there is none), the decoder is drained as soon as the packets read show
    // that none still unread is shown by the time (more packets read are shown after it than
    // the stream reorders), instead of decoding the packets that its reordering holds back.
    const AVFrame* frameAt(int64_t time, std::optional<int64_t> then = std::nullopt);
    // The sample aspect ratio of the frame (the stream's when the frame has none), as a
    // number; 1 when unknown.
    double sampleAspect(const AVFrame& frame) const;

private:
    struct Parts;
    QKVKVideoFileDecoder(nerith::FileURL url, std::unique_ptr<Parts> parts);
    // Whether decoding on reaches the target as soon as a seek would.
    bool continuingIsNoSlower(int64_t target) const;
    // Whether the next target (stream ticks) is reached by a seek in any case, so that the
    // decoder may be drained once every frame shown by the current target has been read.
    bool nextNeedsASeek(int64_t target, std::optional<int64_t> next) const;
    // Forgets the frames and packets of the last decode; `fromStart` tells whether the next
    // one begins at the file's start.
    void startDecoding(bool fromStart);
    // Places reading at the file's start.
    void seekToStart();
    // Decodes until the frame shown at the target (stream ticks) is known; `next` is the
    // target the next call will ask for.
    void decodeUpTo(int64_t target, std::optional<int64_t> next);
    // Sends the oldest packet read ahead to the decoder and takes the frames it has ready;
    // true once the answer for the target is known.
    bool sendNext(int64_t target);
    // The latest presentation time at or before the target among the packets read since the
    // seek (but the last `leavingOut` of those with a time) and the shown frame, if any.
    std::optional<int64_t> latestReadShownBy(int64_t target, size_t leavingOut = 0) const;
    // Whether a packet already read shows a later frame by the target than the oldest packet
    // read ahead, `packet`.
    bool isReplaced(const AVPacket& packet, int64_t target) const;
    // Whether the oldest packet read ahead goes to the decoder now: the first one after a
    // seek (so that the decoder knows the stream's reordering), and any once more are held
    // than the stream reorders, unless a drain may leave it undecoded.
    bool mustSendFirstAhead(int64_t target, std::optional<int64_t> next) const;
    // Sends the packets read ahead up to the last one that may be the answer for the target;
    // true once the answer is known.
    bool sendThroughLastCandidate(int64_t target);
    // Whether the shown frame is the latest frame read that is shown by the target.
    bool answerIsOut(int64_t target) const;
    // The first time after the target: once every frame shown by the target has been read,
    // the answer holds up to it.
    static int64_t afterTarget(int64_t target);
    // Ends the decoder's input and takes the frames it still holds; decoding on then needs a
    // seek.
    void drain(int64_t target);
    // Takes the frames the decoder has ready; true once the answer for the target is known.
    bool receiveFrames(int64_t target);
    // Offers the decoded frame as the answer for the target; true once the answer is known.
    bool consider(int64_t target);

    nerith::FileURL url_;
    std::unique_ptr<Parts> parts_;
    int64_t duration_ = 0;
    int rotation_ = 0;
    // The shown frame's time and the time of the frame after it (stream ticks), so that a
    // time within the shown frame needs no new decode. When decoding stopped right after the
    // shown frame (resumable), a later time can be reached by decoding on; the frame after
    // the shown one is kept (pending) when it has already been decoded.
    bool hasShown_ = false;
    bool hasPending_ = false;
    bool resumable_ = false;
    // Decoding began at the file's start (so the first frame answers a time before it); a key
    // frame has been read since the seek; the first frame after the seek lay past the time.
    bool fromStart_ = false;
    bool sawKey_ = false;
    bool overshot_ = false;
    int64_t shownPts_ = 0;
    int64_t nextPts_ = 0;
};

}  // namespace qkvk
