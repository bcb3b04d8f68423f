/*
 * Tests images end to end: the choice of storage by codec, conversion to other codecs, and writing
 * PNG and JPEG files. Most tests build a float RGBA image over a hand-made sample; the writing
 * tests then save it into a temporary tree and read the file back, so that the bytes themselves
 * are checked. PNG output is compared byte for byte or inflated to scanlines, while JPEG output is
 * decoded and its header segments are examined. Failure cases look at the kind of error and, where
 * it matters, at what was logged and whether a file appeared.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "NerithKit/core/NRTImage.h"
#include "NerithKit/core/NRTImageIO.h"
#include "support/JPEGDecoding.h"
#include "support/TempTree.h"

using namespace nerith;

namespace {

using C = NRTCodecFourCC;
using Pixel = std::array<float, 4>;

// The single default row length suits interleaved codecs; planar callers pass three. A range
// argument matters only to tests that write files, where it decides which values become black and
// white.
NRTVideoMediaDescription video(C codec, int64_t width, int64_t height,
                               NRTColorCodingRange range = NRTColorCodingRange::full(),
                               std::vector<int64_t> rowBytes = {0}) {
    const CGSize size{static_cast<double>(width), static_cast<double>(height)};
    return NRTVideoMediaDescription(NRTMediaTimingDescription{3, 3, 1, 25}, codec, size, size, rowBytes,
                                    NRTMediaVideoColor{NRTColorPrimaries::ituR709_2, NRTColorTransfer::ituR709_2,
                                                       NRTColorMatrix::ituR_709_2, range});
}

// A float RGBA image over a sample holding `pixels` row after row, rows `rowBytes` apart
// (0: packed).
std::shared_ptr<const NRTImage> floatImage(int64_t width, int64_t height, const std::vector<Pixel>& pixels,
                                           NRTColorCodingRange range = NRTColorCodingRange::full(),
                                           int64_t rowBytes = 0) {
    // A float RGBA pixel takes 16 bytes. Rows are copied one at a time so that padding between
    // them stays zero, which lets a test notice when padding is read as pixels.
    const int64_t stride = rowBytes ? rowBytes : width * 16;
    std::vector<uint8_t> bytes(static_cast<size_t>(stride * height));
    for (int64_t y = 0; y < height; ++y)
        std::memcpy(bytes.data() + y * stride, pixels.data() + y * width, static_cast<size_t>(width * 16));
    // The description gets the row length as passed, so a 0 reaches the image unresolved and is
    // replaced there, not here.
    return NRTImage::withSample(std::make_shared<NRTSampleData<NRTVideoMediaDescription>>(
        std::move(bytes), video(C::uncompressedRGBAfloat, width, height, range, {rowBytes})));
}

std::vector<uint8_t> fileBytes(const std::filesystem::path& path) {
    // A file that can't be opened gives an empty vector, so callers see a failed comparison or
    // size check and not a separate error.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    std::vector<uint8_t> bytes;
    if (!file) return bytes;
    // The int keeps a 0xFF byte apart from EOF, which a char might confuse.
    for (int c; (c = std::fgetc(file)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(file);
    return bytes;
}

FileURL url(const std::filesystem::path& path) { return FileURL::fromAbsolutePath(path.string()); }

// PNG stores its integers, and zlib its checksum, with the high byte first. The shift must be
// signed: it ends the loop by reaching -8.
void appendBE32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void appendChunk(std::vector<uint8_t>& out, const std::string& type, const std::vector<uint8_t>& data) {
    // The length field counts the data alone, while the CRC covers the four type bytes as well as
    // the data, hence the joined buffer. An empty IEND thus has length 0 but still a CRC over its
    // name.
    appendBE32(out, static_cast<uint32_t>(data.size()));
    std::vector<uint8_t> typed(type.begin(), type.end());
    typed.insert(typed.end(), data.begin(), data.end());
    out.insert(out.end(), typed.begin(), typed.end());
    appendBE32(out, static_cast<uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
}

// The raw scanlines (filter byte 0, then RGBA) of a PNG written by the module.
std::vector<uint8_t> pngScanlines(const std::vector<uint8_t>& png, int64_t width, int64_t height) {
    // The offsets assume IHDR directly followed by a single IDAT: 8 signature bytes and 25 for
    // IHDR (4 length, 4 type, 13 data, 4 CRC) put the IDAT length at 33, its type at 37 and its
    // data at 41.
    const uint32_t idatLength = (uint32_t(png[33]) << 24) | (uint32_t(png[34]) << 16) | (uint32_t(png[35]) << 8) | png[36];
    EXPECT_EQ(0, std::memcmp(png.data() + 37, "IDAT", 4));
    std::vector<uint8_t> raw(static_cast<size_t>((width * 4 + 1) * height));
    uLongf rawLength = raw.size();
    EXPECT_EQ(Z_OK, uncompress(raw.data(), &rawLength, png.data() + 41, idatLength));
    // zlib sets rawLength to the bytes it really produced, so missing rows are caught here;
    // surplus rows already fail the call above, since the buffer has no space for them.
    EXPECT_EQ(raw.size(), rawLength);
    return raw;
}

// Tests the concrete storage type behind the protocol. As a function template, each instance has a
// plain address that fits the function pointer in the codec table.
template <typename W>
bool isStorage(const NRTImageStorageProtocol& storage) {
    return dynamic_cast<const NRTImageStorage<W>*>(&storage) != nullptr;
}

// One expectation per codec: which storage wraps it, how large a sample to allocate, and whether a
// float RGBA image can be converted into it. The last two facts are independent: a codec can be
// wrapped without being a conversion target.
struct CodecRow {
    C codec;
    bool (*hasExpectedStorage)(const NRTImageStorageProtocol&);
    int64_t bytesPerPixel;  // 0: planar
    bool convertibleInto;
};

// The storage can differ from what the codec name suggests: uncompressed16bitARGB is held in RGBA
// order. The two rows marked false can be wrapped but must be refused as targets.
const CodecRow kCodecRows[] = {
    {C::uncompressedYCbCr8bit422, isStorage<NRTSampleWrapperCbYCrY8>, 2, true},
    {C::uncompressedARGB8bit, isStorage<NRTSampleWrapperInterleaved<ARGB<UInt8>>>, 4, true},
    {C::uncompressedAYCbCr16bit4444, isStorage<NRTSampleWrapperInterleaved<YCbCrA<UInt16>>>, 8, true},
    {C::uncompressedBE16bitARGB, isStorage<NRTSampleWrapperInterleaved<ARGB_U16BE>>, 8, true},
    {C::uncompressed16bitARGB, isStorage<NRTSampleWrapperInterleaved<RGBA<UInt16>>>, 8, true},
    {C::uncompressed16bitRGB, isStorage<NRTSampleWrapperInterleaved<RGB<UInt16>>>, 6, true},
    {C::uncompressedYCbCr8bit420Planar, isStorage<NRTSampleWrapperPlanar<YCbCrA<UInt8>>>, 0, true},
    {C::uncompressedYCbCr8bit422Planar, isStorage<NRTSampleWrapperPlanar<YCbCrA<UInt8>>>, 0, true},
    {C::uncompressedYCbCr10bit420Planar, isStorage<NRTSampleWrapperPlanar<YCbCrA<UInt10>>>, 0, true},
    {C::uncompressedYCbCr10bit422Planar, isStorage<NRTSampleWrapperPlanar<YCbCrA<UInt10>>>, 0, false},
    {C::uncompressedYCbCr10bit444Planar, isStorage<NRTSampleWrapperPlanar<YCbCrA<UInt10>>>, 0, true},
    {C::uncompressedRGBAfloat, isStorage<NRTSampleWrapperInterleaved<RGBA<Float>>>, 16, true},
    {C::uncompressedRGBFloat, isStorage<NRTSampleWrapperInterleaved<RGB<Float>>>, 12, false},
};

TEST(NRTImage, EachCodecGetsItsStorageOverTheSameSampleAndConvertsAsTheTableSays) {
    const auto source = floatImage(4, 2, std::vector<Pixel>(8, Pixel{0.5f, 0.25f, 1.0f, 1.0f}));
    for (const CodecRow& row : kCodecRows) {
        SCOPED_TRACE(std::string(caseName(row.codec)));
        std::shared_ptr<NRTVideoSample> sample;
        if (row.bytesPerPixel) {
            sample = NRTSampleData<NRTVideoMediaDescription>::withLength(row.bytesPerPixel * 4 * 2, video(row.codec, 4, 2));
        } else {
            // The 16-bit layout serves the 8-bit planar codecs too: its rows are twice as long as
            // they need, so the planes are large enough for either depth.
            sample = NRTVideoSample::createNewSample(
                NRTSampleWrapperPlanar<YCbCrA<UInt16>>::newDescription(video(row.codec, 4, 2, {}, {0, 0, 0})));
        }
        const auto image = NRTImage::withSample(sample);
        EXPECT_EQ(4, image->width());
        EXPECT_EQ(2, image->height());
        EXPECT_TRUE(row.hasExpectedStorage(image->storage()));
        EXPECT_EQ(sample, image->sample());
        // A rowBytes of 0 is replaced in the shared description by width times bytes per pixel.
        if (row.bytesPerPixel) {
            EXPECT_EQ(4 * row.bytesPerPixel, sample->description().rowBytes);
        }

        if (row.convertibleInto) {
            const auto copy = source->makeCopyOfFormat(row.codec);
            EXPECT_TRUE(row.hasExpectedStorage(copy->storage()));
            EXPECT_EQ(rawValue(row.codec), rawValue(copy->sample()->description().codec));
        } else {
            // A try block is used instead of EXPECT_THROW because the error case has to be checked
            // as well; the failure after the call is reached only if nothing was thrown.
            try {
                source->makeCopyOfFormat(row.codec);
                ADD_FAILURE() << "converted into a format without conversion";
            } catch (const NRTImageError& e) {
                EXPECT_EQ(NRTImageError::unsupportedFormat, e.errorCase());
            }
        }
    }
}

TEST(NRTImage, UnsupportedCodecsThrowAndAllButHalfFloatAreLogged) {
    // The codec is the only reason for a refusal here: 64 bytes hold the two 16-byte rows with
    // room to spare.
    const auto make = [](C codec) {
        NRTImage::withSample(NRTSampleData<NRTVideoMediaDescription>::withLength(64, video(codec, 2, 2, {}, {16})));
    };
    // Both calls run under one capture, so the log can be searched for the entry that must be
    // there and the one that must not.
    testing::internal::CaptureStderr();
    EXPECT_THROW(make(C::avc1), NRTImageError);
    EXPECT_THROW(make(C::uncompressedRGBAHalf), NRTImageError);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, log.find("Unsupported NRTImage format: avc1"));
    EXPECT_EQ(std::string::npos, log.find("RGBAHalf"));

    // Conversion is quieter than wrapping: even a codec that withSample would log is refused here
    // by exception alone.
    const auto image = floatImage(2, 2, std::vector<Pixel>(4));
    testing::internal::CaptureStderr();
    EXPECT_THROW(image->makeCopyOfFormat(C::h265), NRTImageError);
    EXPECT_THROW(image->makeCopyOfFormat(C::uncompressedRGBAHalf), NRTImageError);
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
}

TEST(NRTImage, CopyOfTheOwnFormatIsTheSameObjectAndOtherFormatsAreConverted) {
    const auto image = floatImage(2, 1, {Pixel{1.0f, 0.5f, 0.25f, 1.0f}, Pixel{0, 0, 0, 1.0f}});
    // This compares pointers: asking for the present format returns the image itself, so callers
    // share it and get no independent copy.
    EXPECT_EQ(image, image->makeCopyOfFormat(C::uncompressedRGBAfloat));

    const auto argb = image->makeCopyOfFormat(C::uncompressedARGB8bit);
    ASSERT_NE(image, argb);
    const auto& description = argb->sample()->description();
    EXPECT_EQ(8, description.rowBytes);
    EXPECT_EQ(25, description.timing.timeScale);
    EXPECT_EQ(NRTColorMatrix::ituR_709_2, description.colorspace.colorMatrix);
    // The bytes are copied out inside the access callback, so the comparison does not use the
    // pointer after the lock has ended.
    const std::vector<uint8_t> bytes = argb->sample()->lockedAccessReadOnly(
        [](const uint8_t* p, int64_t length) { return std::vector<uint8_t>(p, p + length); });
    // Alpha comes first in memory. Channels truncate: 0.5 × 255 = 127.5 becomes 127 and 0.25 × 255
    // = 63.75 becomes 63.
    EXPECT_EQ((std::vector<uint8_t>{255, 255, 127, 63, 255, 0, 0, 0}), bytes);

    // Errors of the conversion pass unchanged: 8-bit channels cannot widen to 16 bits.
    EXPECT_THROW(argb->makeCopyOfFormat(C::uncompressed16bitARGB), NRTPixelFormatConversionError);
}

TEST(NRTImage, PNGFileHasStoredBlocksPerRowAndExactBytes) {
    testsupport::TempTree tree;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Full range: 0.5 truncates to 127; out-of-range values clamp and NaN gives 0; alpha is ignored.
    floatImage(2, 2, {Pixel{1, 0, 0.5f, 0}, Pixel{2, -1, nan, 0.3f}, Pixel{0, 1, 0, 1}, Pixel{0.25f, 0.75f, 1, 1}})
        ->writeImageToDisk(url(tree.path("a.png")), ImageFormat::byExtension);
    const std::vector<uint8_t> png = fileBytes(tree.path("a.png"));

    // Each row is a filter byte of 0 followed by RGBA. The last pixel's 0.25 and 0.75 scale to
    // 63.75 and 191.25, cut to 63 and 191.
    const std::vector<uint8_t> rows[2] = {{0, 255, 0, 127, 255, 255, 0, 0, 255},
                                          {0, 0, 255, 0, 255, 63, 191, 255, 255}};
    std::vector<uint8_t> idat = {0x78, 0x01};
    // With a null buffer adler32 returns its starting value, which is 1, so the sum must be seeded
    // this way and not with 0.
    uLong adler = adler32(0, nullptr, 0);
    for (int y = 0; y < 2; ++y) {
        // A stored deflate block starts with a flag byte, 1 only on the last block, then the
        // length and its complement, low byte first. A row is 2 × 4 + 1 = 9 bytes, and the
        // complement of 0x0009 is 0xFFF6.
        idat.insert(idat.end(), {uint8_t(y == 1), 9, 0, 0xF6, 0xFF});
        idat.insert(idat.end(), rows[y].begin(), rows[y].end());
        // The checksum covers the uncompressed row bytes only; including the block headers would
        // make the stream invalid.
        adler = adler32(adler, rows[y].data(), 9);
    }
    appendBE32(idat, static_cast<uint32_t>(adler));
    std::vector<uint8_t> expected = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // Width 2, height 2, 8 bits per channel, colour type 6 (RGBA), then default compression and
    // filter methods and no interlacing.
    appendChunk(expected, "IHDR", {0, 0, 0, 2, 0, 0, 0, 2, 8, 6, 0, 0, 0});
    appendChunk(expected, "IDAT", idat);
    appendChunk(expected, "IEND", {});
    EXPECT_EQ(expected, png);

    // Inflating with zlib confirms the stream independently of the hand-built expectation above.
    std::vector<uint8_t> scanlines = rows[0];
    scanlines.insert(scanlines.end(), rows[1].begin(), rows[1].end());
    EXPECT_EQ(scanlines, pngScanlines(png, 2, 2));
}

TEST(NRTImage, CodingRangeMapsBlackAndWhiteToTheEightBitEnds) {
    struct Case {
        NRTColorCodingRange range;
        float value;
        uint8_t expected;
    };
    // Video range maps (v × 255 - 16) / 219 onto [0, 1], so the midpoint gives 0.5 × 255 = 127.5,
    // cut to 127. Because of the truncation, white must reach a full 1 before scaling; slightly
    // less would give 254. The custom ends 0.25 and 0.75 also place 0.5 halfway, and a value above
    // an empty range counts as white.
    const Case cases[] = {
        {NRTColorCodingRange::video(), 16.0f / 255.0f, 0},
        {NRTColorCodingRange::video(), 235.0f / 255.0f, 255},
        {NRTColorCodingRange::video(), 0.0f, 0},
        {NRTColorCodingRange::video(), 1.0f, 255},
        {NRTColorCodingRange::video(), (16.0f + 219.0f * 0.5f) / 255.0f, 127},
        {NRTColorCodingRange::unknown(), 0.5f, 127},
        {NRTColorCodingRange::custom(0.25f, 0.75f), 0.5f, 127},
        {NRTColorCodingRange::custom(0.25f, 0.75f), 0.2f, 0},
        {NRTColorCodingRange::custom(0.5f, 0.5f), 0.7f, 255},  // empty range
    };
    testsupport::TempTree tree;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        floatImage(1, 1, {Pixel{c.value, c.value, c.value, 1}}, c.range)
            ->writeImageToDisk(url(tree.path("r.png")), ImageFormat::png);
        EXPECT_EQ((std::vector<uint8_t>{0, c.expected, c.expected, c.expected, 255}),
                  pngScanlines(fileBytes(tree.path("r.png")), 1, 1));
    }
}

TEST(NRTImage, PaddedRowsAreReadAtTheirStride) {
    testsupport::TempTree tree;
    // Each row has 16 bytes of pixel and 16 of zero padding. Reading the rows as packed would take
    // the padding for row 1 and yield green 0 instead of 127.
    floatImage(1, 2, {Pixel{1, 1, 1, 1}, Pixel{0, 0.5f, 0, 1}}, NRTColorCodingRange::full(), 32)
        ->writeImageToDisk(url(tree.path("p.png")), ImageFormat::png);
    EXPECT_EQ((std::vector<uint8_t>{0, 255, 255, 255, 255, 0, 0, 127, 0, 255}),
              pngScanlines(fileBytes(tree.path("p.png")), 1, 2));
}

TEST(NRTImage, FormatByExtensionIgnoresCaseAndRefusesOthersWithoutWriting) {
    testsupport::TempTree tree;
    const auto image = floatImage(2, 2, std::vector<Pixel>(4, Pixel{0.5f, 0.5f, 0.5f, 1}));
    // JPEG files begin with FF D8 and PNG files with 89 'P', so two bytes tell which encoder ran.
    const std::map<std::string, std::vector<uint8_t>> written = {
        {"a.JPG", {0xFF, 0xD8}}, {"b.jpeg", {0xFF, 0xD8}}, {"c.Png", {0x89, 'P'}}};
    for (const auto& [name, magic] : written) {
        image->writeImageToDisk(url(tree.path(name)), ImageFormat::byExtension);
        const std::vector<uint8_t> bytes = fileBytes(tree.path(name));
        ASSERT_GE(bytes.size(), 2u) << name;
        EXPECT_EQ(magic, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 2)) << name;
    }
    // An explicit format wins over the extension: the .jpg file holds a PNG.
    image->writeImageToDisk(url(tree.path("d.jpg")), ImageFormat::png);
    EXPECT_EQ(0x89, fileBytes(tree.path("d.jpg")).at(0));

    for (const std::string name : {"e.tif", "f"}) {
        try {
            image->writeImageToDisk(url(tree.path(name)), ImageFormat::byExtension);
            ADD_FAILURE() << name;
        } catch (const NRTImageError& e) {
            EXPECT_EQ(NRTImageError::unsupportedFormat, e.errorCase());
        }
        // The format must be settled before the file is opened, or a refusal would leave an empty
        // file behind.
        EXPECT_FALSE(std::filesystem::exists(tree.path(name))) << name;
    }
}

TEST(NRTImage, OnlyFloatImagesAreWritten) {
    testsupport::TempTree tree;
    const auto argb = floatImage(2, 1, std::vector<Pixel>(2))->makeCopyOfFormat(C::uncompressedARGB8bit);
    EXPECT_THROW(argb->writeImageToDisk(url(tree.path("x.png")), ImageFormat::png), NRTImageError);
    EXPECT_FALSE(std::filesystem::exists(tree.path("x.png")));
}

TEST(NRTImage, PNGRowsAreLimitedToOneStoredBlock) {
    testsupport::TempTree tree;
    // A stored block has a 16-bit length, at most 65535. A row takes width × 4 + 1 bytes, so 16383
    // pixels fit with 65533 bytes, while 16384 would need 65537.
    floatImage(kNRTMaxPNGWidth, 1, std::vector<Pixel>(kNRTMaxPNGWidth))
        ->writeImageToDisk(url(tree.path("wide.png")), ImageFormat::png);
    const std::vector<uint8_t> wide = fileBytes(tree.path("wide.png"));
    // IDAT data starts at 41; two zlib header bytes and the block's flag byte put the length at
    // 44, low byte first.
    EXPECT_EQ(kNRTMaxPNGWidth * 4 + 1, wide.at(44) | (wide.at(45) << 8));  // LEN of the one stored block

    try {
        floatImage(kNRTMaxPNGWidth + 1, 1, std::vector<Pixel>(kNRTMaxPNGWidth + 1))
            ->writeImageToDisk(url(tree.path("wider.png")), ImageFormat::png);
        ADD_FAILURE() << "wrote a row longer than a stored block";
    } catch (const NRTImageEncoderError& e) {
        EXPECT_EQ(NRTImageEncoderError::unsupportedSize, e.errorCase());
    }
    EXPECT_FALSE(std::filesystem::exists(tree.path("wider.png")));

    struct Refused {
        int64_t width, height;
        NRTImageEncoderError::Case error;
    };
    const std::vector<uint32_t> three(3, 0xFF000000u);
    // Three pixels can't fill 2x2, which is a count error. For 3x0 the count is wrong as well, yet
    // the size error is expected, so the size has to be checked before the count.
    for (const Refused& r : {Refused{2, 2, NRTImageEncoderError::invalidPixelCount},
                             Refused{3, 0, NRTImageEncoderError::unsupportedSize}}) {
        try {
            uncompressedPNGFromARGB(three, r.width, r.height);
            ADD_FAILURE() << r.width << "x" << r.height;
        } catch (const NRTImageEncoderError& e) {
            EXPECT_EQ(r.error, e.errorCase());
        }
    }
}

// The segment after the first marker `code`, without its length bytes.
std::vector<uint8_t> segment(const std::vector<uint8_t>& jpeg, uint8_t code) {
    // Starts after the two-byte start marker and hops from segment to segment. An empty result
    // means the marker was not found or the structure was broken, which callers notice through
    // their size checks.
    for (size_t i = 2; i + 4 <= jpeg.size();) {
        if (jpeg[i] != 0xFF) return {};
        // The stored length includes its own two bytes, so the payload ends at i + 2 + length and
        // the next marker begins there.
        const size_t length = (size_t(jpeg[i + 2]) << 8) | jpeg[i + 3];
        if (jpeg[i + 1] == code) return {jpeg.begin() + i + 4, jpeg.begin() + i + 2 + length};
        // Compressed scan data follows this marker without a length, so walking on would misread
        // it as segments.
        if (jpeg[i + 1] == 0xDA) return {};
        i += 2 + length;
    }
    return {};
}

TEST(NRTImage, JPEGIsBaselineFullChromaAtTheUnscaledTables) {
    testsupport::TempTree tree;
    // Red fills columns 0 to 11 and blue the rest. The edge falls inside the 8-pixel block of
    // columns 8 to 15, so the probes at columns 3 and 20 lie in blocks of one flat colour.
    std::vector<Pixel> pixels;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 24; ++x) pixels.push_back(x < 12 ? Pixel{1, 0, 0, 1} : Pixel{0, 0, 1, 1});
    floatImage(24, 16, pixels)->writeImageToDisk(url(tree.path("t.jpg")), ImageFormat::jpeg);
    const std::vector<uint8_t> jpeg = fileBytes(tree.path("t.jpg"));

    const auto decoded = testsupport::decodeJPEG(jpeg);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(24, decoded->width);
    EXPECT_EQ(16, decoded->height);
    EXPECT_FALSE(decoded->progressive);
    // JPEG is lossy, so each channel may be off by 12. Decoded pixels are packed RGB, three bytes
    // each, 24 to a row.
    const auto near = [&](int x, int y, std::array<int, 3> rgb) {
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(rgb[c], decoded->pixels[size_t(y * 24 + x) * 3 + c], 12) << x << "," << y << " lane " << c;
    };
    near(3, 8, {255, 0, 0});
    near(20, 8, {0, 0, 255});

    // Baseline frame: three components, all sampled 1x1, luma on table 0 and chroma on table 1.
    const std::vector<uint8_t> frame = segment(jpeg, 0xC0);
    // The payload is 1 byte of precision, 2 of height, 2 of width and a component count at index
    // 5, then 3 bytes per component: id, sampling, table. Three components make 6 + 9 = 15.
    ASSERT_EQ(15u, frame.size());
    EXPECT_EQ(3, frame[5]);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(0x11, frame[7 + c * 3]);
        EXPECT_EQ(c == 0 ? 0 : 1, frame[8 + c * 3]);
    }
    // Luma quantisation table: the base luminance table, unscaled, in zig-zag order.
    const int natural[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                             14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                             18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                             49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
    // Maps a position in the file to a row-major index. Position 2 maps to 8, so the third stored
    // value is natural[8], 12.
    const int zigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                            41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                            30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
    // The first byte combines precision and table number, 0 for 8-bit values in table 0, and the
    // 64 entries follow. The size check is a minimum because one segment may hold further tables.
    const std::vector<uint8_t> tables = segment(jpeg, 0xDB);
    ASSERT_GE(tables.size(), 65u);
    EXPECT_EQ(0x00, tables[0]);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(natural[zigzag[i]], tables[1 + i]) << i;
    EXPECT_FALSE(segment(jpeg, 0xFE).empty());  // comment naming the encoder
}

TEST(NRTImage, UnwritableDestinationsFailWithoutFollowingLinks) {
    testsupport::TempTree tree;
    const auto image = floatImage(2, 2, std::vector<Pixel>(4, Pixel{1, 1, 1, 1}));
    // The links point to a file with known content, so that writing through one would show as a
    // change to it.
    const auto target = tree.writeFile("target.txt", "keep");
    tree.makeSymlink("link.png", target);
    tree.makeSymlink("link.jpg", target);

    // The PNG path reports a refused link as a system error, while the JPEG path below uses the
    // encoder's own error and prints a message.
    try {
        image->writeImageToDisk(url(tree.path("link.png")), ImageFormat::byExtension);
        ADD_FAILURE() << "wrote through a symbolic link";
    } catch (const std::system_error&) {
    }

    // A link and a missing directory both fail when the file is opened, so they must give the same
    // error and text. Output is captured afresh in each pass so that each message is checked
    // alone.
    for (const std::string name : {"link.jpg", "missing/x.jpg"}) {
        testing::internal::CaptureStdout();
        try {
            image->writeImageToDisk(url(tree.path(name)), ImageFormat::byExtension);
            ADD_FAILURE() << name;
        } catch (const NRTImageEncoderError& e) {
            EXPECT_EQ(NRTImageEncoderError::encodingFailed, e.errorCase());
        }
        EXPECT_EQ("Could not open file for writing.\n", testing::internal::GetCapturedStdout()) << name;
    }
    // Checked after both formats have been tried: opening the target through a link for writing
    // could have emptied it even if the encoder failed later.
    EXPECT_EQ("keep", tree.readFile("target.txt"));
}

}  // namespace
