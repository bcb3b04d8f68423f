#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/qkvk/thumbnails/QKVKImage.h"
#include "platform/qkvk/transcode/QKVKTranscodeSettings.h"

namespace qkvk {

// The font overlays are set in (installed by the fonts-dejavu-core package).
inline constexpr const char* kQKVKOverlayFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Overlay text beyond this many bytes is cut, on a character boundary: at one pixel a glyph
// it would already reach four times past the widest picture.
inline constexpr size_t kQKVKOverlayTextLimit = 64 << 10;

// The token that stands for each frame's timecode in an overlay's text.
inline constexpr std::string_view kQKVKTimecodeToken = "{{TIMECODE}}";

// One overlay drawn into RGB pictures of one size with FreeType: white text on a half-dark box
// at the overlay's position, text outside the picture cut off. The text is laid out and its
// glyphs rendered once; a frame only places the timecode in its slots and draws the glyphs
// that fall inside the picture, so the cost of a frame follows the picture, not the text.
// One drawer per thread.
class QKVKTextOverlay {
public:
    // Lays out the overlay for pictures of width x height. With timecodeSlots, each
    // "{{TIMECODE}}" of the text is a slot for the frame's timecode; without, it is text.
    // Empty with the reason when the font cannot be loaded.
    static std::unique_ptr<QKVKTextOverlay> make(const QKVKOverlay& overlay, int width, int height, bool timecodeSlots,
                                                 std::string& error, const std::string& fontPath = kQKVKOverlayFontPath);
    ~QKVKTextOverlay();
    QKVKTextOverlay(const QKVKTextOverlay&) = delete;
    QKVKTextOverlay& operator=(const QKVKTextOverlay&) = delete;

    // Draws the overlay with the timecode (UTF-8) in its slots into a picture of the laid-out
    // size.
    void draw(QKVKImage& image, std::string_view timecode);

private:
    struct Layout;
    explicit QKVKTextOverlay(std::unique_ptr<Layout> layout);
    std::unique_ptr<Layout> layout_;
};

}  // namespace qkvk
