// Sound that the bounded analysis of a transport stream meets no packet of.
#include <gtest/gtest.h>

#include "platform/qkvk/QKVKMediaDescription.h"
#include "platform/qkvk/reading/QKVKFFmpegMovieFile.h"
#include "platform/qkvk/reading/QKVKMovieReader.h"
#include "tests/support/MediaFiles.h"

namespace {

using namespace qkvk;

class LateSound : public testsupport::MediaTest {};

// Sound 30 s after the picture: a whole-movie open finds its parameters at the file's end; an
// open for the picture alone never looks and leaves it out.
TEST_F(LateSound, OnlyAWholeMovieOpenLooksForIt) {
    testsupport::makeMedia(tree, {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=25:d=32", "-itsoffset", "30", "-f", "lavfi",
                                  "-i", "sine=r=44100:d=2", "-map", "0:v", "-map", "1:a", "-c:v", "libx264", "-preset",
                                  "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "mp2", "-ac", "2", "-f", "mpegts",
                                  "late.ts"});
    const auto url = nerith::FileURL::fromAbsolutePath(tree.path("late.ts").string());
    const auto whole = openFFmpegMovieFile(url, QKVKReadingUse::wholeMovie);
    ASSERT_TRUE(whole);
    const auto sound = whole->findTrackOfType(nerith::fourCharCode("soun"));
    ASSERT_TRUE(sound);
    const auto& audio = dynamic_cast<const QKVKAudioDescription&>(*sound->trackMediaDescription());
    EXPECT_EQ(audio.asbd.sampleRate, 44100);
    EXPECT_EQ(audio.asbd.channelsPerFrame, 2u);

    const auto picture = openFFmpegMovieFile(url, QKVKReadingUse::pictureOnly);
    ASSERT_TRUE(picture);
    EXPECT_TRUE(picture->findTrackOfType(nerith::fourCharCode("vide")));
    EXPECT_FALSE(picture->findTrackOfType(nerith::fourCharCode("soun")));
}

}  // namespace
