/*
 * Turns lists of (case, raw value) pairs into scoped enumerations with matching compile-time
 * tables, which a few templates use to go between a raw value, a case and its name. A list passes
 * through one of two macros: one for numeric raw values, held by the enumerator itself, the other
 * for text, held in the table. Outside codes enter through fromRawValue, which may come back
 * empty, and leave through rawValue. The structs after the enumerations carry a picture's colour
 * and size and start out unknown or zero, and the closing functions sort sizes and rates into two
 * of the enumerations.
 */
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "NerithKit/utils/FourCharCode.h"

// The media vocabulary: closed enumerations whose raw values are the identifiers the outside
// world uses (four-character codes, H.273 code points, audio format identifiers, fixed names).
namespace nerith {

// One case of a raw-valued enumeration: the case, its name in code and its raw value.
template <typename E, typename Raw>
struct NRTEnumCase {
    E value;
    std::string_view name;
    // For numeric enumerations this repeats the enumerator's own value; for text ones it is the
    // one place where the text is kept, which is why rawValue has to visit the table for them.
    Raw raw;
};

// Specialised below for every raw-valued enumeration: `Raw` and `cases` in declaration order.
template <typename E>
struct NRTEnumInfo;

// Only enumerations with an NRTEnumInfo specialisation have this type, so the templates below
// reject others, such as NRTAlphaChannelFormat, at compile time. The alias also hides E from
// argument deduction, so callers of fromRawValue must spell out the enumeration they want.
template <typename E>
using NRTRawValue = typename NRTEnumInfo<E>::Raw;

// The first case in declaration order whose raw value equals `raw`; empty when none does.
template <typename E>
constexpr std::optional<E> fromRawValue(NRTRawValue<E> raw) {
    // A linear walk that compares whole values: numbers by equality, texts by content. For
    // NRTBitRate, 145 gives bitRate145 while 50 gives nothing, since no nearest class is sought.
    // The cost grows with the length of the list, which matters for the long codec list in a tight
    // loop.
    for (const auto& c : NRTEnumInfo<E>::cases)
        if (c.raw == raw) return c.value;
    // Empty means the value is not in the list, which differs from a listed unknown case. For
    // NRTColorPrimaries, 2 returns the case unknown but 0 returns empty; for NRTCodecFourCC, 0
    // returns unknown. Callers that treat both alike have to map the empty result to unknown
    // themselves.
    return std::nullopt;
}

// The inverse of fromRawValue for listed cases: passing the result back yields the same case
// again. Numeric raw values need no table, so a number that was cast into the enumeration without
// being listed comes out unchanged; text ones need a listed case.
template <typename E>
constexpr NRTRawValue<E> rawValue(E value) {
    // Decided at compile time, and the branch not taken is not instantiated. An ordinary if would
    // fail to compile for text enumerations, since an enumerator cannot be cast to
    // std::string_view.
    if constexpr (std::is_same_v<NRTRawValue<E>, std::string_view>) {
        // The case's number doubles as its row index. This holds because NRT_STRING_ENUM numbers
        // the cases from 0 and fills the table from the same list: cs_4_2_0 is number 4, and row 4
        // holds "4:2:0". Giving a text case an explicit number would break the match, and the
        // value passed in must be a listed case.
        return NRTEnumInfo<E>::cases[static_cast<size_t>(value)].raw;
    } else {
        return static_cast<NRTRawValue<E>>(value);
    }
}

// The case's name as written in code ("avc1Alternate"), as text interpolation shows it.
template <typename E>
constexpr std::string_view caseName(E value) {
    // Searches rather than indexes, because numeric cases have values such as 0x6D730011 that bear
    // no relation to their row. Were two cases given the same number, they would be equal and the
    // first one's name would be returned for both.
    for (const auto& c : NRTEnumInfo<E>::cases)
        if (c.value == value) return c.name;
    // Reached for a value outside the list, for example an unlisted code cast to NRTCodecFourCC;
    // the caller gets an empty view, not an error.
    return {};
}

// Every case in declaration order.
template <typename E>
constexpr auto allCases() {
    constexpr auto& cases = NRTEnumInfo<E>::cases;
    // The number of cases is part of the returned type, hence the auto return type. The zero fill
    // is just a starting point: 0 is not a listed case of NRTColorPrimaries, but the loop
    // overwrites every element before the array is returned.
    std::array<E, std::size(cases)> all{};
    // Element i comes from row i, so the result has the order of the list. For a text enumeration,
    // element i is also the case numbered i.
    for (size_t i = 0; i < all.size(); ++i) all[i] = cases[i].value;
    return all;
}

// Each enumeration below is written once, as a list of (case, raw value) in declaration
// order; these macros turn the list into the enum and its case table.
#define NRT_ENUM_MEMBER(name, raw) name = raw,
// Drops the raw value, as an enumerator cannot hold text; the compiler then numbers the cases 0,
// 1, 2 by position, which rawValue relies on when it indexes the table.
#define NRT_ENUM_PLAIN_MEMBER(name, raw) name,
// Enum is the alias declared inside each NRTEnumInfo specialisation, so this one row macro serves
// both kinds of enumeration. The # operator turns the identifier into a literal, so the name text
// cannot drift from the case: X(mov, 0) becomes {Enum::mov, "mov", 0} and a comma.
#define NRT_ENUM_ROW(name, raw) {Enum::name, #name, raw},
// CASES is the name of a list macro, which is expanded twice with a different row macro each time:
// once for the enumerators, once for the table. X(mp4, 3) thus becomes mp4 = 3 in the enum and a
// row with "mp4" and 3 in the table, so the two cannot fall out of step. A raw value that does not
// fit RawType is a compile error. Since it specialises NRTEnumInfo, the macro has to be used at
// namespace scope in nerith.
#define NRT_RAW_ENUM(Type, RawType, CASES)                                        \
    enum class Type : RawType { CASES(NRT_ENUM_MEMBER) };                        \
    template <>                                                                  \
    struct NRTEnumInfo<Type> {                                                   \
        using Enum = Type;                                                       \
        using Raw = RawType;                                                     \
        static constexpr NRTEnumCase<Type, RawType> cases[] = {CASES(NRT_ENUM_ROW)}; \
    };
// Cases numbered 0, 1, ... in declaration order, each with a text raw value.
#define NRT_STRING_ENUM(Type, CASES)                                                      \
    enum class Type { CASES(NRT_ENUM_PLAIN_MEMBER) };                                     \
    template <>                                                                           \
    struct NRTEnumInfo<Type> {                                                            \
        using Enum = Type;                                                                \
        using Raw = std::string_view;                                                     \
        static constexpr NRTEnumCase<Type, std::string_view> cases[] = {CASES(NRT_ENUM_ROW)}; \
    };

// The video codec of a track or the pixel format of a frame buffer. Codes compare exactly:
// "avc1", "AVC1" and "Avc1" are three codecs; uncompressedARGB8bit is the number 32.
#define NRT_CODEC_FOURCC_CASES(X) \
    X(unknown, 0) \
    X(hdv720p30, fourCharCode("hdv1")) \
    X(hdv1080i60, fourCharCode("hdv2")) \
    X(hdv1080i50, fourCharCode("hdv3")) \
    X(hdv720p24, fourCharCode("hdv4")) \
    X(hdv720p25, fourCharCode("hdv5")) \
    X(hdv1080p24, fourCharCode("hdv6")) \
    X(hdv1080p25, fourCharCode("hdv7")) \
    X(hdv1080p30, fourCharCode("hdv8")) \
    X(hdv720p60, fourCharCode("hdv9")) \
    X(hdv720p50, fourCharCode("hdva")) \
    X(dvcProHD1080p25, fourCharCode("dvh2")) \
    X(dvcProHD1080p30, fourCharCode("dvh3")) \
    X(dvcProHD1080i50, fourCharCode("dvh5")) \
    X(dvcProHD1080i60, fourCharCode("dvh6")) \
    X(dvcProHD720p60, fourCharCode("dvhp")) \
    X(dvcProHD720p50, fourCharCode("dvhq")) \
    X(dvNTSC, fourCharCode("dvc ")) \
    X(dvPAL, fourCharCode("dvcp")) \
    X(dvcPro, fourCharCode("dvpp")) \
    X(dvcPro50NTSC, fourCharCode("dv5n")) \
    X(dvcPro50PAL, fourCharCode("dv5p")) \
    X(h264, fourCharCode("H264")) \
    X(h265, fourCharCode("hvc1")) \
    X(h265Alternate, fourCharCode("hev1")) \
    X(avc1, fourCharCode("avc1")) \
    X(avc1Alternate, fourCharCode("AVC1")) \
    X(avc1Alternate2, fourCharCode("Avc1")) \
    X(avcIntra100_1080p25, fourCharCode("ai12")) \
    X(avcIntra100_1080p30, fourCharCode("ai13")) \
    X(avcIntra100_1080i50, fourCharCode("ai15")) \
    X(avcIntra100_1080i60, fourCharCode("ai16")) \
    X(avcIntra100_720p60, fourCharCode("ai1p")) \
    X(avcIntra100_720p50, fourCharCode("ai1q")) \
    X(avcIntra444, fourCharCode("ai44")) \
    X(avcIntra50_1080p25, fourCharCode("ai52")) \
    X(avcIntra50_1080p30, fourCharCode("ai53")) \
    X(avcIntra50_1080i50, fourCharCode("ai55")) \
    X(avcIntra50_1080i60, fourCharCode("ai56")) \
    X(avcIntra50_720p60, fourCharCode("ai5p")) \
    X(avcIntra50_720p50, fourCharCode("ai5q")) \
    X(xavc, fourCharCode("aivx")) \
    X(xfAVCIntra422_10bit, fourCharCode("xfia")) \
    X(avcIntraAppleA, fourCharCode("avlg")) \
    X(avcIntraAppleB, fourCharCode("ailt")) \
    X(avcIntraAppleC, fourCharCode("xfi8")) \
    X(avcIntraAppleD, fourCharCode("xfga")) \
    X(avcIntraAppleE, fourCharCode("xfg8")) \
    X(avcIntraAppleF, fourCharCode("xalg")) \
    X(imx30NTSC, fourCharCode("mx3n")) \
    X(imx30PAL, fourCharCode("mx3p")) \
    X(imx40NTSC, fourCharCode("mx4n")) \
    X(imx40PAL, fourCharCode("mx4p")) \
    X(imx50NTSC, fourCharCode("mx5n")) \
    X(imx50PAL, fourCharCode("mx5p")) \
    X(xdcamHD, fourCharCode("xdhd")) \
    X(xdcamHD422_720p25, fourCharCode("xd55")) \
    X(xdcamHD422_720p24, fourCharCode("xd54")) \
    X(xdcamHD422_720p30, fourCharCode("xd51")) \
    X(xdcamHD422_720p60, fourCharCode("xd59")) \
    X(xdcamHD422_720p50, fourCharCode("xd5a")) \
    X(xdcamHD422_1080i60, fourCharCode("xd5b")) \
    X(xdcamHD422_1080i50, fourCharCode("xd5c")) \
    X(xdcamHD422_1080p24, fourCharCode("xd5d")) \
    X(xdcamHD422_1080p25, fourCharCode("xd5e")) \
    X(xdcamHD422_1080p30, fourCharCode("xd5f")) \
    X(xdcamEX1080i50, fourCharCode("xdvc")) \
    X(xdcamEX1080i60, fourCharCode("xdvb")) \
    X(xdcamEX1080p24, fourCharCode("xdvd")) \
    X(xdcamEX1080p25, fourCharCode("xdve")) \
    X(xdcamEX1080p30, fourCharCode("xdvf")) \
    X(xdcamEX720p24, fourCharCode("xdv4")) \
    X(xdcamEX720p25, fourCharCode("xdv5")) \
    X(xdcamEX720p30, fourCharCode("xdv1")) \
    X(xdcamEX720p50, fourCharCode("xdva")) \
    X(xdcamEX720p60, fourCharCode("xdv9")) \
    X(xdcamHD1080i50, fourCharCode("xdv3")) \
    X(xdcamHD1080i60, fourCharCode("xdv2")) \
    X(xdcamHD1080p24, fourCharCode("xdv6")) \
    X(xdcamHD1080p25, fourCharCode("xdv7")) \
    X(xdcamHD1080p30, fourCharCode("xdv8")) \
    X(proRes4444, fourCharCode("ap4h")) \
    X(proRes4444XQ, fourCharCode("ap4x")) \
    X(proRes422HQ, fourCharCode("apch")) \
    X(proRes422, fourCharCode("apcn")) \
    X(proRes422Proxy, fourCharCode("apco")) \
    X(proRes422LT, fourCharCode("apcs")) \
    X(aic, fourCharCode("icod")) \
    X(mpeg2SDCamcorder, fourCharCode("m2v1")) \
    X(avidDNxHD, fourCharCode("AVdn")) \
    X(avidDNxHR, fourCharCode("AVdh")) \
    X(avidDV, fourCharCode("AVdv")) \
    X(avidDNxHD220XInternal, fourCharCode("dnxX")) \
    X(avidDNxHD220Internal, fourCharCode("dnxH")) \
    X(avidDNxHD145Internal, fourCharCode("dnxM")) \
    X(avidDNxHD36Internal, fourCharCode("dnxL")) \
    X(avidDNxHD444Internal, fourCharCode("dnx4")) \
    X(avidDNxHR444Internal, fourCharCode("dh44")) \
    X(avidDNxHR10Internal, fourCharCode("dh10")) \
    X(avidDNxHR8Internal, fourCharCode("dh08")) \
    X(avidDNxHRSQInternal, fourCharCode("dhsq")) \
    X(avidDNxHRLQInternal, fourCharCode("dhlq")) \
    X(uncompressedYCbCr8bit422, fourCharCode("2vuy")) \
    X(uncompressedYCbCrWindows8bit422, fourCharCode("yuvs")) \
    X(uncompressedYCbCr10bit422, fourCharCode("v210")) \
    X(uncompressedYCbCr16bit422, fourCharCode("v216")) \
    X(uncompressedYCbCr10bit444, fourCharCode("v410")) \
    X(uncompressedRGB10bit, fourCharCode("r210")) \
    X(uncompressedRGB10bitAJA, fourCharCode("R10k")) \
    X(uncompressedRGB10bitAJASDK, fourCharCode("rr10")) \
    X(uncompressedBRGA8bit, fourCharCode("BRGA")) \
    X(uncompressedRGBA8bit, fourCharCode("RGBA")) \
    X(uncompressedBGRA8bit, fourCharCode("BGRA")) \
    X(uncompressedARGB8bit, 0x00000020) \
    X(uncompressedYUVA8bit444, fourCharCode("v408")) \
    X(uncompressedAYCbCrFloat4444, fourCharCode("r4fl")) \
    X(uncompressedAYCbCr16bit4444, fourCharCode("y416")) \
    X(uncompressedBE16bitARGB, fourCharCode("b64a")) \
    X(uncompressed16bitARGB, fourCharCode("l64r")) \
    X(uncompressed16bitRGB, fourCharCode("l48r")) \
    X(uncompressedYCbCr8bit420Planar, fourCharCode("y420")) \
    X(uncompressedYCbCr8bit422Planar, fourCharCode("xxx4")) \
    X(uncompressedYCbCr10bit420Planar, fourCharCode("p410")) \
    X(uncompressedYCbCr10bit422Planar, fourCharCode("p210")) \
    X(uncompressedYCbCr16bit422SemiPlanar, fourCharCode("p216")) \
    X(uncompressedYCbCr10bit444Planar, fourCharCode("xx88")) \
    X(uncompressedYCbCr12bit444Planar, fourCharCode("p412")) \
    X(uncompressedYCbCr12bit422Planar, fourCharCode("p212")) \
    X(uncompressed422YpCbCr10BiPlanarVideoRange, fourCharCode("x422")) \
    X(uncompressedGBR10bitPlanar, fourCharCode("gb10")) \
    X(uncompressedGBR12bitPlanar, fourCharCode("gb12")) \
    X(uncompressedRGB16bitPlanar, fourCharCode("pu16")) \
    X(uncompressedRGBAfloat, fourCharCode("RGfA")) \
    X(uncompressedBGRAfloat, fourCharCode("BGfA")) \
    X(uncompressedRGBFloat, fourCharCode("fffr")) \
    X(uncompressedRGBAHalf, fourCharCode("RGhA")) \
    X(uncompressedRGBHalf, fourCharCode("RGBh")) \
    X(uncompressed444YpCbCr8BiPlanarVideoRange, fourCharCode("444v")) \
    X(uncompressed444YpCbCr10BiPlanarVideoRange, fourCharCode("x444")) \
    X(uncompressed444YpCbCr16BiPlanarVideoRange, fourCharCode("sv44")) \
    X(uncompressedYUV422P10, fourCharCode("y102")) \
    X(uncompressedYUV444P10, fourCharCode("y10y")) \
    X(uncompressedGBRP10, fourCharCode("r10r")) \
    X(mjpegA, fourCharCode("mjpa")) \
    X(mjpegB, fourCharCode("mjpb")) \
    X(photoJPEG, fourCharCode("jpeg")) \
    X(photoJPEGAlternate, fourCharCode("JPEG")) \
    X(sr422_1080i50, fourCharCode("Sr4c")) \
    X(sr422_1080i5994, fourCharCode("Sr4b")) \
    X(sr422_1080i60, fourCharCode("Sr4B")) \
    X(sr422_1080p2398, fourCharCode("Sr4d")) \
    X(sr422_1080p24, fourCharCode("Sr4D")) \
    X(sr422_1080p25, fourCharCode("Sr4e")) \
    X(sr422_1080p2997, fourCharCode("Sr4f")) \
    X(sr422_1080p30, fourCharCode("Sr4F")) \
    X(sr422_1080p50, fourCharCode("Sr4h")) \
    X(sr422_1080p5994, fourCharCode("Sr4g")) \
    X(sr422_1080p60, fourCharCode("Sr4G")) \
    X(sr422_720p50, fourCharCode("Sr4a")) \
    X(sr422_720p5994, fourCharCode("Sr49")) \
    X(sr422_720p60, fourCharCode("Sr4(")) \
    X(sr444_1080i50, fourCharCode("SR4c")) \
    X(sr444_1080i5994, fourCharCode("SR4b")) \
    X(sr444_1080i60, fourCharCode("SR4B")) \
    X(sr444_1080p2398, fourCharCode("SR4d")) \
    X(sr444_1080p24, fourCharCode("SR4D")) \
    X(sr444_1080p25, fourCharCode("SR4e")) \
    X(sr444_1080p2997, fourCharCode("SR4f")) \
    X(sr444_1080p30, fourCharCode("SR4F")) \
    X(sr444HQ1080i50, fourCharCode("SR8c")) \
    X(sr444HQ1080i5994, fourCharCode("SR8b")) \
    X(sr444HQ1080i60, fourCharCode("SR8B")) \
    X(sr444HQ1080p2398, fourCharCode("SR8d")) \
    X(sr444HQ1080p24, fourCharCode("SR8D")) \
    X(sr444HQ1080p25, fourCharCode("SR8e")) \
    X(sr444HQ1080p2997, fourCharCode("SR8f")) \
    X(sr444HQ1080p30, fourCharCode("SR8F")) \
    X(srLite1080i50, fourCharCode("Sr2c")) \
    X(srLite1080i5994, fourCharCode("Sr2b")) \
    X(srLite1080i60, fourCharCode("Sr2B")) \
    X(srLite1080p2398, fourCharCode("Sr2d")) \
    X(srLite1080p24, fourCharCode("Sr2D")) \
    X(srLite1080p25, fourCharCode("Sr2e")) \
    X(srLite1080p2997, fourCharCode("Sr2f")) \
    X(srLite1080p30, fourCharCode("Sr2F")) \
    X(srLite1080p50, fourCharCode("Sr2h")) \
    X(srLite1080p5994, fourCharCode("Sr2g")) \
    X(srLite1080p60, fourCharCode("Sr2G")) \
    X(srLite720p50, fourCharCode("Sr2a")) \
    X(srLite720p5994, fourCharCode("Sr29")) \
    X(srLite720p60, fourCharCode("Sr2(")) \
    X(braw, fourCharCode("BRAW")) \
    X(arriRAW, fourCharCode("Arri")) \
    X(arriRAW_CodexHDE, fourCharCode("AriX")) \
    X(sonyXOCN, fourCharCode("XOCN")) \
    X(sonyRAW, fourCharCode("SRAW")) \
    X(phantomCineRAW, fourCharCode("PHTM")) \
    X(r3d, fourCharCode("r3d ")) \
    X(craw, fourCharCode("CRAW")) \
    X(proResRAW, fourCharCode("aprn")) \
    X(proResRAWHQ, fourCharCode("aprh"))
// Codes have to reach a lookup unchanged. "Sr4b" is sr422_1080i5994 and "Sr4B" is sr422_1080i60,
// so folding letter case would change the codec, and the trailing space in "r3d " and "dvc "
// belongs to the code. h265 and h265Alternate are different values, as are h264, avc1 and its
// alternates, so a test for H.265 or H.264 has to name each of them. A new codec needs one line in
// the list and a code that no other line uses.
NRT_RAW_ENUM(NRTCodecFourCC, uint32_t, NRT_CODEC_FOURCC_CASES)

// The family of a codec. A "*" in a code is a literal asterisk, not a pattern.
#define NRT_CODEC_FAMILY_CASES(X) \
    X(unknown, 0) \
    X(hdv, fourCharCode("hdv*")) \
    X(dv, fourCharCode("dv**")) \
    X(dv50, fourCharCode("dv5*")) \
    X(dvcProHD, fourCharCode("dvh*")) \
    X(mpeg2, fourCharCode("mp2*")) \
    X(avchd, fourCharCode("avc*")) \
    X(hevc, fourCharCode("hvc*")) \
    X(xdcamHD422, fourCharCode("xd5*")) \
    X(xdcamEX, fourCharCode("xde*")) \
    X(xdcamHD, fourCharCode("xdh*")) \
    X(imx, fourCharCode("mx**")) \
    X(aic, fourCharCode("aic*")) \
    X(proRes, fourCharCode("ap**")) \
    X(uncompressed, fourCharCode("yuv*")) \
    X(jpeg, fourCharCode("jpg*")) \
    X(avcIntra, fourCharCode("ai**")) \
    X(dnx, fourCharCode("dn**")) \
    X(dnxHD, fourCharCode("dnx*")) \
    X(hdcamSR444SQ, fourCharCode("SR4*")) \
    X(hdcamSR444HQ, fourCharCode("SR8*")) \
    X(hdcamSR422, fourCharCode("Sr4*")) \
    X(hdcamSRLite, fourCharCode("Sr2*")) \
    X(braw, fourCharCode("BRAW")) \
    X(sony, fourCharCode("SONY")) \
    X(phantom, fourCharCode("PHTM")) \
    X(arri, fourCharCode("ARRI")) \
    X(craw, fourCharCode("CRAW"))
NRT_RAW_ENUM(NRTCodecFamily, uint32_t, NRT_CODEC_FAMILY_CASES)

// A raster class; `_16x9a` marks anamorphic rasters shown at 16:9. `any` is the number 1.
#define NRT_FRAME_FORMAT_CASES(X) \
    X(unknown, 0) \
    X(any, 1) \
    X(format640x480_4x3, fourCharCode("6480")) \
    X(format640x486_4x3, fourCharCode("6486")) \
    X(format720x480_4x3, fourCharCode("7480")) \
    X(format720x480_16x9a, fourCharCode("748a")) \
    X(format720x486_4x3, fourCharCode("7486")) \
    X(format720x486_16x9a, fourCharCode("074a")) \
    X(format720x576_4x3, fourCharCode("0705")) \
    X(format720x576_16x9a, fourCharCode("075a")) \
    X(format960x720_16x9a, fourCharCode("0907")) \
    X(format1280x720_16x9, fourCharCode("1207")) \
    X(format1280x1080_16x9a, fourCharCode("1210")) \
    X(format1440x1080_16x9a, fourCharCode("1410")) \
    X(format1920x1080_16x9, fourCharCode("1910")) \
    X(format2048x1080_16x9, fourCharCode("2010")) \
    X(format2048x1556_16x9, fourCharCode("2015")) \
    X(format3840x2160_16x9, fourCharCode("3821")) \
    X(format4096x2160_16x9, fourCharCode("4021")) \
    X(arbitrarySquarePixel, fourCharCode("fsqr")) \
    X(arbitrary4x3Display, fourCharCode("f43 ")) \
    X(arbitrary16x9Display, fourCharCode("f169"))
NRT_RAW_ENUM(NRTFrameFormat, uint32_t, NRT_FRAME_FORMAT_CASES)

// A frame-rate class. 29.97 carries "f30i".
#define NRT_VIDEO_FRAME_RATE_CASES(X) \
    X(unknown, 0) \
    X(any, 1) \
    X(fps23_976, fourCharCode("f239")) \
    X(fps24p, fourCharCode("f24p")) \
    X(fps25p, fourCharCode("f25p")) \
    X(fps29_97, fourCharCode("f30i")) \
    X(fps30p, fourCharCode("f30p")) \
    X(fps50i, fourCharCode("f50i")) \
    X(fps50p, fourCharCode("f50p")) \
    X(fps59_94, fourCharCode("f599")) \
    X(fps60i, fourCharCode("f60i")) \
    X(fps60p, fourCharCode("f60p")) \
    X(fps120p, fourCharCode("f120")) \
    X(fps100p, fourCharCode("f100")) \
    X(fps48p, fourCharCode("f48p")) \
    X(fps12p, fourCharCode("f12p")) \
    X(fps15p, fourCharCode("f15p")) \
    X(fps240p, fourCharCode("f240"))
NRT_RAW_ENUM(NRTVideoFrameRate, uint32_t, NRT_VIDEO_FRAME_RATE_CASES)

// ITU-T H.273 ColourPrimaries code points; camera gamuts without one carry four-character
// codes. `unknown` is 2 (unspecified).
#define NRT_COLOR_PRIMARIES_CASES(X) \
    X(unknown, 2) \
    X(ituR709_2, 1) \
    X(ebu3213, 5) \
    X(smpteC, 6) \
    X(smpte240M, 7) \
    X(smpteBT2020, 9) \
    X(dciP3, 11) \
    X(dciP3D65, 12) \
    X(arriWide, fourCharCode("awg3")) \
    X(arriWide4, fourCharCode("awg4")) \
    X(sonySGamut, fourCharCode("SGmt")) \
    X(sonySGamutCine, fourCharCode("SGcn")) \
    X(bmdCameraWide, fourCharCode("BMDW")) \
    X(redWideGGamut, fourCharCode("REDW")) \
    X(canonCinemaGamut, fourCharCode("Cano")) \
    X(ap01, fourCharCode("AP01")) \
    X(panasonicVGamut, fourCharCode("paVG")) \
    X(djiDGamut, fourCharCode("djiG"))
NRT_RAW_ENUM(NRTColorPrimaries, uint32_t, NRT_COLOR_PRIMARIES_CASES)

// ITU-T H.273 TransferCharacteristics code points (16 PQ, 18 HLG) or four-character codes.
#define NRT_COLOR_TRANSFER_CASES(X) \
    X(unknown, 2) \
    X(ituR709_2, 1) \
    X(smpte170M, 6) \
    X(smpte240M_1995, 7) \
    X(linear, 8) \
    X(bt2020_10, 14) \
    X(bt2020_12, 15) \
    X(smpteST2084, 16) \
    X(smpteST428_1, 17) \
    X(aribSTD_B67, 18) \
    X(arriLogC, fourCharCode("LogC")) \
    X(arriLogC4, fourCharCode("LgC4")) \
    X(sonySLog3, fourCharCode("SLg3")) \
    X(bmdFilm, fourCharCode("BMDF")) \
    X(bmdExtendedVideo, fourCharCode("BMDV")) \
    X(redLog3G10, fourCharCode("Rd3G")) \
    X(canonCLog1, fourCharCode("Clg1")) \
    X(canonCLog2, fourCharCode("Clg2")) \
    X(canonCLog3, fourCharCode("Clg3")) \
    X(appleProResLog, fourCharCode("PRLg"))
NRT_RAW_ENUM(NRTColorTransfer, uint32_t, NRT_COLOR_TRANSFER_CASES)

// ITU-T H.273 MatrixCoefficients code points.
#define NRT_COLOR_MATRIX_CASES(X) \
    X(unknown, 2) \
    X(ituR_709_2, 1) \
    X(ituR_601_4, 6) \
    X(smpte240M_1995, 7) \
    X(bt2020_NCL, 9) \
    X(bt2020_CL, 10)
NRT_RAW_ENUM(NRTColorMatrix, int64_t, NRT_COLOR_MATRIX_CASES)

// Chroma layout; the texts match exactly, letter case included. 4:4:4:4 is 4:4:4 with alpha.
#define NRT_CHROMA_SUBSAMPLING_CASES(X) \
    X(unknown, "Unknown") \
    X(cs_3_1_1, "3:1:1") \
    X(cs_4_1_0, "4:1:0") \
    X(cs_4_1_1, "4:1:1") \
    X(cs_4_2_0, "4:2:0") \
    X(cs_4_2_2, "4:2:2") \
    X(cs_4_4_4, "4:4:4") \
    X(cs_4_4_4_4, "4:4:4:4")
NRT_STRING_ENUM(NRTChromaSubsampling, NRT_CHROMA_SUBSAMPLING_CASES)

// The user-facing name of a codec family.
#define NRT_DISPLAY_NAME_CASES(X) \
    X(unknown, "Unknown") \
    X(aic, "Apple Intermediate Codec") \
    X(arriRAW, "ARRIRAW") \
    X(arriRAW_CodexHDE, "ARRIRAW Codex") \
    X(avcIntra, "AVC Intra") \
    X(avcIntra422_10Bit, "AVC Intra 422 10bit") \
    X(avidDNxHD, "Avid DNxHD") \
    X(avidDNxHD444, "Avid DNxHD 444") \
    X(avidDNxHDHigh, "Avid DNxHD High") \
    X(avidDNxHDLow, "Avid DNxHD Low") \
    X(avidDNxHDMedium, "Avid DNxHD Medium") \
    X(avidDNxHR, "Avid DNxHR") \
    X(avidDNxHR4444, "Avid DNxHR 4444") \
    X(avidDNxHRHQ8Bit, "Avid DNxHR HQ 8bit") \
    X(avidDNxHRHQ10Bit, "Avid DNxHR HQ 10bit") \
    X(avidDNxHRLowBandwith, "Avid DNxHR Low Bandwidth") \
    X(avidDNxHRSQ, "Avid DNxHR SQ") \
    X(braw, "Blackmagic RAW") \
    X(canonRAW, "Canon RAW") \
    X(dvNTSC, "DV NTSC") \
    X(dvPAL, "DV PAL") \
    X(dv50, "DVCPro") \
    X(dvcProHD, "DVCProHD") \
    X(h264, "H.264") \
    X(h265, "H.265 (HEVC)") \
    X(hdcam, "HDCAM") \
    X(hdv, "HDV") \
    X(imx, "IMX") \
    X(jpeg2000, "JPEG 2000") \
    X(mpeg2, "MPEG-2") \
    X(mpeg4, "MPEG-4") \
    X(phantomCine, "Phantom Cine") \
    X(photoJPEG, "Photo JPEG") \
    X(proRes422, "Apple ProRes 422") \
    X(proRes422HQ, "Apple ProRes 422 (HQ)") \
    X(proRes422LT, "Apple ProRes 422 (LT)") \
    X(proRes422Proxy, "Apple ProRes 422 (Proxy)") \
    X(proRes4444, "Apple ProRes 4444") \
    X(proRes4444XQ, "Apple ProRes 4444 XQ") \
    X(proResRAW, "Apple ProRes RAW") \
    X(proResRAWHQ, "Apple ProRes RAW HQ") \
    X(r3d, "R3D") \
    X(sonyRAW, "Sony RAW") \
    X(sonyXOCN, "Sony XOCN") \
    X(xdcamHD, "XDCAM HD") \
    X(yuv4_2_0, "YUV 4:2:0") \
    X(yuv4_2_2, "YUV 4:2:2")
NRT_STRING_ENUM(NRTDisplayName, NRT_DISPLAY_NAME_CASES)

// A bit-rate class in megabits per second.
#define NRT_BIT_RATE_CASES(X) \
    X(unknown, 0) \
    X(bitRate36, 36) \
    X(bitRate45, 45) \
    X(bitRate60, 60) \
    X(bitRate63, 63) \
    X(bitRate75, 75) \
    X(bitRate80, 80) \
    X(bitRate84, 84) \
    X(bitRate90, 90) \
    X(bitRate100, 100) \
    X(bitRate110, 110) \
    X(bitRate115, 115) \
    X(bitRate120, 120) \
    X(bitRate145, 145) \
    X(bitRate175, 175) \
    X(bitRate180, 180) \
    X(bitRate185, 185) \
    X(bitRate220, 220) \
    X(bitRate240, 240) \
    X(bitRate290, 290) \
    X(bitRate350, 350) \
    X(bitRate365, 365) \
    X(bitRate390, 390) \
    X(bitRate440, 440) \
    X(bitRate730, 730) \
    X(bitRate880, 880)
NRT_RAW_ENUM(NRTBitRate, int64_t, NRT_BIT_RATE_CASES)

// Output container.
#define NRT_OUTPUT_TYPE_CASES(X) \
    X(mov, 0) \
    X(op1A, 1) \
    X(opAtom, 2) \
    X(mp4, 3)
NRT_RAW_ENUM(NRTOutputType, int64_t, NRT_OUTPUT_TYPE_CASES)

// Audio format identifiers.
#define NRT_AUDIO_CODEC_FOURCC_CASES(X) \
    X(unknown, 0) \
    X(linearPCM, fourCharCode("lpcm")) \
    X(ac3, fourCharCode("ac-3")) \
    X(ac3_IEC60958, fourCharCode("cac3")) \
    X(appleIMA4, fourCharCode("ima4")) \
    X(mpeg4AAC, fourCharCode("aac ")) \
    X(mpeg4CELP, fourCharCode("celp")) \
    X(mpeg4HVXC, fourCharCode("hvxc")) \
    X(mpeg4TwinVQ, fourCharCode("twvq")) \
    X(mace3, fourCharCode("MAC3")) \
    X(mace6, fourCharCode("MAC6")) \
    X(uLaw, fourCharCode("ulaw")) \
    X(aLaw, fourCharCode("alaw")) \
    X(qDesign, fourCharCode("QDMC")) \
    X(qDesign2, fourCharCode("QDM2")) \
    X(qualcomm, fourCharCode("Qclp")) \
    X(mpegLayer1, fourCharCode(".mp1")) \
    X(mpegLayer2, fourCharCode(".mp2")) \
    X(mpegLayer3, fourCharCode(".mp3")) \
    X(timeCode, fourCharCode("time")) \
    X(midiStream, fourCharCode("midi")) \
    X(parameterValueStream, fourCharCode("apvs")) \
    X(appleLossless, fourCharCode("alac")) \
    X(mpeg4AAC_HE, fourCharCode("aach")) \
    X(mpeg4AAC_LD, fourCharCode("aacl")) \
    X(mpeg4AAC_ELD, fourCharCode("aace")) \
    X(mpeg4AAC_ELD_SBR, fourCharCode("aacf")) \
    X(mpeg4AAC_ELD_V2, fourCharCode("aacg")) \
    X(mpeg4AAC_HE_V2, fourCharCode("aacp")) \
    X(mpeg4AAC_Spatial, fourCharCode("aacs")) \
    X(mpegD_USAC, fourCharCode("usac")) \
    X(amr, fourCharCode("samr")) \
    X(amr_WB, fourCharCode("sawb")) \
    X(audible, fourCharCode("AUDB")) \
    X(iLBC, fourCharCode("ilbc")) \
    X(dviIntelIMA, 0x6D730011) \
    X(microsoftGSM, 0x6D730031) \
    X(aes3, fourCharCode("aes3")) \
    X(enhancedAC3, fourCharCode("ec-3")) \
    X(flac, fourCharCode("flac")) \
    X(opus, fourCharCode("opus"))
NRT_RAW_ENUM(NRTAudioCodecFourCC, uint32_t, NRT_AUDIO_CODEC_FOURCC_CASES)

#undef NRT_ENUM_MEMBER
#undef NRT_ENUM_PLAIN_MEMBER
#undef NRT_ENUM_ROW
#undef NRT_RAW_ENUM
#undef NRT_STRING_ENUM
#undef NRT_CODEC_FOURCC_CASES
#undef NRT_CODEC_FAMILY_CASES
#undef NRT_FRAME_FORMAT_CASES
#undef NRT_VIDEO_FRAME_RATE_CASES
#undef NRT_COLOR_PRIMARIES_CASES
#undef NRT_COLOR_TRANSFER_CASES
#undef NRT_COLOR_MATRIX_CASES
#undef NRT_CHROMA_SUBSAMPLING_CASES
#undef NRT_DISPLAY_NAME_CASES
#undef NRT_BIT_RATE_CASES
#undef NRT_OUTPUT_TYPE_CASES
#undef NRT_AUDIO_CODEC_FOURCC_CASES

enum class NRTPixelAspectSize { square, dvNTSC, dvPAL, dvNTSCAnamorphic, dvPALAnamorphic, hd1080i, dvcPro1080i, dvcPro720p };
// Cases are numbered from 0 and have no table, so fromRawValue and caseName do not accept this
// type. unknown says nothing about the scan, whereas interlacedUnknown says it is interlaced
// without giving upper or lower; a check for missing field order has to cover both.
enum class NRTInterlacingStyle { unknown, upper, lower, interlacedUnknown, progressive, psf };
enum class NRTCompressedFrameType { unknown, i, p, b };
// The first case is none, so a value-initialised variable states that there is no alpha; there is
// no case for an undetermined format. The two other cases need different arithmetic when blending:
// with premultiplied alpha the colour is already scaled, so half-transparent white is stored as
// 0.5, against 1.0 when not premultiplied.
enum class NRTAlphaChannelFormat { none, premultipied, unpremultipied };

// The levels of black and white in coded values: a custom pair, or one of three classes.
// The two levels are meaningful only for `custom`.
struct NRTColorCodingRange {
    // custom is the case with value 0, not unknown. A range filled with zero bytes would therefore
    // read as a custom pair of 0 and 0, so ranges should be made by the factories or the default
    // initialisers below.
    enum class Kind { custom, unknown, video, full };

    // Read this before the two levels. Two ranges of the same class agree whatever their points
    // hold; for custom the points decide, so a comparison has to test the kind first.
    Kind kind = Kind::unknown;
    // Stays 0 in ranges made by the three class factories, as does whitePoint. A mapping of the
    // form (v - black) / (white - black) would then divide by 0, so the class has to be turned
    // into actual levels before such arithmetic.
    float blackPoint = 0;
    float whitePoint = 0;

    static constexpr NRTColorCodingRange custom(float blackPoint, float whitePoint) {
        // Fills the members by position, so swapping the declarations of blackPoint and whitePoint
        // would silently swap the levels here.
        return {Kind::custom, blackPoint, whitePoint};
    }
    static constexpr NRTColorCodingRange unknown() { return {Kind::unknown}; }
    // A class without numbers, because the levels depend on the channel depth: luma runs from 16
    // to 235 in 8 bits and from 64 to 940 in 10 bits. Code that uses it has to pick the pair for
    // its own format.
    static constexpr NRTColorCodingRange video() { return {Kind::video}; }
    // Black is 0 and white the largest code, for example 255 in 8 bits or 1023 in 10 bits; as with
    // video(), the numbers are not stored.
    static constexpr NRTColorCodingRange full() { return {Kind::full}; }
};

// The colour description of a picture.
struct NRTMediaVideoColor {
    // The explicit default matters: unknown is 2 here and in the next two members, and none of the
    // three lists has a case for 0, so zero-filled memory would not read as unknown.
    NRTColorPrimaries colorPrimaries = NRTColorPrimaries::unknown;
    // The same number can mean different things in each member, so raw values must go to the right
    // enumeration: 9 is smpteBT2020 among the primaries and bt2020_NCL among the matrices, but is
    // not listed for transfer. A PQ picture in BT.2020 typically carries 9, 16 and 9 in member
    // order, and an HLG one 9, 18 and 9.
    NRTColorTransfer colorTransfer = NRTColorTransfer::unknown;
    // Used when pixels move between Y'CbCr and RGB; scaling in NRTImageStorage also hands it to
    // the blend of the four neighbouring pixels. Its raw type is int64_t, while the other two use
    // uint32_t, so code writing all three to equal-sized fields has to convert this one.
    NRTColorMatrix colorMatrix = NRTColorMatrix::unknown;
    NRTColorCodingRange codingRange = NRTColorCodingRange::unknown();

    // All four members unknown.
    static constexpr NRTMediaVideoColor unknown() { return {}; }
};

// A width and height in pixels.
struct CGSize {
    // A double, so fractions are possible and consumers treat them differently: NRTImageStorage
    // truncates 719.9 to 719, whereas frameFormat compares exactly and finds no raster for it.
    double width = 0;
    // The zero defaults make CGSize{} satisfy isZero whatever has been assigned through zero(),
    // because isZero compares with the number 0 and not with that shared object. After zero() =
    // {1280, 720}, zero().isZero() is false.
    double height = 0;

    // The module-wide zero size, 0 x 0 until some code sets it; the default preferred frame
    // size of movie readers. Set it before other threads read it.
    static CGSize& zero();

    // Both compare equal to 0 (a negative zero counts, a NaN does not).
    bool isZero() const { return width == 0 && height == 0; }
    // "(720.0, 480.0)".
    std::string description() const;
};

// The raster class of an encoded size (exact match; the display size only appears in the
// warning logged on a miss).
std::optional<NRTFrameFormat> frameFormat(CGSize encodedSize, CGSize displaySize);
// 24, 25, 30, 50, 60, 100 and 120 frames per second; anything else is empty, silently.
std::optional<NRTVideoFrameRate> frameRateForFrameCount(int64_t framesPerSecond);
// A fixed list of (timescale, sample duration) pairs, no ratio computed; a miss is logged.
std::optional<NRTVideoFrameRate> frameRate(int64_t timescale, int64_t sampleduration);

}  // namespace nerith
