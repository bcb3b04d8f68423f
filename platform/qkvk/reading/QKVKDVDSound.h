#pragma once

#include <cstdint>
#include <optional>

struct AVPacket;
struct AVStream;

namespace qkvk {

// A run of DVD linear PCM read so far: the stated time (ticks of its stream) its first packet
// begins at, the bits of sound since and of its longest packet, the bits of a sample frame and
// the rate they hold, where in the file its last packet lies (-1: not known), and the bits of
// a block, the frames coded together (a pair of frames above 16 bits).
struct QKVKDVDSoundRun {
    int64_t start = 0;
    int64_t bits = 0;
    int64_t longestPacketBits = 0;
    int64_t frameBits = 0;
    int64_t rate = 0;
    int64_t position = -1;
    int64_t blockBits = 0;
};

// Times a packet of DVD linear PCM (FFmpeg's pcm_dvd) by its bytes; other streams' packets are
// left as they are. Its PES packets do not begin on the sound's frames: a packet's time stamp
// belongs to the first audio frame that begins in it, up to the packet's length after its first
// byte. FFmpeg's demuxer skips the pointer that says where, and FFmpeg's muxer writes a pointer
// to the packet's start whatever the truth, so the pointer cannot be trusted either (and
// times a stream's last packet, in which no frame begins, by the frame after it). The sound is
// one run of samples: a packet further on in the file whose stated time lies within the
// longest packet of the run and its own of where the run ends begins there; any other packet
// (the first, one after a gap, a break, a seek or a new open) begins a run at its stated time. A run read from the stream's start is
// exact; one begun after a seek is as late as its first packet's time stamp (up to a packet),
// and stays one run, so a packet stated before its end still follows it. Each packet lasts as
// long as its bytes (FFmpeg counts only whole pairs of frames), so that the packets of a run
// tile it to the sample. A packet that begins inside a block (a block's bytes are not in frame
// order) is no key frame: a decoder begins at one that is.
void timeDVDSound(const AVStream& stream, AVPacket& packet, std::optional<QKVKDVDSoundRun>& run);

// Whether the stream is DVD linear PCM, whose times are exact only on a run read from its
// start: a reading of a range of it reads the file from its start rather than seeking.
bool isDVDSound(const AVStream& stream);

}  // namespace qkvk
