// The overlay drawer: timecode slots, placement and long texts, checked against the same text
// drawn as plain text.
#include <gtest/gtest.h>

#include <string>

#include "platform/qkvk/transcode/QKVKTextOverlay.h"

namespace {

using namespace qkvk;

// A mid-grey picture with the overlay drawn in, the timecode in its slots.
std::vector<uint8_t> drawn(const QKVKOverlay& overlay, bool slots, const std::string& timecode, int width = 320,
                           int height = 90) {
    // Three bytes per pixel, all set to 100: 320 by 90 makes 86400 bytes, and a byte that reads
    // otherwise afterwards was changed by the drawer.
    QKVKImage image{width, height, std::vector<uint8_t>(size_t(width) * height * 3, 100)};
    std::string error;
    auto drawer = QKVKTextOverlay::make(overlay, width, height, slots, error);
    EXPECT_TRUE(drawer) << error;
    // A drawer that could not be made has already failed the test above; the picture then comes
    // back unchanged.
    if (drawer) drawer->draw(image, timecode);
    return image.pixels;
}

QKVKOverlay placed(std::string text, QKVKOverlay::Position position) { return {std::move(text), position, 0.2, 0.03}; }

TEST(QKVKTextOverlay, TimecodeSlotsDrawAsTheTextWithTheTimecodeInPlace) {
    using P = QKVKOverlay::Position;
    for (const P position : {P::topLeft, P::center, P::bottomRight}) {
        SCOPED_TRACE(int(position));
        const auto slotted = drawn(placed("TC {{TIMECODE}} / {{TIMECODE}}", position), true, "01:00:00:05");
        EXPECT_EQ(slotted, drawn(placed("TC 01:00:00:05 / 01:00:00:05", position), false, ""));
        // A timecode one frame later must give other pixels. Without this check, two pictures with
        // no text in them would compare equal and pass.
        EXPECT_NE(slotted, drawn(placed("TC 01:00:00:06 / 01:00:00:06", position), false, ""));
    }
    // Without a timecode the token is text.
    EXPECT_EQ(drawn(placed("{{TIMECODE}}", P::center), false, "01:00:00:05"),
              drawn(placed("{{TIMECODE}}", P::center), true, "{{TIMECODE}}"));
}

TEST(QKVKTextOverlay, LongTextIsCutAndDrawsOnlyWhatReachesThePicture) {
    std::string longText;
    while (longText.size() < 2 * kQKVKOverlayTextLimit) longText += "abc\u00E9 ";
    // Each repeat is six bytes: three letters, two bytes for the accented one and a space. The
    // text expected below fits a limit that leaves 3 or 4 when divided by six; at 4 the cut falls
    // inside the accented letter, which must then go as a whole.
    const std::string capped = longText.substr(0, kQKVKOverlayTextLimit);
    using P = QKVKOverlay::Position;
    for (const P position : {P::left, P::center, P::right}) {
        SCOPED_TRACE(int(position));
        const auto pixels = drawn(placed(longText, position), true, "");
        // Cut at the limit, never inside the two-byte character.
        EXPECT_EQ(pixels, drawn(placed(capped.substr(0, capped.find_last_of(' ') + 1) + "abc", position), true, ""))
            << "cut";
        // Shows that the long text left marks at this position, so the equality above is not one
        // of two blank pictures.
        EXPECT_NE(pixels, drawn(placed("", position), true, ""));
    }
}

TEST(QKVKTextOverlay, EmptyTextAndAMissingFontDrawNothing) {
    const auto untouched = std::vector<uint8_t>(320 * 90 * 3, 100);
    EXPECT_EQ(drawn(placed("", QKVKOverlay::Position::bottom), true, ""), untouched);
    std::string error;
    EXPECT_FALSE(QKVKTextOverlay::make(placed("x", QKVKOverlay::Position::bottom), 320, 90, true, error, "/no/font.ttf"));
    EXPECT_FALSE(error.empty());
}

}  // namespace
