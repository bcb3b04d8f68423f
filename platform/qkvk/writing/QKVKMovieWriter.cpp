/*
 * Keeps one process-wide writer maker behind a mutex; opening a movie copies it, setting one
 * replaces it.
 */
#include "platform/qkvk/writing/QKVKMovieWriter.h"

#include <mutex>

#include "platform/qkvk/writing/QKVKFFmpegMovieWriter.h"

namespace qkvk {

namespace {

std::mutex makerMutex;
// Hold makerMutex for as long as the returned reference is used.
QKVKMovieWriter::WriterMaker& writerMaker() {
    static QKVKMovieWriter::WriterMaker maker;
    return maker;
}

}  // namespace

std::shared_ptr<QKVKMovieWriter> QKVKMovieWriter::writerOfType(int32_t outputType, const std::string& path) {
    // Called from a copy after unlocking, so a maker may itself call setWriterMaker without
    // deadlock.
    WriterMaker maker;
    {
        std::lock_guard lock(makerMutex);
        maker = writerMaker();
    }
    return maker ? maker(outputType, path) : openFFmpegMovieWriter(outputType, path);
}

void QKVKMovieWriter::setWriterMaker(WriterMaker maker) {
    std::lock_guard lock(makerMutex);
    writerMaker() = std::move(maker);
}

}  // namespace qkvk
