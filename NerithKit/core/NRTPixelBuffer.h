#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace nerith {

// Keys and values of the colour attachments of a pixel buffer. The extensions of a video
// format description use the same texts.
struct NRTImageBufferAttachment {
    static constexpr std::string_view colorPrimariesKey = "ColorPrimaries";
    static constexpr std::string_view transferFunctionKey = "TransferFunction";
    static constexpr std::string_view yCbCrMatrixKey = "YCbCrMatrix";

    static constexpr std::string_view colorPrimaries_ITU_R_709_2 = "ITU_R_709_2";
    static constexpr std::string_view colorPrimaries_EBU_3213 = "EBU_3213";
    static constexpr std::string_view colorPrimaries_SMPTE_C = "SMPTE_C";
    static constexpr std::string_view colorPrimaries_DCI_P3 = "DCI_P3";
    static constexpr std::string_view colorPrimaries_P3_D65 = "P3_D65";
    static constexpr std::string_view colorPrimaries_ITU_R_2020 = "ITU_R_2020";

    static constexpr std::string_view transferFunction_ITU_R_709_2 = "ITU_R_709_2";
    static constexpr std::string_view transferFunction_SMPTE_240M_1995 = "SMPTE_240M_1995";
    static constexpr std::string_view transferFunction_UseGamma = "UseGamma";
    static constexpr std::string_view transferFunction_sRGB = "IEC_sRGB";
    static constexpr std::string_view transferFunction_ITU_R_2020 = "ITU_R_2020";
    static constexpr std::string_view transferFunction_SMPTE_ST_428_1 = "SMPTE_ST_428_1";
    static constexpr std::string_view transferFunction_SMPTE_ST_2084_PQ = "SMPTE_ST_2084_PQ";
    static constexpr std::string_view transferFunction_ITU_R_2100_HLG = "ITU_R_2100_HLG";
    static constexpr std::string_view transferFunction_Linear = "Linear";

    static constexpr std::string_view yCbCrMatrix_ITU_R_709_2 = "ITU_R_709_2";
    static constexpr std::string_view yCbCrMatrix_ITU_R_601_4 = "ITU_R_601_4";
    static constexpr std::string_view yCbCrMatrix_SMPTE_240M_1995 = "SMPTE_240M_1995";
    static constexpr std::string_view yCbCrMatrix_ITU_R_2020 = "ITU_R_2020";
};

// An attachment value: a text, or a number for the attachments that are not texts.
using NRTAttachmentValue = std::variant<std::string, double>;
using NRTAttachments = std::map<std::string, NRTAttachmentValue, std::less<>>;

// A decoded video frame in memory, as the media layer hands it to the media module.
//
// Every buffer has planes: a planar buffer one per component group, any other buffer exactly
// one. Plane i holds heightOfPlane(i) rows of bytesPerRowOfPlane(i) bytes from
// baseAddressOfPlane(i). Base addresses are valid only between lockBaseAddress and the
// matching unlockBaseAddress; locks nest, each lock is ended by one unlock with the same flag.
class NRTPixelBuffer {
public:
    virtual ~NRTPixelBuffer() = default;

    // Size of the picture in pixels.
    virtual int64_t width() const = 0;
    virtual int64_t height() const = 0;
    // The pixel format as a four-character code (the raw value of a codec member when one fits).
    virtual uint32_t pixelFormatType() const = 0;
    virtual bool isPlanar() const = 0;
    virtual int64_t planeCount() const = 0;
    // Bytes of memory the buffer holds, all planes together.
    virtual int64_t dataSize() const = 0;

    virtual int64_t bytesPerRowOfPlane(int64_t plane) const = 0;
    virtual int64_t heightOfPlane(int64_t plane) const = 0;
    // Null when the buffer has no memory for the plane or is not locked.
    virtual uint8_t* baseAddressOfPlane(int64_t plane) = 0;

    virtual void lockBaseAddress(bool readOnly) = 0;
    virtual void unlockBaseAddress(bool readOnly) = 0;

    // The attachments meant to travel with the frame (colour description among them);
    // empty when the buffer has none.
    virtual std::optional<NRTAttachments> propagatedAttachments() const = 0;
};

}  // namespace nerith
