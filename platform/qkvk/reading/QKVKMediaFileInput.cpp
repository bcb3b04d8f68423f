/*
 * Opens media files for libavformat on descriptors that this code owns, and closes them again.
 * openMediaFile stores the checked descriptor itself, not a pointer to it, as the opaque value of
 * an AVIOContext, and the read and seek callbacks, identityOf and freeInput take it back from
 * there. FFmpeg neither closes nor frees an input its caller supplied, so one that was set up must
 * end in freeInput: at once when the open fails, otherwise through closeMediaFile.
 */
#include "platform/qkvk/reading/QKVKMediaFileInput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string_view>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

namespace qkvk {

namespace {

// A regular file opened for reading, or -1. O_NONBLOCK makes opening a FIFO return at once.
int openRegularFile(const std::string& path) {
    struct stat before;
    // The type is asked before opening because merely opening a device can already act on it.
    if (::stat(path.c_str(), &before) != 0 || !S_ISREG(before.st_mode)) return -1;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat opened;
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int descriptorOf(void* opaque) { return static_cast<int>(reinterpret_cast<intptr_t>(opaque)); }

int readPacket(void* opaque, uint8_t* buffer, int size) {
    for (;;) {
        const ssize_t got = ::read(descriptorOf(opaque), buffer, static_cast<size_t>(size));
        if (got > 0) return static_cast<int>(got);
        // FFmpeg expects the file's end as AVERROR_EOF, not as a count of 0; a read cut short by a
        // signal is tried again.
        if (got == 0) return AVERROR_EOF;
        if (errno != EINTR) return AVERROR(errno);
    }
}

int64_t seekTo(void* opaque, int64_t offset, int whence) {
    const int fd = descriptorOf(opaque);
    // A size query must leave the read position alone, so it never reaches lseek; AVSEEK_FORCE is
    // FFmpeg's own flag, which lseek does not know.
    if (whence & AVSEEK_SIZE) {
        struct stat status;
        return ::fstat(fd, &status) == 0 ? static_cast<int64_t>(status.st_size) : AVERROR(errno);
    }
    const off_t at = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
}

void freeInput(AVIOContext* input) {
    if (!input) return;
    ::close(descriptorOf(input->opaque));
    // Freed through the context, since libavformat may have replaced the buffer first allocated.
    av_freep(&input->buffer);
    avio_context_free(&input);
}

}  // namespace

int interruptWhenLate(void* deadline) {
    return std::chrono::steady_clock::now() > *static_cast<const std::chrono::steady_clock::time_point*>(deadline) ? 1
                                                                                                                  : 0;
}

int openMediaFile(AVFormatContext** context, const nerith::FileURL& url, int readBufferBytes, AVDictionary** options) {
    const std::string path = url.fileSystemPathString();
    const int fd = openRegularFile(path);
    // Each step runs only if the one before it succeeded, so a null input covers every failure and
    // the block below releases whatever exists.
    auto* buffer = fd >= 0 ? static_cast<uint8_t*>(av_malloc(static_cast<size_t>(readBufferBytes))) : nullptr;
    AVIOContext* input = buffer ? avio_alloc_context(buffer, readBufferBytes, 0,
                                                     reinterpret_cast<void*>(static_cast<intptr_t>(fd)), readPacket,
                                                     nullptr, seekTo)
                                : nullptr;
    if (!input) {
        if (fd >= 0) ::close(fd);
        av_free(buffer);
        avformat_free_context(*context);
        *context = nullptr;
        return fd < 0 ? AVERROR(EINVAL) : AVERROR(ENOMEM);
    }
    (*context)->pb = input;
    const int result = avformat_open_input(context, path.c_str(), nullptr, options);
    // On failure FFmpeg has freed the context but not a reader of the caller's.
    if (result < 0) freeInput(input);
    return result;
}

std::optional<QKVKFileIdentity> identityOf(const AVFormatContext& context) {
    struct stat status;
    if (!context.pb || !context.pb->opaque || ::fstat(descriptorOf(context.pb->opaque), &status) != 0) return std::nullopt;
    // A time of 2 s and 5 ns becomes 2000000005.
    const auto nanoseconds = [](const timespec& time) { return int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec; };
    return QKVKFileIdentity{status.st_dev, status.st_ino, status.st_size, nanoseconds(status.st_mtim),
                            nanoseconds(status.st_ctim)};
}

void boundFrameRateProbe(AVFormatContext& context) {
    if (std::string_view(context.iformat->name) != "mpegts") context.fps_probe_size = kFrameRateProbeFrames;
}

void closeMediaFile(AVFormatContext** context) {
    if (!context || !*context) return;
    // Taken first, because avformat_close_input frees the context and nulls the caller's pointer.
    AVIOContext* input = (*context)->pb;
    avformat_close_input(context);
    freeInput(input);
}

}  // namespace qkvk
