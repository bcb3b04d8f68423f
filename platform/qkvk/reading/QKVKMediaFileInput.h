#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <tuple>

#include "NerithKit/utils/FileURL.h"

struct AVDictionary;
struct AVFormatContext;

namespace qkvk {

// Bounds of the demuxer's probing in the media layer's readers: bytes probed, media analysed,
// and frames decoded to find a frame rate the container does not state (3 suffice for MPEG-2
// and H.264; FFmpeg's default reads far more).
inline constexpr int64_t kProbeSizeBytes = 5'000'000;
inline constexpr int64_t kAnalyzeDurationMicroseconds = 5'000'000;
inline constexpr int kFrameRateProbeFrames = 3;

// Sets the frame-rate probe bound on an opened file. Transport streams keep FFmpeg's own: with
// 192-byte packets, three frames end the analysis before an AAC stream's first frame header,
// and the track would have no sample rate or channels.
void boundFrameRateProbe(AVFormatContext& context);

// Bytes read from the file at a time: small for describing and seeking, where little is read;
// large for reading a track from start to end, where each read call costs more than its bytes.
inline constexpr int kProbeReadBufferBytes = 32 * 1024;
inline constexpr int kStreamingReadBufferBytes = 1024 * 1024;

// An interrupt callback for FFmpeg's reads: `deadline` points to the
// std::chrono::steady_clock::time_point after which reads stop.
int interruptWhenLate(void* deadline);

// Opens a media file for libavformat the way outside files are read: only a regular file,
// checked without blocking (a FIFO, a device or a folder, also behind a symbolic link, is
// refused at once), and read through the descriptor that was checked, so the file cannot turn
// into something else between the check and the reads. The path still gives FFmpeg its
// format hint by extension.
//
// `context` is an allocated context with the caller's settings; on success it is open (as
// after avformat_open_input) and must be closed with closeMediaFile. Returns 0 or a negative
// AVERROR code, AVERROR(EINVAL) when the path names no regular file (FFmpeg is not asked
// then); on failure the context is freed. The file is read readBufferBytes at a time;
// `options` go to the demuxer as to avformat_open_input.
int openMediaFile(AVFormatContext** context, const nerith::FileURL& url,
                  int readBufferBytes = kProbeReadBufferBytes, AVDictionary** options = nullptr);

// What tells the contents of one file from another's: the file (device, inode), its size, and
// its modification and change times in nanoseconds. A copy that puts the modification time
// back (`cp -p`, `rsync -t`) still changes the change time, which no writer sets.
using QKVKFileIdentity = std::tuple<dev_t, ino_t, off_t, int64_t, int64_t>;

// The identity of the file a context opened with openMediaFile reads, taken from its own
// descriptor, so that it names the file read even when another was put under its name since.
std::optional<QKVKFileIdentity> identityOf(const AVFormatContext& context);

// Closes a context opened with openMediaFile, its descriptor included; null is allowed.
void closeMediaFile(AVFormatContext** context);

struct MediaFileCloser {
    void operator()(AVFormatContext* context) const { closeMediaFile(&context); }
};
// Owns a context opened with openMediaFile.
using MediaFileContext = std::unique_ptr<AVFormatContext, MediaFileCloser>;

}  // namespace qkvk
