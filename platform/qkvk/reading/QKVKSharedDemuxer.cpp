#include "platform/qkvk/reading/QKVKSharedDemuxer.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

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

}  // namespace

class QKVKSharedDemuxer {
public:
    QKVKSharedDemuxer(MediaFileContext context, QKVKPacketPlacer placer)
        : context_(std::move(context)), placer_(std::move(placer)), queues_(context_->nb_streams) {}

    // Whether `stream` can still be read from the file's first packet, and then it is taken.
    bool claim(int stream) {
        std::lock_guard lock(mutex_);
        if (stream < 0 || static_cast<size_t>(stream) >= queues_.size()) return false;
        Queue& queue = queues_[stream];
        if (queue.claimed || queue.lost) return false;
        queue.claimed = true;
        return true;
    }

    // Whether `stream` can still be read on after `landing` (a packet of it already given by a
    // reading that landed where this one did), and then it is taken: the packets before it and
    // the landing itself are passed over, and the stream is lost if it is read past without it.
    bool claimAfter(int stream, const AVPacket& landing) {
        std::lock_guard lock(mutex_);
        if (stream < 0 || static_cast<size_t>(stream) >= queues_.size()) return false;
        Queue& queue = queues_[stream];
        if (queue.claimed || queue.lost) return false;
        queue.claimed = true;
        queue.after = Landing::of(landing);
        std::deque<QKVKPacketPointer> queued = std::move(queue.packets);
        queue.packets.clear();
        queue.bytes = 0;
        for (auto& packet : queued) take(queue, std::move(packet));
        return !queue.lost;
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
            if (ended_) return Read::ended;
            if (reading_) {
                queue.waiting = true;
                queue.changed.wait(lock);
                queue.waiting = false;
            } else {
                readFor(queue, lock);
            }
        }
    }

private:
    // What tells a packet from the others of its stream.
    struct Landing {
        int64_t pos, pts, dts, duration;
        int size, flags;
        static Landing of(const AVPacket& p) { return {p.pos, p.pts, p.dts, p.duration, p.size, p.flags}; }
        bool operator==(const Landing&) const = default;
    };

    struct Queue {
        std::deque<QKVKPacketPointer> packets;
        // The packet its reader has already; those up to it are passed over.
        std::optional<Landing> after;
        int64_t bytes = 0;
        bool claimed = false;
        bool lost = false;
        // A reader waits for the queue to change, or for the reading turn.
        bool waiting = false;
        std::condition_variable changed;
    };

    static void wake(Queue& queue) {
        if (queue.waiting) queue.changed.notify_one();
    }

    static void lose(Queue& queue) {
        queue.lost = true;
        queue.packets.clear();
        queue.bytes = 0;
        wake(queue);
    }

    // One reader reads at a time, outside the lock, until its stream has a packet, is lost or
    // the file ends. The turn ends on every way out, and the readers still waiting are woken
    // then, one of them to take it.
    void readFor(const Queue& queue, std::unique_lock<std::mutex>& lock) {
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
        while (queue.packets.empty() && !queue.lost && !ended_) {
            lock.unlock();
            QKVKPacketPointer read(av_packet_alloc());
            const bool got = read && av_read_frame(context_.get(), read.get()) >= 0;
            // The rule is fed every packet of the file, in order: only this turn reads.
            const bool placed = got && placer_.place(*context_, *read);
            lock.lock();
            if (!got)
                ended_ = true;
            else if (placed)
                enqueue(std::move(read));
        }
    }

    void enqueue(QKVKPacketPointer packet) {
        // A stream found after the file was opened has no track.
        if (packet->stream_index < 0 || static_cast<size_t>(packet->stream_index) >= queues_.size()) return;
        Queue& queue = queues_[packet->stream_index];
        take(queue, std::move(packet));
    }

    static void take(Queue& queue, QKVKPacketPointer packet) {
        if (queue.lost) return;
        if (queue.after) {
            const Landing landing = Landing::of(*packet);
            if (landing == *queue.after) queue.after.reset();
            else if (landing.pos > queue.after->pos) lose(queue);
            return;
        }
        const int64_t bytes = packet->size + kQueuedPacketBytes;
        if (queue.bytes + bytes > kQueueBoundBytes) return lose(queue);
        queue.packets.push_back(std::move(packet));
        queue.bytes += bytes;
        wake(queue);
    }

    MediaFileContext context_;
    QKVKPacketPlacer placer_;  // used by the reader whose turn it is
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
    QKVKPacketPlacer placer(*context);
    auto shared = std::make_shared<QKVKSharedDemuxer>(std::move(context), std::move(placer));
    if (!shared->claim(stream)) return nullptr;
    demuxers[identity] = shared;
    return std::make_unique<QKVKSharedStreamReader>(std::move(shared), stream);
}

std::unique_ptr<QKVKSharedStreamReader> QKVKSharedStreamReader::joinLanded(
    const QKVKFileIdentity& identity, int64_t target, int stream, const AVPacket& landing,
    const std::function<std::optional<Landed>()>& openLanded) {
    static std::mutex mutex;
    static std::map<std::pair<QKVKFileIdentity, int64_t>, std::weak_ptr<QKVKSharedDemuxer>> demuxers;
    std::lock_guard lock(mutex);
    std::erase_if(demuxers, [](const auto& entry) { return entry.second.expired(); });
    const auto key = std::make_pair(identity, target);
    if (auto shared = demuxers[key].lock(); shared && shared->claimAfter(stream, landing))
        return std::make_unique<QKVKSharedStreamReader>(std::move(shared), stream);
    auto landed = openLanded();
    if (!landed || !landed->context || identityOf(*landed->context) != identity) return nullptr;
    auto shared = std::make_shared<QKVKSharedDemuxer>(std::move(landed->context), std::move(landed->placer));
    demuxers[key] = shared;
    // The share read from the track's own landing gives the landing packet first.
    return shared->claimAfter(stream, landing) ? std::make_unique<QKVKSharedStreamReader>(std::move(shared), stream)
                                               : nullptr;
}

}  // namespace qkvk
