// Re-encodes the video of each clip through the transcode service, one clip after the other,
// into OUTDIR/<name>.mov. Usage: transcode_clips CODEC BITRATE OUTDIR CLIP...
// (CODEC a four-character code such as avc1 or apcn; BITRATE bits per second for H.264/HEVC,
// 0 for the encoder's choice.)
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

#include "platform/dispatch/Dispatch.h"
#include "platform/qkvk/reading/QKVKMovieReader.h"
#include "platform/qkvk/writing/QKVKMovieWriter.h"
#include "platform/qkvk/transcode/QKVKTranscodeClient.h"

namespace {

using namespace qkvk;

// Takes finished samples from the transcode client, writes them to one movie track and lets the
// feeding thread follow the progress. The callbacks change inFlight_ and done_ under lock_ and
// signal changed_; main blocks on these in waitForRoom() and wait(). One object serves one clip,
// since done_ is never reset.
class Writer : public QKVKTranscodeClientDelegate {
public:
    explicit Writer(std::shared_ptr<QKVKMovieWriterTrack> track) : track_(std::move(track)) {}
    void returnOneSampleFromTranscode(std::shared_ptr<QKVKSampleData> sample,
                                      std::shared_ptr<QKVKVideoDescription> description) override {
        // A failed write is only remembered, and the sample still counts as returned; otherwise
        // the feeding loop could wait for room that never comes.
        if (!track_->writeSample(*sample, *description)) failed_ = true;
        std::lock_guard guard(lock_);
        --inFlight_;
        changed_.notify_all();
    }
    void finalFrameTranscoded() override { end(""); }
    void returnedError(const QKVKError& error) override { end(error.localizedDescription); }

    // Keeps at most `limit` samples in the service, as the engine's converter does.
    void waitForRoom(int limit) {
        std::unique_lock guard(lock_);
        // With a limit of 50 and 50 samples in flight the caller sleeps until one returns and the
        // count drops to 49. The test of done_ lets it go on after an error, when no more samples
        // may come back.
        changed_.wait(guard, [&] { return inFlight_ < limit || done_; });
        ++inFlight_;
    }
    std::string wait() {
        std::unique_lock guard(lock_);
        changed_.wait(guard, [&] { return done_; });
        // A failed write takes precedence over whatever message end() stored; an empty text means
        // success.
        return failed_ ? "write failed" : error_;
    }

private:
    void end(std::string error) {
        // The track is finished before done_ is set, because wait() may return right after that
        // and main then finishes the whole movie.
        track_->finishWriting();
        std::lock_guard guard(lock_);
        done_ = true;
        error_ = std::move(error);
        changed_.notify_all();
    }
    std::shared_ptr<QKVKMovieWriterTrack> track_;
    std::mutex lock_;
    std::condition_variable changed_;
    int inFlight_ = 0;
    bool done_ = false;
    bool failed_ = false;
    std::string error_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: transcode_clips CODEC BITRATE OUTDIR CLIP...\n");
        return 64;
    }
    QKVKTranscodeSettings settings;
    settings.codec = nerith::fourCharCode(argv[1]);
    const long long bitrate = std::stoll(argv[2]);
    // Zero or a negative number leaves h264Options as the settings were constructed.
    if (bitrate > 0) settings.h264Options = QKVKH264Options{bitrate, 0, 0, 0};
    // Used below to choose how many samples may be in flight: 501 for these two codecs, 50 for the
    // rest.
    const bool longGOP = settings.codec == nerith::fourCharCode("avc1") || settings.codec == nerith::fourCharCode("hvc1");
    for (int i = 4; i < argc; ++i) {
        // Made absolute because the URL is built from an absolute path, while the command line may
        // give a relative one.
        const std::filesystem::path clip = std::filesystem::absolute(argv[i]);
        auto reader = QKVKMovieReader::openFile(nerith::FileURL::fromAbsolutePath(clip.string()));
        auto track = reader ? reader->findTrackOfType(nerith::fourCharCode("vide")) : nullptr;
        if (!track || !track->seekToTime(QKVKMediaTime::zero())) {
            std::fprintf(stderr, "%s: no readable video\n", argv[i]);
            return 1;
        }
        // Only the last extension is replaced: "/in/a.b.mxf" becomes "a.b.mov" in the output
        // folder.
        const auto out = std::filesystem::path(argv[3]) / (clip.stem().string() + ".mov");
        auto writer = QKVKMovieWriter::writerOfType(kQKVKOutputQuickTime, out.string());
        if (!writer) {
            std::fprintf(stderr, "%s: cannot create\n", out.c_str());
            return 1;
        }
        auto input = std::dynamic_pointer_cast<const QKVKVideoDescription>(track->trackMediaDescription());
        // The output starts as a copy of the input's description, so everything but the codec
        // carries over.
        auto output = std::make_shared<QKVKVideoDescription>(*input);
        output->codec = settings.codec;
        auto delegate = std::make_shared<Writer>(writer->newMovieTrackOfType(nerith::fourCharCode("vide")));
        QKVKTranscodeClient client(input, output, settings);
        client.setDelegate(delegate, platform::dispatch::SerialQueue::make("bench"));
        for (;;) {
            QKVKTrackSample next = track->nextSample();
            if (next.sample->isNil()) break;
            // Room is taken before the sample is handed over, so its return can't lower a count
            // that hasn't been raised for it yet.
            delegate->waitForRoom(longGOP ? 501 : 50);
            client.enqueueOneSampleForTranscode(next.sample, std::dynamic_pointer_cast<QKVKVideoDescription>(next.description));
        }
        client.flushFramesAndFinish();
        const std::string error = delegate->wait();
        // The movie is finished only when the transcode reported no error. The first clip that
        // fails ends the run, and the clips after it are not tried.
        if (!error.empty() || !writer->finishMovie()) {
            std::fprintf(stderr, "%s: %s\n", argv[i], error.empty() ? "cannot finish" : error.c_str());
            return 1;
        }
    }
    return 0;
}
