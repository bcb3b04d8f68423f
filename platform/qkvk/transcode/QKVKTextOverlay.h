#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/qkvk/thumbnails/QKVKImage.h"
#include "platform/qkvk/transcode/QKVKTranscodeSettings.h"

namespace qkvk {

// The font overlays are set in (installed by the fonts-dejavu-core package).
inline constexpr const char* kQKVKOverlayFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Draws overlay texts into RGB pictures with FreeType: white text on a half-dark box at the
// overlay's position. One drawer per thread.
class QKVKTextOverlay {
public:
    // Empty with the reason when the font cannot be loaded.
    static std::unique_ptr<QKVKTextOverlay> open(const std::string& fontPath, std::string& error);
    ~QKVKTextOverlay();
    QKVKTextOverlay(const QKVKTextOverlay&) = delete;
    QKVKTextOverlay& operator=(const QKVKTextOverlay&) = delete;

    // Draws the text (UTF-8) as the overlay places it; text outside the picture is cut off.
    void draw(QKVKImage& image, const std::string& text, const QKVKOverlay& placement);

private:
    struct Font;
    explicit QKVKTextOverlay(std::unique_ptr<Font> font);
    std::unique_ptr<Font> font_;
};

// The overlay's text for the frame: "{{TIMECODE}}" replaced by the start timecode moved on
// by the frame's index (left as it is without a start timecode).
std::string overlayText(const std::string& text, const std::optional<QKVKTimeCodeDescription>& start, int64_t frame);

}  // namespace qkvk
