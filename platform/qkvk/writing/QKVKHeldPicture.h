#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

struct AVCodecParameters;
struct AVPacket;

namespace qkvk {

// The end of a video stream written to a container without edits (MXF), where no frame can be
// made to last longer: what is needed to show its last picture on. Packets that each decode on
// their own are shown again as they are. Of a long-GOP stream the packets from its last key
// frame on are kept; its last picture is decoded from them and encoded again with the stream's
// codec, in packets that decode on their own from the first.
class QKVKHeldPicture {
public:
    QKVKHeldPicture() = default;
    ~QKVKHeldPicture();
    QKVKHeldPicture(const QKVKHeldPicture&) = delete;
    QKVKHeldPicture& operator=(const QKVKHeldPicture&) = delete;
    QKVKHeldPicture(QKVKHeldPicture&& other) noexcept;
    QKVKHeldPicture& operator=(QKVKHeldPicture&& other) noexcept;

    // Notes a packet written to the stream, as written. The reason when it cannot be kept.
    std::optional<std::string> note(const AVPacket& packet);

    // Takes a packet of the stream's and its reference; the reason when it fails.
    using Sink = std::function<std::optional<std::string>(AVPacket* packet)>;
    // Hands the sink the packets that show the stream's last picture from `from` to `end`
    // (ticks of `timeBase`, the stream's), one frame of `frameTicks` each. `parameters` are
    // the stream's as written. Nothing when no packet was noted.
    std::optional<std::string> showOn(const AVCodecParameters& parameters, AVRational timeBase, int64_t from,
                                      int64_t end, int64_t frameTicks, const Sink& sink) const;

private:
    std::optional<std::string> showDecoded(const AVCodecParameters& parameters, AVRational timeBase, int64_t from,
                                           int64_t end, int64_t frameTicks, const Sink& sink) const;
    void clear();

    // In decode order: the packets from the last key frame on; with `everyPacketKey`, the one
    // shown last alone.
    std::vector<AVPacket*> group_;
    bool everyPacketKey_ = true;
};

}  // namespace qkvk
