#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "NerithKit/core/NRTMedia.h"
#include "platform/qkvk/QKVKTimeCodeDescription.h"

namespace qkvk {
class QKVKLut;
}

namespace zado {

// A rectangle: origin and size, in doubles.
struct QKZadoRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    friend bool operator==(const QKZadoRect&, const QKZadoRect&) = default;
};

// Settings keys of the converters and their stream handlers.
namespace settingskey {
inline constexpr const char* videocodec = "com.halvornmedia.zado.output.videocodec";
inline constexpr const char* encodedFrameSize = "com.halvornmedia.zado.output.encodedFrameSize";
inline constexpr const char* displayFrameSize = "com.halvornmedia.zado.output.displayFrameSize";
inline constexpr const char* framerate = "com.halvornmedia.zado.output.framerate";
inline constexpr const char* scalingQuality = "com.halvornmedia.zado.output.scalingQuality";
inline constexpr const char* fxoptions = "com.halvornmedia.zado.fxoptions";
inline constexpr const char* h264Options = "com.halvornmedia.zado.h264Options";
inline constexpr const char* audiocodec = "com.halvornmedia.zado.output.audiocodec";
inline constexpr const char* stripSilentTracks = "com.halvornmedia.zado.output.stripSilentTracks";
inline constexpr const char* preserveFirstAudioTracks = "com.halvornmedia.zado.output.preserveFirstAudioTracks";
}  // namespace settingskey

class QKZadoSettingsValue;
// Settings of a converter or a stream handler by reverse-DNS key.
using QKZadoSettingsDictionary = std::map<std::string, QKZadoSettingsValue>;
using QKZadoSettingsList = std::vector<QKZadoSettingsValue>;

// One value of a settings dictionary: a flag, a number, a text, a size, a rectangle, a
// timecode, a LUT, or a nested dictionary or list. Nested values are shared and never change.
class QKZadoSettingsValue {
public:
    QKZadoSettingsValue(bool flag) : storage_(flag) {}
    template <std::integral Number>
        requires(!std::same_as<Number, bool>)
    QKZadoSettingsValue(Number number) : storage_(static_cast<int64_t>(number)) {}
    QKZadoSettingsValue(double number) : storage_(number) {}
    QKZadoSettingsValue(std::string text) : storage_(std::move(text)) {}
    QKZadoSettingsValue(const char* text) : storage_(std::string(text)) {}
    QKZadoSettingsValue(nerith::CGSize size) : storage_(size) {}
    QKZadoSettingsValue(QKZadoRect rect) : storage_(rect) {}
    QKZadoSettingsValue(qkvk::QKVKTimeCodeDescription timecode) : storage_(std::move(timecode)) {}
    QKZadoSettingsValue(std::shared_ptr<const qkvk::QKVKLut> lut) : storage_(std::move(lut)) {}
    QKZadoSettingsValue(QKZadoSettingsDictionary dictionary);
    QKZadoSettingsValue(QKZadoSettingsList list);

    // The value when it is of kind T, else null. T is one of the scalar kinds above
    // (bool, int64_t, double, std::string, CGSize, QKZadoRect, timecode, LUT pointer).
    template <typename T>
    const T* get() const {
        return std::get_if<T>(&storage_);
    }
    const QKZadoSettingsDictionary* dictionary() const;
    const QKZadoSettingsList* list() const;

    // Nested dictionaries and lists compare by content, LUTs by identity.
    friend bool operator==(const QKZadoSettingsValue& a, const QKZadoSettingsValue& b);

private:
    std::variant<bool, int64_t, double, std::string, nerith::CGSize, QKZadoRect, qkvk::QKVKTimeCodeDescription,
                 std::shared_ptr<const qkvk::QKVKLut>, std::shared_ptr<const QKZadoSettingsDictionary>,
                 std::shared_ptr<const QKZadoSettingsList>>
        storage_;
};

inline QKZadoSettingsValue::QKZadoSettingsValue(QKZadoSettingsDictionary dictionary)
    : storage_(std::make_shared<const QKZadoSettingsDictionary>(std::move(dictionary))) {}

inline QKZadoSettingsValue::QKZadoSettingsValue(QKZadoSettingsList list)
    : storage_(std::make_shared<const QKZadoSettingsList>(std::move(list))) {}

inline const QKZadoSettingsDictionary* QKZadoSettingsValue::dictionary() const {
    const auto* nested = std::get_if<std::shared_ptr<const QKZadoSettingsDictionary>>(&storage_);
    return nested ? nested->get() : nullptr;
}

inline const QKZadoSettingsList* QKZadoSettingsValue::list() const {
    const auto* nested = std::get_if<std::shared_ptr<const QKZadoSettingsList>>(&storage_);
    return nested ? nested->get() : nullptr;
}

inline bool operator==(const QKZadoSettingsValue& a, const QKZadoSettingsValue& b) {
    if (a.storage_.index() != b.storage_.index()) return false;
    return std::visit(
        [&b](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            const T& other = std::get<T>(b.storage_);
            if constexpr (std::is_same_v<T, nerith::CGSize>)
                return value.width == other.width && value.height == other.height;
            else if constexpr (std::is_same_v<T, std::shared_ptr<const QKZadoSettingsDictionary>> ||
                               std::is_same_v<T, std::shared_ptr<const QKZadoSettingsList>>)
                return *value == *other;
            else
                return value == other;
        },
        a.storage_);
}

}  // namespace zado
