#include "platform/qkvk/reading/QKVKSharedDemuxer.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "platform/qkvk/reading/QKVKBreakMap.h"
#include "platform/qkvk/reading/QKVKPacketPlacer.h"
#include "platform/qkvk/reading/QKVKTrackEdits.h"

namespace qkvk {

namespace {

// Bytes a stream's queue holds at most. The engine pulls a file's tracks interleaved by time,
// so a queue holds a second or two of its stream; a stream past this is not being pulled with
// the others.
constexpr int64_t kQueueBoundBytes = 32 << 20;
// What a queued packet costs besides its data.
constexpr int64_t kQueuedPacketBytes = sizeof(AVPacket) + 64;
// Media (microseconds) of the other streams a reader reads in one turn without a packet of its
// own before it ends the turn to tell that its stream has none up to there.
constexpr int64_t kQuietStretchMicroseconds = 500'000;
// A reading turn goes on until its own stream has a run of packets queued, and a waiting
// reader is woken once its queue holds a run (or at the turn's end): each thread then takes a
// run at a time rather than one packet per wake-up, which with a thread per track cost more
// than the reading. A run is a few packets, or a quarter of a queue's bound in bytes.
constexpr size_t kRunPackets = 8;
constexpr int64_t kRunBytes = kQueueBoundBytes / 4;

}  // namespace

class QKVKSharedDemuxer {
public:
    explicit QKVKSharedDemuxer(MediaFileContext context)
        : context_(std::move(context)), placer_(std::in_place, *context_), queues_(context_->nb_streams) {}

    // A demuxer of a file of `streams` streams that `open` opens when it is first read, for the
    // streams that landed after a seek (claimLanded).
    QKVKSharedDemuxer(std::function<MediaFileContext()> open, unsigned streams)
        : open_(std::move(open)), queues_(streams) {}

    // Whether `stream` can still be read from the file's first packet, and then it is taken.
    bool claim(int stream) {
        std::lock_guard lock(mutex_);
        if (stream < 0 || static_cast<size_t>(stream) >= queues_.size()) return false;
        Queue& queue = queues_[stream];
        if (queue.claimed || queue.lost) return false;
        queue.claimed = true;
        return true;
    }

    // Whether `stream` can still be read on from its landing (nothing was read yet), and then
    // it is taken.
    bool claimLanded(int stream, const QKVKSharedStreamReader::Landed& landed) {
        std::lock_guard lock(mutex_);
        if (!open_ || stream < 0 || static_cast<size_t>(stream) >= queues_.size()) return false;
        Queue& queue = queues_[stream];
        if (queue.claimed || queue.lost) return false;
        queue.claimed = true;
        queue.own.emplace(OwnPlacing{landed, false, {}});
        return true;
    }

    void release(int stream) {
        std::lock_guard lock(mutex_);
        lose(queues_[stream]);
    }

    QKVKSharedStreamReader::Read next(int stream, AVPacket& packet) {
        using Read = QKVKSharedStreamReader::Read;
        std::unique_lock lock(mutex_);
        Queue& queue = queues_[stream];
        for (;;) {
            if (!queue.packets.empty()) {
                av_packet_move_ref(&packet, queue.packets.front().get());
                queue.bytes -= packet.size + kQueuedPacketBytes;
                queue.packets.pop_front();
                return Read::packet;
            }
            if (queue.lost) return Read::lost;
            if (ended_) return queue.own && !queue.own->placing ? Read::lost : Read::ended;
            if (reading_) {
                queue.waiting = true;
                queue.changed.wait(lock);
                queue.waiting = false;
            } else if (context_ || start()) {
                if (const auto quietUntil = readFor(queue, lock)) {
                    packet.dts = av_rescale_q(*quietUntil, AV_TIME_BASE_Q, context_->streams[stream]->time_base);
                    return Read::quiet;
                }
            }
        }
    }

private:
    // A landed stream's own placing, which goes on from where its own reading landed; it places
    // the packets read after its landing.
    struct OwnPlacing {
        QKVKSharedStreamReader::Landed landed;
        bool placing = false;
        // The place of the last packet of each stream that had one.
        QKVKBreakMap::Places places;
    };

    struct Queue {
        std::deque<QKVKPacketPointer> packets;
        std::optional<OwnPlacing> own;
        int64_t bytes = 0;
        bool claimed = false;
        bool lost = false;
        // A reader waits for the queue to change, or for the reading turn.
        bool waiting = false;
        std::condition_variable changed;
    };

    static bool holdsRun(const Queue& queue) {
        return queue.packets.size() >= kRunPackets || queue.bytes >= kRunBytes;
    }

    static void wake(Queue& queue) {
        if (queue.waiting) queue.changed.notify_one();
    }

    static void lose(Queue& queue) {
        queue.lost = true;
        queue.packets.clear();
        queue.bytes = 0;
        wake(queue);
    }

    // One reader reads at a time, outside the lock, until its stream has a run of packets, is
    // lost or the file ends, or the packets it read for the streams being read span the quiet
    // stretch: then, if its stream has none yet, the time (microseconds on the timeline) they
    // reach, before which its stream has no packet. The turn ends on every way out, and the
    // readers still waiting are woken then, one of them to take it.
    std::optional<int64_t> readFor(const Queue& queue, std::unique_lock<std::mutex>& lock) {
        struct Turn {
            QKVKSharedDemuxer& demuxer;
            std::unique_lock<std::mutex>& lock;
            Turn(QKVKSharedDemuxer& d, std::unique_lock<std::mutex>& l) : demuxer(d), lock(l) { demuxer.reading_ = true; }
            ~Turn() {
                if (!lock.owns_lock()) lock.lock();
                demuxer.reading_ = false;
                for (Queue& waiting : demuxer.queues_) wake(waiting);
            }
        } turn(*this, lock);
        std::optional<int64_t> from, to;
        // The reader a queued packet is for is woken once the lock is let go, so that it does
        // not wake only to wait for the lock this turn still holds (the turn's end wakes it
        // too).
        Queue* fed = nullptr;
        while (!holdsRun(queue) && !queue.lost && !ended_) {
            if (from && *to - *from >= kQuietStretchMicroseconds)
                return queue.packets.empty() ? to : std::nullopt;
            lock.unlock();
            if (fed) std::exchange(fed, nullptr)->changed.notify_one();
            QKVKPacketPointer read(av_packet_alloc());
            const bool got = read && av_read_frame(context_.get(), read.get()) >= 0;
            // The rule is fed every packet of the file, in order: only this turn reads.
            const bool placed = got && (!placer_ || placer_->place(*context_, *read));
            lock.lock();
            if (!got) {
                ended_ = true;
            } else if (placed) {
                const Queued queued = enqueue(std::move(read));
                fed = queued.waiting;
                if (queued.time) {
                    from = from.value_or(*queued.time);
                    to = std::max(to.value_or(*queued.time), *queued.time);
                }
            }
        }
        return std::nullopt;
    }

    // What queueing a packet gave: the queue whose reader waits for it, if one does, and the
    // packet's time (microseconds on the timeline) if its stream is being read.
    struct Queued {
        Queue* waiting = nullptr;
        std::optional<int64_t> time;
    };

    Queued enqueue(QKVKPacketPointer packet) {
        if (!placer_) return deal(*packet);
        // A stream found after the file was opened has no track.
        if (packet->stream_index < 0 || static_cast<size_t>(packet->stream_index) >= queues_.size()) return {};
        Queue& queue = queues_[packet->stream_index];
        if (queue.lost) return {};
        return push(queue, std::move(packet));
    }

    Queued push(Queue& queue, QKVKPacketPointer packet) {
        const int64_t bytes = packet->size + kQueuedPacketBytes;
        if (queue.bytes + bytes > kQueueBoundBytes) {
            lose(queue);
            return {};
        }
        const int64_t time = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
        const AVRational base = context_->streams[packet->stream_index]->time_base;
        queue.packets.push_back(std::move(packet));
        queue.bytes += bytes;
        Queued queued;
        if (queue.waiting && holdsRun(queue)) queued.waiting = &queue;
        if (queue.claimed && time != AV_NOPTS_VALUE) queued.time = av_rescale_q(time, base, AV_TIME_BASE_Q);
        return queued;
    }

    // The landed streams' demuxer opens at the earliest place their readings began: each reads
    // on from there as its own reading read on from its place.
    bool start() {
        int64_t from = INT64_MAX;
        for (const Queue& queue : queues_)
            if (queue.own) from = std::min(from, queue.own->landed.position);
        const std::function<MediaFileContext()> open = std::exchange(open_, nullptr);
        context_ = open ? open() : nullptr;
        if (context_ && context_->nb_streams == queues_.size() &&
            av_seek_frame(context_.get(), -1, from, AVSEEK_FLAG_BYTE) >= 0)
            return true;
        context_.reset();
        ended_ = true;
        for (Queue& queue : queues_) lose(queue);
        return false;
    }

    // A packet read for the landed streams, as each one's own reading gives it: passed over up
    // to the stream's landing (its own reading gave those) and then placed by its own placing,
    // and queued when it is the stream's. A packet that begins before where a stream's reading
    // began is none of that reading's. A stream whose landing is read past is lost.
    Queued deal(const AVPacket& packet) {
        Queued queued;
        for (size_t stream = 0; stream < queues_.size(); ++stream) {
            Queue& queue = queues_[stream];
            if (!queue.own || queue.lost) continue;
            OwnPlacing& own = *queue.own;
            const bool ofStream = packet.stream_index == static_cast<int>(stream);
            const int64_t place = placeOf(packet, own.places);
            if (place < own.landed.position) continue;
            if (!own.placing) {
                if (ofStream && QKVKPacketIdentity::of(packet) == own.landed.landing)
                    own.placing = true;
                else if (ofStream && place > own.landed.landingPlace)
                    lose(queue);
                continue;
            }
            QKVKPacketPointer placed(av_packet_clone(&packet));
            if (!placed) {
                lose(queue);
                continue;
            }
            if (own.landed.placer.place(*context_, *placed) && ofStream) queued = push(queue, std::move(placed));
        }
        return queued;
    }

    // The packet's place in the file, or that of its stream's last packet with one (a parser's
    // frames after the first of a PES packet have none); -1 before any.
    static int64_t placeOf(const AVPacket& packet, QKVKBreakMap::Places& places) {
        if (packet.pos >= 0) return places[packet.stream_index] = packet.pos;
        const auto last = places.find(packet.stream_index);
        return last != places.end() ? last->second : -1;
    }

    // Opens the file of landed streams when they are first read; empty once opened.
    std::function<MediaFileContext()> open_;
    MediaFileContext context_;
    // Places every packet read for the streams read from the file's start (not for landed ones).
    std::optional<QKVKPacketPlacer> placer_;  // used by the reader whose turn it is
    std::mutex mutex_;
    std::vector<Queue> queues_;
    bool reading_ = false;
    bool ended_ = false;
};

QKVKSharedStreamReader::QKVKSharedStreamReader(std::shared_ptr<QKVKSharedDemuxer> demuxer, int stream)
    : demuxer_(std::move(demuxer)), stream_(stream) {}

QKVKSharedStreamReader::~QKVKSharedStreamReader() { demuxer_->release(stream_); }

QKVKSharedStreamReader::Read QKVKSharedStreamReader::next(AVPacket& packet) { return demuxer_->next(stream_, packet); }

std::unique_ptr<QKVKSharedStreamReader> QKVKSharedStreamReader::join(const QKVKFileIdentity& identity, int stream,
                                                                     const std::function<MediaFileContext()>& open) {
    static std::mutex mutex;
    static std::map<QKVKFileIdentity, std::weak_ptr<QKVKSharedDemuxer>> demuxers;
    // Held while a demuxer opens, so that the file's other tracks join it rather than open their own.
    std::lock_guard lock(mutex);
    std::erase_if(demuxers, [](const auto& entry) { return entry.second.expired(); });
    if (auto shared = demuxers[identity].lock(); shared && shared->claim(stream))
        return std::make_unique<QKVKSharedStreamReader>(std::move(shared), stream);
    MediaFileContext context = open();
    if (!context || identityOf(*context) != identity) return nullptr;
    auto shared = std::make_shared<QKVKSharedDemuxer>(std::move(context));
    if (!shared->claim(stream)) return nullptr;
    demuxers[identity] = shared;
    return std::make_unique<QKVKSharedStreamReader>(std::move(shared), stream);
}

QKVKPacketIdentity QKVKPacketIdentity::of(const AVPacket& packet) {
    return {packet.pos, packet.pts, packet.dts, packet.duration, packet.size, packet.flags};
}

std::unique_ptr<QKVKSharedStreamReader> QKVKSharedStreamReader::joinLanded(
    const QKVKFileIdentity& identity, int64_t target, int stream, unsigned streams, const Landed& landed,
    const std::function<MediaFileContext()>& open) {
    static std::mutex mutex;
    static std::map<std::pair<QKVKFileIdentity, int64_t>, std::weak_ptr<QKVKSharedDemuxer>> demuxers;
    std::lock_guard lock(mutex);
    std::erase_if(demuxers, [](const auto& entry) { return entry.second.expired(); });
    std::weak_ptr<QKVKSharedDemuxer>& entry = demuxers[{identity, target}];
    auto shared = entry.lock();
    if (!shared || !shared->claimLanded(stream, landed)) {
        // One that began to read is left to the streams it has.
        shared = std::make_shared<QKVKSharedDemuxer>(
            [identity, open] {
                MediaFileContext context = open();
                return context && identityOf(*context) == identity ? std::move(context) : nullptr;
            },
            streams);
        if (!shared->claimLanded(stream, landed)) return nullptr;
        entry = shared;
    }
    return std::make_unique<QKVKSharedStreamReader>(std::move(shared), stream);
}

}  // namespace qkvk
