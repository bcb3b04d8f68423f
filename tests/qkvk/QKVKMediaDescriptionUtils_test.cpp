/*
 * Checks how codec codes and audio stream descriptions turn into readable text, and how
 * four-character codes convert to and from strings. Unknown input gives an empty optional or the
 * invalid code, never a made-up name.
 */
#include <gtest/gtest.h>

#include "platform/qkvk/QKVKMediaDescriptionUtils.h"

namespace {

using namespace qkvk;
using nerith::fourCharCode;
using D = QKVKStreamBasicDescription;

TEST(QKVKMediaDescriptionUtils, CodecNames) {
    EXPECT_EQ(QKVKMediaDescriptionUtils::codecNameForFourCC(fourCharCode("avc1")), "H.264");
    EXPECT_EQ(QKVKMediaDescriptionUtils::codecNameForFourCC(fourCharCode("apch")), "Apple ProRes 422 (HQ)");
    EXPECT_EQ(QKVKMediaDescriptionUtils::codecNameForFourCC(fourCharCode("mp2v")), "MPEG-2");
    EXPECT_FALSE(QKVKMediaDescriptionUtils::codecNameForFourCC(0));
    EXPECT_FALSE(QKVKMediaDescriptionUtils::codecNameForFourCC(fourCharCode("zzzz")));
    EXPECT_EQ(FourCCFromNSString("apcn"), fourCharCode("apcn"));
    // Seven characters are refused outright and not cut down to the first four.
    EXPECT_EQ(FourCCFromNSString("toolong"), nerith::kInvalidFourCharCode);
    EXPECT_EQ(NSStringFromFourCC(fourCharCode("ac-3")), "ac-3");
}

TEST(QKVKMediaDescriptionUtils, AudioTexts) {
    struct Case {
        D asbd;
        std::optional<std::string> text;
    };
    const auto lpcm = fourCharCode("lpcm");
    for (const Case& c : {
             // The byte counts follow the layout: two interleaved 24-bit channels take 2 * 3 = 6
             // bytes a frame, while the deinterleaved case stays at 4 bytes for six channels,
             // since each buffer holds one channel. A zero channel count drops out of the text,
             // and a zero format gives no text even with other fields filled in.
             Case{{48000, lpcm, D::kIsSignedInteger | D::kIsPacked, 6, 1, 6, 2, 24},
                  "Linear PCM, 24-bit little-endian signed integer, 2 channels, 48000 Hz"},
             Case{{96000, lpcm, D::kIsFloat | D::kIsPacked | D::kIsNonInterleaved | D::kIsBigEndian, 4, 1, 4, 6, 32},
                  "Linear PCM, 32-bit big-endian float, deinterleaved, 6 channels, 96000 Hz"},
             Case{{22050, lpcm, D::kIsPacked, 1, 1, 1, 1, 8},
                  "Linear PCM, 8-bit unsigned integer, 1 channel, 22050 Hz"},
             Case{{44100, fourCharCode("aac "), 0, 0, 1024, 0, 2, 0}, "AAC, 2 channels, 44100 Hz"},
             Case{{44100.5, fourCharCode("abcd"), 0, 0, 0, 0, 0, 0}, "'abcd', 44100.5 Hz"},
             Case{{48000, 0, 0, 0, 0, 0, 2, 16}, std::nullopt},
         }) {
        EXPECT_EQ(QKVKMediaDescriptionUtils::descriptionForASBD(c.asbd), c.text);
    }
}

}  // namespace
