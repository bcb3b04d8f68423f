/*
 * Creates a file, lends libavformat I/O contexts over its descriptor, and removes it by name only
 * while that name still leads to the same inode. Each context carries its own heap-allocated
 * Cursor as the opaque pointer, from which the read, write and seek callbacks take the descriptor
 * and position. Contexts hold a copy of the descriptor number, so they must be closed before the
 * file is.
 */
#include "platform/qkvk/writing/QKVKOutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace qkvk {

namespace {

// Bytes written (or read back) at a time: a movie is written front to back in large runs, and
// each write call costs more than its bytes.
constexpr int kIOBufferBytes = 1 << 20;

// One context's view of the file: the shared descriptor and its own position.
struct Cursor {
    int fd;
    int64_t position = 0;
    bool failed = false;
};

int readBytes(void* opaque, uint8_t* buffer, int size) {
    auto& cursor = *static_cast<Cursor*>(opaque);
    const ssize_t got = pread(cursor.fd, buffer, static_cast<size_t>(size), cursor.position);
    if (got < 0) return AVERROR(errno);
    // AVIO expects the end of the file as AVERROR_EOF, not as a read of 0 bytes.
    if (got == 0) return AVERROR_EOF;
    cursor.position += got;
    return static_cast<int>(got);
}

int writeBytes(void* opaque, uint8_t* buffer, int size) {
    auto& cursor = *static_cast<Cursor*>(opaque);
    // pwrite may take fewer bytes than asked: if 600 of 1000 are taken, the next pass writes the
    // other 400 from where the position now stands.
    for (int done = 0; done < size;) {
        const ssize_t put = pwrite(cursor.fd, buffer + done, static_cast<size_t>(size - done), cursor.position);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            cursor.failed = true;
            return AVERROR(put < 0 ? errno : EIO);
        }
        done += static_cast<int>(put);
        cursor.position += put;
    }
    return size;
}

int64_t seekTo(void* opaque, int64_t offset, int whence) {
    auto& cursor = *static_cast<Cursor*>(opaque);
    struct stat status {};
    // AVSEEK_FORCE is a flag added to whence, so it is masked off before the case is chosen.
    // AVSEEK_SIZE returns the file's size and leaves the position alone.
    switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE: return fstat(cursor.fd, &status) == 0 ? status.st_size : AVERROR(errno);
        case SEEK_SET: cursor.position = offset; break;
        case SEEK_CUR: cursor.position += offset; break;
        case SEEK_END:
            if (fstat(cursor.fd, &status) != 0) return AVERROR(errno);
            cursor.position = status.st_size + offset;
            break;
        default: return AVERROR(EINVAL);
    }
    return cursor.position;
}

}  // namespace

QKVKMade<QKVKOutputFile> QKVKOutputFile::create(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return {nullptr, "The file \"" + path + "\" could not be created: " + std::strerror(errno)};
    struct stat created {};
    if (fstat(fd, &created) != 0) {
        // Saved first, as close may overwrite errno.
        const std::string reason = std::strerror(errno);
        ::close(fd);
        return {nullptr, "The file \"" + path + "\" could not be created: " + reason};
    }
    return {std::unique_ptr<QKVKOutputFile>(new QKVKOutputFile(fd, path, created.st_dev, created.st_ino)), {}};
}

QKVKOutputFile::~QKVKOutputFile() { close(); }

AVIOContext* QKVKOutputFile::openContext(bool writable) {
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIOBufferBytes));
    if (!buffer) return nullptr;
    auto* cursor = new Cursor{fd_};
    AVIOContext* context = avio_alloc_context(buffer, kIOBufferBytes, writable ? 1 : 0, cursor, readBytes,
                                              writable ? writeBytes : nullptr, seekTo);
    if (!context) {
        av_free(buffer);
        delete cursor;
    }
    return context;
}

void QKVKOutputFile::closeContext(AVIOContext* context) {
    if (!context) return;
    // The flush calls writeBytes, which needs the cursor, so it comes before the delete.
    if (context->write_flag) avio_flush(context);
    delete static_cast<Cursor*>(context->opaque);
    // Freed through the context, since libavformat may have replaced the buffer it was given;
    // avio_context_free does not free it.
    av_freep(&context->buffer);
    avio_context_free(&context);
}

bool QKVKOutputFile::close() {
    if (fd_ < 0) return true;
    const bool closed = ::close(fd_) == 0;
    // Keeps a second call, such as the destructor's, from closing a number the process has since
    // reused.
    fd_ = -1;
    return closed;
}

std::optional<std::string> QKVKOutputFile::remove() {
    if (removed_) return std::nullopt;
    if (!isNamedBy(path_)) return path_ + " is no longer the file this conversion created";
    if (::unlink(path_.c_str()) != 0) return path_ + " could not be removed: " + std::strerror(errno);
    removed_ = true;
    return std::nullopt;
}

bool QKVKOutputFile::isNamedBy(const std::string& path) const {
    struct stat named {};
    // An inode number can be reused after unlink, so a removed file matches nothing, whatever the
    // numbers say.
    return !removed_ && ::lstat(path.c_str(), &named) == 0 && named.st_dev == device_ && named.st_ino == inode_;
}

}  // namespace qkvk
