/*
 * Builds immutable images whose pixel storage type is picked at run time from the codec, and
 * writes float RGBA images out as PNG or JPEG. One constant table maps each supported codec to
 * factory functions: withSample uses the one that wraps existing memory, withDescription the one
 * that lays out a fresh sample, which the source image's storage then fills. makeCopyOfFormat is a
 * short path into withDescription. Writing has a fixed order: settle the file format, check the
 * storage type, reduce the pixels to 8 bits under the sample's read lock, then encode from that
 * separate buffer.
 */
#include "NerithKit/core/NRTImage.h"

#include <cstring>
#include <string>
#include <vector>

#include "NerithKit/core/NRTImageIO.h"
#include "NerithKit/utils/NRTLog.h"
#include "NerithKit/utils/UnicodeText.h"

namespace nerith {

namespace {

using FloatRGBA = NRTSampleWrapperInterleaved<RGBA<Float>>;

using StorageOverSample = std::unique_ptr<NRTImageStorageProtocol> (*)(std::shared_ptr<NRTVideoSample>);
using NewStorage = std::unique_ptr<NRTImageStorageProtocol> (*)(const NRTVideoMediaDescription&);

// The storage an image of one codec uses: over an existing sample, and fresh for a
// conversion (none when the codec cannot be converted into).
struct StorageKind {
    NRTCodecFourCC codec;
    StorageOverSample overSample;
    NewStorage fresh;
};

template <typename W>
std::unique_ptr<NRTImageStorageProtocol> storageOverSample(std::shared_ptr<NRTVideoSample> sample) {
    return std::make_unique<NRTImageStorage<W>>(std::move(sample));
}

template <typename W>
std::unique_ptr<NRTImageStorageProtocol> freshStorage(const NRTVideoMediaDescription& description) {
    return std::make_unique<NRTImageStorage<W>>(description);
}

enum class Convertible { yes, no };

template <typename W>
constexpr StorageKind kind(NRTCodecFourCC codec, Convertible convertible = Convertible::yes) {
    // Plain function pointers keep the row a constant expression. A null `fresh` is the mark that
    // withDescription tests before it converts.
    return {codec, &storageOverSample<W>, convertible == Convertible::yes ? &freshStorage<W> : nullptr};
}

using C = NRTCodecFourCC;
// A wrapper type may serve several codecs: 8-bit planar 4:2:0 and 4:2:2 share one. Code that must
// tell them apart has to read the codec from the description, not from the storage type. A codec
// needs a row here before withSample or withDescription accepts it.
constexpr StorageKind kStorageKinds[] = {
    kind<NRTSampleWrapperCbYCrY8>(C::uncompressedYCbCr8bit422),
    kind<NRTSampleWrapperInterleaved<ARGB<UInt8>>>(C::uncompressedARGB8bit),
    kind<NRTSampleWrapperInterleaved<YCbCrA<UInt16>>>(C::uncompressedAYCbCr16bit4444),
    kind<NRTSampleWrapperInterleaved<ARGB_U16BE>>(C::uncompressedBE16bitARGB),
    kind<NRTSampleWrapperInterleaved<RGBA<UInt16>>>(C::uncompressed16bitARGB),
    kind<NRTSampleWrapperInterleaved<RGB<UInt16>>>(C::uncompressed16bitRGB),
    kind<NRTSampleWrapperPlanar<YCbCrA<UInt8>>>(C::uncompressedYCbCr8bit420Planar),
    kind<NRTSampleWrapperPlanar<YCbCrA<UInt8>>>(C::uncompressedYCbCr8bit422Planar),
    kind<NRTSampleWrapperPlanar<YCbCrA<UInt10>>>(C::uncompressedYCbCr10bit420Planar),
    kind<NRTSampleWrapperPlanar<YCbCrA<UInt10>>>(C::uncompressedYCbCr10bit422Planar, Convertible::no),
    kind<NRTSampleWrapperPlanar<YCbCrA<UInt10>>>(C::uncompressedYCbCr10bit444Planar),
    kind<FloatRGBA>(C::uncompressedRGBAfloat),
    kind<NRTSampleWrapperInterleaved<RGB<Float>>>(C::uncompressedRGBFloat, Convertible::no),
};

// Returns a pointer into the constant table, so it stays valid and is not owned by the caller;
// null means the codec has no row.
const StorageKind* storageKind(NRTCodecFourCC codec) {
    for (const StorageKind& k : kStorageKinds)
        if (rawValue(k.codec) == rawValue(codec)) return &k;
    return nullptr;
}

// The file format a destination asks for, before anything is written.
ImageFormat resolvedFormat(const FileURL& destination, ImageFormat format) {
    // A fixed format wins over the extension, so a PNG can go to a name ending in ".jpg".
    if (format != ImageFormat::byExtension) return format;
    const std::string extension = text::lowercased(destination.pathExtension());
    if (extension == "jpg" || extension == "jpeg") return ImageFormat::jpeg;
    if (extension == "png") return ImageFormat::png;
    throw NRTImageError(NRTImageError::unsupportedFormat);
}

// One colour value from the coding range's black..white to 0..255, truncated; NaN gives 0.
uint8_t eightBit(float value, const filter_detail::Levels& levels) {
    // In video range (black 16/255, white 235/255) a value of 0.5 gives 111.5 / 219 = 0.509, which
    // scales to 129.8 and is stored as 129.
    const float normalised = (value - levels.black) / (levels.white - levels.black);
    if (normalised > 1.0f) return 255;
    // Written as a negated comparison because NaN fails every ordering test: it passes the check
    // above and is caught here. Converting NaN or an out-of-range float to an integer would be
    // undefined.
    if (!(normalised > 0.0f)) return 0;
    return static_cast<uint8_t>(normalised * 255.0f);
}

}  // namespace

std::shared_ptr<const NRTImage> NRTImage::withSample(std::shared_ptr<NRTVideoSample> sample) {
    if (!sample) throw NRTSampleErrors(NRTSampleErrors::noMemory);
    const NRTVideoMediaDescription& description = sample->description();
    const NRTCodecFourCC codec = description.codec;
    const StorageKind* kind = storageKind(codec);
    if (!kind) {
        if (codec != NRTCodecFourCC::uncompressedRGBAHalf)
            logger().error("Unsupported NRTImage format: " + std::string(caseName(codec)));
        throw NRTImageError(NRTImageError::unsupportedFormat);
    }
    // `description` refers into the sample, so the size is taken before the sample is moved into
    // the storage.
    const NRTPixelExtent extent = pixelExtent(description);
    return std::make_shared<const NRTImage>(Token{}, extent.width, extent.height, kind->overSample(std::move(sample)));
}

std::shared_ptr<const NRTImage> NRTImage::withDescription(const NRTVideoMediaDescription& description,
                                                          const NRTImage& cloning) {
    const StorageKind* kind = storageKind(description.codec);
    if (!kind || !kind->fresh) throw NRTImageError(NRTImageError::unsupportedFormat);
    const NRTPixelExtent extent = pixelExtent(description);
    // The new storage is owned only by this function until the pixels are in it. If the conversion
    // throws, it is released and no half-filled image gets out.
    std::unique_ptr<NRTImageStorageProtocol> storage = kind->fresh(description);
    cloning.storage().cloneIntoFormat(*storage);
    return std::make_shared<const NRTImage>(Token{}, extent.width, extent.height, std::move(storage));
}

std::shared_ptr<const NRTImage> NRTImage::withStorage(std::unique_ptr<NRTImageStorageProtocol> storage) {
    if (!storage) throw NRTSampleErrors(NRTSampleErrors::noMemory);
    // The size comes from the storage's own sample, so width() and height() match the description
    // the pixels are read with.
    const NRTPixelExtent extent = pixelExtent(storage->sample()->description());
    return std::make_shared<const NRTImage>(Token{}, extent.width, extent.height, std::move(storage));
}

std::shared_ptr<const NRTImage> NRTImage::makeCopyOfFormat(NRTCodecFourCC format) const {
    const NRTVideoMediaDescription& current = sample()->description();
    // Handing out the image itself is fine because it is immutable. shared_from_this needs a
    // shared owner, which the factories provide through make_shared.
    if (rawValue(current.codec) == rawValue(format)) return shared_from_this();
    // The zeros stand for missing row lengths, to be computed for the new format. The current ones
    // would not fit: a pixel takes 4 bytes as 8-bit ARGB but 16 as float RGBA.
    const NRTVideoMediaDescription description(current.timing, format, current.encodedSize, current.displaySize,
                                               std::vector<int64_t>{0, 0, 0}, current.colorspace);
    return withDescription(description, *this);
}

void NRTImage::writeImageToDisk(const FileURL& destination, ImageFormat format) const {
    const ImageFormat resolved = resolvedFormat(destination, format);
    // The cast succeeds only for the exact wrapper type that the table pairs with
    // uncompressedRGBAfloat. An image in another format must first go through makeCopyOfFormat.
    const auto* floatStorage = dynamic_cast<const NRTImageStorage<FloatRGBA>*>(storage_.get());
    if (!floatStorage) throw NRTImageError(NRTImageError::unsupportedFormat);

    // Each pixel's red, green and blue as 8-bit values, row after row; alpha is not read.
    const auto readPixels = [&](auto&& store) {
        // The source pointer is used only inside this callback, while the lock is held; `store`
        // gets plain values, so encoding and file access happen after the lock is released.
        floatStorage->sampleAccess().lockedAccessReadOnly([&](const FloatRGBA::DataBufferAccess& src) {
            const NRTPixelExtent extent = pixelExtent(src.description);
            const filter_detail::Levels levels = filter_detail::Levels::of(src.description.colorspace.codingRange);
            for (int64_t y = 0; y < extent.height; ++y) {
                // Rows are stepped by rowBytes, which may exceed width × 16 when rows are padded;
                // the index given to `store` counts pixels without gaps.
                const uint8_t* row = src.ptr + y * src.description.rowBytes;
                for (int64_t x = 0; x < extent.width; ++x) {
                    float rgb[3];
                    // Copies the first 12 bytes of a 16-byte pixel, which leaves out alpha; memcpy
                    // makes no demand on the alignment of the row.
                    std::memcpy(rgb, row + x * static_cast<int64_t>(sizeof(RGBA<Float>)), sizeof rgb);
                    store(y * extent.width + x, eightBit(rgb[0], levels), eightBit(rgb[1], levels),
                          eightBit(rgb[2], levels));
                }
            }
        });
    };
    const NRTPixelExtent extent = pixelExtent(sample()->description());
    const auto pixelCount = static_cast<size_t>(extent.width * extent.height);

    if (resolved == ImageFormat::png) {
        std::vector<uint32_t> argb(pixelCount);
        readPixels([&](int64_t index, uint8_t red, uint8_t green, uint8_t blue) {
            // The unsigned factors keep the sum out of signed arithmetic. Red 255, green 128, blue
            // 0 gives 0xFFFF8000.
            argb[static_cast<size_t>(index)] = 0xFF000000u + red * 65536u + green * 256u + blue;
        });
        const std::vector<uint8_t> file = uncompressedPNGFromARGB(argb, extent.width, extent.height);
        writeImageFile(destination, file);
    } else {
        std::vector<uint8_t> rgbx(pixelCount * 4);
        readPixels([&](int64_t index, uint8_t red, uint8_t green, uint8_t blue) {
            uint8_t* pixel = rgbx.data() + index * 4;
            pixel[0] = red;
            pixel[1] = green;
            pixel[2] = blue;
            pixel[3] = 255;
        });
        // The buffer has no row padding, which saveToJpeg relies on when it passes width * 4 as
        // the stride.
        saveToJpeg(rgbx.data(), extent.width, extent.height, destination);
    }
}

void NRTImage::saveToJpeg(const uint8_t* imageData, int64_t width, int64_t height, const FileURL& destination) const {
    // Every failure, from a rejected size to a failed write, arrives here as the same false and
    // becomes encodingFailed.
    if (!writeJPEGFile(destination.fileSystemPathString(), NRTJPEGQuality::low, width * 4, width, height, 4, imageData))
        throw NRTImageEncoderError(NRTImageEncoderError::encodingFailed);
}

}  // namespace nerith
