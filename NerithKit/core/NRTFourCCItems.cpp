/*
 * Builds a catalogue of codec rows once, in memory, and answers questions about a codec, a family,
 * a timing or a raster from it. Small builder functions each push a run of rows into one vector,
 * and the constructor calls them in a fixed order. The lookups by codec or family scan that vector
 * from the front and take the first row that fits, so the order of builders and of rows inside a
 * table decides the answer wherever several rows share a code or family. Two further functions
 * turn a timescale with a frame duration, or pixel and display sizes, into the enum values the
 * rows are keyed by, without reading the catalogue.
 */
#include "NerithKit/core/NRTFourCCItems.h"

#include <cmath>
#include <span>

#include "NerithKit/utils/FourCharCode.h"

namespace nerith {

namespace {

using C = NRTCodecFourCC;
using R = NRTVideoFrameRate;
using F = NRTFrameFormat;
using Fam = NRTCodecFamily;
using CS = NRTChromaSubsampling;
using Name = NRTDisplayName;
using Items = std::vector<NRTFourCCItem>;

std::string text(Name name) { return std::string(rawValue(name)); }

// The values that the rows of one run share.
struct Run {
    // The builders fill this struct with designated initialisers, which C++ accepts only in
    // declaration order, so moving a field breaks the builders that name it. The first four fields
    // have no default that suits a codec and are set by every builder; the rest are named only
    // where a run departs from the default.
    Fam family;
    std::string name;
    int64_t bitDepth;
    CS chroma;
    C base = C::unknown;
    // True unless a run opts out: the braw and Canon raw runs and the integer RGB rows of the
    // uncompressed table set it to false.
    bool superLuma = true;
    bool rgb = false;
    bool ycbcr = false;
    bool uncompressed = false;
    bool dnxhd = false;
    bool dnxhr = false;
    bool avid = false;
    bool avidDV = false;
    bool raw = false;
    bool alpha = false;

    // Makes one independent row by copying the shared values, so a builder may change the run
    // afterwards without touching rows already pushed. Ten adjacent bools go to the constructor by
    // position; swapping two of them still compiles and silently mislabels the codec. Only
    // avidDNxHD passes a bit rate.
    NRTFourCCItem row(C codec, R rate, F format, NRTBitRate bitRate = NRTBitRate::unknown) const {
        return NRTFourCCItem(codec, base, family, rate, format, name, bitDepth, chroma, superLuma, rgb, ycbcr,
                             uncompressed, dnxhd, dnxhr, avid, avidDV, raw, alpha, bitRate);
    }
};

// What varies between the rows of a run.
struct Variant {
    C codec;
    R rate;
    F format;
};

// Keeps the table's order in the catalogue, which matters because the first fitting row wins. Rows
// added this way have the bit rate unknown.
void append(Items& items, const Run& run, std::span<const Variant> variants) {
    for (const Variant& v : variants) items.push_back(run.row(v.codec, v.rate, v.format));
}

// Tables that more than one run uses.
constexpr Variant hdv720Rows[] = {
    {C::hdv720p24, R::fps23_976, F::format1280x720_16x9}, {C::hdv720p24, R::fps24p, F::format1280x720_16x9},
    {C::hdv720p25, R::fps25p, F::format1280x720_16x9},    {C::hdv720p30, R::fps30p, F::format1280x720_16x9},
    {C::hdv720p60, R::fps59_94, F::format1280x720_16x9},  {C::hdv720p60, R::fps60p, F::format1280x720_16x9},
    {C::hdv720p50, R::fps50p, F::format1280x720_16x9},
};

// mpeg2HDV1080 takes the first six rows by count, so a row inserted before the last two changes
// what the mpeg2 family offers. Those last two reuse the 1080p30 code for 60p and the 1080p25 code
// for 50p.
constexpr Variant hdv1080Rows[] = {
    {C::hdv1080i60, R::fps60i, F::format1440x1080_16x9a}, {C::hdv1080i50, R::fps50i, F::format1440x1080_16x9a},
    {C::hdv1080p24, R::fps23_976, F::format1440x1080_16x9a}, {C::hdv1080p24, R::fps24p, F::format1440x1080_16x9a},
    {C::hdv1080p25, R::fps25p, F::format1440x1080_16x9a}, {C::hdv1080p30, R::fps30p, F::format1440x1080_16x9a},
    {C::hdv1080p30, R::fps60p, F::format1440x1080_16x9a}, {C::hdv1080p25, R::fps50p, F::format1440x1080_16x9a},
};

// A code that serves two rates is listed twice, and its first row gives the rate reported for the
// code alone: xdcamHD422_720p60 answers 60p, not 59.94.
constexpr Variant xdcamHD422_720Rows[] = {
    {C::xdcamHD422_720p60, R::fps60p, F::format1280x720_16x9},
    {C::xdcamHD422_720p60, R::fps59_94, F::format1280x720_16x9},
    {C::xdcamHD422_720p50, R::fps50p, F::format1280x720_16x9},
    {C::xdcamHD422_720p30, R::fps30p, F::format1280x720_16x9},
    {C::xdcamHD422_720p25, R::fps25p, F::format1280x720_16x9},
    {C::xdcamHD422_720p24, R::fps24p, F::format1280x720_16x9},
    {C::xdcamHD422_720p24, R::fps23_976, F::format1280x720_16x9},
};

// There is no row at any rate here, so a caller asking the xdcamHD422 family for 1920x1080 at
// R::any gets a row only when resizing is allowed; the size step then finds the 1080i60 row.
constexpr Variant xdcamHD422_1080Rows[] = {
    {C::xdcamHD422_1080i60, R::fps60i, F::format1920x1080_16x9},
    {C::xdcamHD422_1080i50, R::fps50i, F::format1920x1080_16x9},
    {C::xdcamHD422_1080p30, R::fps30p, F::format1920x1080_16x9},
    {C::xdcamHD422_1080p30, R::fps29_97, F::format1920x1080_16x9},
    {C::xdcamHD422_1080p25, R::fps25p, F::format1920x1080_16x9},
    {C::xdcamHD422_1080p24, R::fps24p, F::format1920x1080_16x9},
    {C::xdcamHD422_1080p24, R::fps23_976, F::format1920x1080_16x9},
};

// The closing row at R::any is the fallback for a rate the table lacks. Asking family xdcamEX for
// 1280x720 at 120p with resizing allowed finds no row of that rate, then reaches this one and
// yields xdcamEX720p60.
constexpr Variant xdcamEX720Rows[] = {
    {C::xdcamEX720p60, R::fps60p, F::format1280x720_16x9}, {C::xdcamEX720p60, R::fps59_94, F::format1280x720_16x9},
    {C::xdcamEX720p50, R::fps50p, F::format1280x720_16x9}, {C::xdcamEX720p30, R::fps30p, F::format1280x720_16x9},
    {C::xdcamEX720p25, R::fps25p, F::format1280x720_16x9}, {C::xdcamEX720p24, R::fps24p, F::format1280x720_16x9},
    {C::xdcamEX720p24, R::fps23_976, F::format1280x720_16x9}, {C::xdcamEX720p60, R::any, F::format1280x720_16x9},
};

// The 23.976 row stands before the 24p row, unlike in the 720 table, so the rate reported for
// xdcamEX1080p24 is 23.976 while xdcamEX720p24 reports 24p.
constexpr Variant xdcamEX1080Rows[] = {
    {C::xdcamEX1080i60, R::fps60i, F::format1920x1080_16x9}, {C::xdcamEX1080i50, R::fps50i, F::format1920x1080_16x9},
    {C::xdcamEX1080p30, R::fps30p, F::format1920x1080_16x9}, {C::xdcamEX1080p25, R::fps25p, F::format1920x1080_16x9},
    {C::xdcamEX1080p24, R::fps23_976, F::format1920x1080_16x9},
    {C::xdcamEX1080p24, R::fps24p, F::format1920x1080_16x9}, {C::xdcamEX1080i60, R::any, F::format1920x1080_16x9},
};

// The last row makes xdcamHD1080p24 the answer for 1920x1080 at any rate. xdcamHD adds a generic
// row with the same rate and raster after this table, and the earlier one wins in a family lookup.
constexpr Variant xdcamHD1080Rows[] = {
    {C::xdcamHD1080i60, R::fps60i, F::format1920x1080_16x9}, {C::xdcamHD1080i50, R::fps50i, F::format1920x1080_16x9},
    {C::xdcamHD1080p30, R::fps30p, F::format1920x1080_16x9}, {C::xdcamHD1080p30, R::fps29_97, F::format1920x1080_16x9},
    {C::xdcamHD1080p25, R::fps25p, F::format1920x1080_16x9}, {C::xdcamHD1080p24, R::fps24p, F::format1920x1080_16x9},
    {C::xdcamHD1080p24, R::fps23_976, F::format1920x1080_16x9},
    {C::xdcamHD1080p24, R::any, F::format1920x1080_16x9},
};

// The shared constants of the XDCAM runs.
Run xdcamRun(Fam family) { return Run{.family = family, .name = text(Name::xdcamHD), .bitDepth = 8, .chroma = CS::cs_4_2_2}; }

void aic(Items& items) {
    // The rows differ only in raster. The last one, arbitrarySquarePixel, makes frameFormat return
    // the source's own format for a raster not listed here.
    const Run run{.family = Fam::aic, .name = text(Name::aic), .bitDepth = 8, .chroma = CS::cs_4_2_2};
    for (F format : {F::format1280x720_16x9, F::format720x576_4x3, F::format720x480_4x3, F::format1440x1080_16x9a,
                     F::format1920x1080_16x9, F::arbitrarySquarePixel})
        items.push_back(run.row(C::aic, R::any, format));
}

void arriRAW(Items& items) {
    // The family is unknown, so isCodec matches these codes only against that member. This is also
    // the first run with that family, which makes arriRAW the answer when codecFourCCItem is asked
    // for the unknown family at any rate and raster.
    Run run{.family = Fam::unknown, .name = text(Name::arriRAW), .bitDepth = 12, .chroma = CS::cs_4_2_2, .raw = true};
    items.push_back(run.row(C::arriRAW, R::any, F::any));
    run.name = text(Name::arriRAW_CodexHDE);
    items.push_back(run.row(C::arriRAW_CodexHDE, R::any, F::any));
}

void avcHD(Items& items) {
    // All four codes name avc1 as their base, including the avc1 row itself. A lookup by family
    // reaches h264 first because it leads the list.
    const Run run{.family = Fam::avchd, .name = text(Name::h264), .bitDepth = 8, .chroma = CS::cs_4_2_2, .base = C::avc1};
    for (C codec : {C::h264, C::avc1, C::avc1Alternate, C::avc1Alternate2}) items.push_back(run.row(codec, R::any, F::any));
}

void avcIntra(Items& items) {
    // This run is changed step by step below, so the order of the pushes matters: the rows of the
    // first table are 8-bit and everything after it is 10-bit.
    Run run{.family = Fam::avcIntra, .name = text(Name::avcIntra), .bitDepth = 8, .chroma = CS::cs_4_2_2, .base = C::avc1};
    // The first row has R::any, so xavc looked up by code alone reports no particular rate.
    // 1920x1080 appears only at any rate here; a request for it at 23.976 therefore passes over
    // this table and matches avcIntra100_1080p30 in the next one, since an exact match anywhere in
    // the family is tried before the looser ones.
    static constexpr Variant xavcRows[] = {
        {C::xavc, R::any, F::format4096x2160_16x9},       {C::xavc, R::fps24p, F::format4096x2160_16x9},
        {C::xavc, R::fps23_976, F::format4096x2160_16x9}, {C::xavc, R::fps23_976, F::format3840x2160_16x9},
        {C::xavc, R::fps24p, F::format3840x2160_16x9},    {C::xavc, R::any, F::format3840x2160_16x9},
        {C::xavc, R::fps23_976, F::format2048x1080_16x9}, {C::xavc, R::fps50p, F::format2048x1080_16x9},
        {C::xavc, R::fps60p, F::format2048x1080_16x9},    {C::xavc, R::fps25p, F::format2048x1080_16x9},
        {C::xavc, R::fps29_97, F::format2048x1080_16x9},  {C::xavc, R::any, F::format1920x1080_16x9},
    };
    append(items, run, xavcRows);
    // One code covers several rates: avcIntra100_1080p30 is listed at 23.976, 30p, 50p, 59.94 and
    // 29.97. Its first row is the 23.976 one, so that is the rate videoFrameRate gives for the
    // code.
    static constexpr Variant tenBitRows[] = {
        {C::avcIntra100_1080p30, R::fps23_976, F::format1920x1080_16x9},
        {C::avcIntra100_1080p25, R::fps25p, F::format1920x1080_16x9},
        {C::avcIntra100_1080p30, R::fps30p, F::format1920x1080_16x9},
        {C::avcIntra100_1080p30, R::fps50p, F::format1920x1080_16x9},
        {C::avcIntra100_1080p30, R::fps59_94, F::format1920x1080_16x9},
        {C::avcIntra100_1080p30, R::fps29_97, F::format1920x1080_16x9},
        {C::avcIntra100_1080i50, R::fps50i, F::format1920x1080_16x9},
        {C::avcIntra100_1080i60, R::fps60i, F::format1920x1080_16x9},
        {C::avcIntra50_1080i50, R::fps50i, F::format1440x1080_16x9a},
        {C::avcIntra50_1080i60, R::fps60i, F::format1440x1080_16x9a},
        {C::avcIntra50_1080p25, R::fps25p, F::format1440x1080_16x9a},
        {C::avcIntra50_1080p30, R::fps24p, F::format1440x1080_16x9a},
        {C::avcIntra100_720p50, R::fps50p, F::format1280x720_16x9},
        {C::avcIntra100_720p60, R::fps60p, F::format1280x720_16x9},
        {C::avcIntra50_720p60, R::fps60p, F::format1280x720_16x9},
        {C::avcIntra50_720p50, R::fps50p, F::format1280x720_16x9},
    };
    run.bitDepth = 10;
    append(items, run, tenBitRows);

    // Works on copies so that the special name and, below, the 4:4:4 layout do not leak into the
    // rows pushed afterwards from run.
    Run named = run;
    named.name = text(Name::avcIntra422_10Bit);
    items.push_back(named.row(C::xfAVCIntra422_10bit, R::any, F::any));
    Run full = run;
    full.chroma = CS::cs_4_4_4;
    items.push_back(full.row(C::avcIntra444, R::any, F::any));
    for (C codec : {C::avcIntraAppleA, C::avcIntraAppleB, C::avcIntraAppleC, C::avcIntraAppleD, C::avcIntraAppleE,
                    C::avcIntraAppleF})
        items.push_back(run.row(codec, R::any, F::any));
}

void avidDNxHD(Items& items) {
    struct Entry {
        C codec;
        R rate;
        F format;
        // Raw value of an NRTBitRate member, converted when the rows are built. The generic rows
        // carry 0.
        int bitRate;
    };
    constexpr C hd = C::avidDNxHD, d36 = C::avidDNxHD36Internal, d145 = C::avidDNxHD145Internal,
                d220 = C::avidDNxHD220Internal, d220X = C::avidDNxHD220XInternal, d444 = C::avidDNxHD444Internal;
    constexpr F f1920 = F::format1920x1080_16x9, f1440a = F::format1440x1080_16x9a, f1280 = F::format1280x720_16x9,
                f960a = F::format960x720_16x9a;
    // Rows are keyed by code, rate and raster together, because the bit rate depends on all three:
    // the 145 code at 25p is 120 for 1920x1080, 84 for 1440x1080 and 60 for 1280x720. The three
    // generic rows come first, so a request at R::any matches avidDNxHD exactly.
    static constexpr Entry entries[] = {
        {hd, R::any, f1920, 0}, {hd, R::any, f1440a, 0}, {hd, R::any, f1280, 0},
        {d36, R::fps60p, f1440a, 90}, {d145, R::fps60p, f1920, 290}, {d220, R::fps60p, f1920, 440},
        {d220X, R::fps60p, f1920, 440},
        {d36, R::fps59_94, f1440a, 90}, {d145, R::fps59_94, f1920, 290}, {d220, R::fps59_94, f1920, 440},
        {d220X, R::fps59_94, f1920, 440},
        {d36, R::fps50p, f1440a, 75}, {d145, R::fps50p, f1920, 240}, {d220, R::fps50p, f1920, 365},
        {d220X, R::fps50p, f1920, 365},
        {d36, R::fps60i, f1440a, 100}, {d145, R::fps60i, f1920, 145}, {d220, R::fps60i, f1920, 220},
        {d220X, R::fps60i, f1920, 220},
        {d145, R::fps50i, f1440a, 84}, {d145, R::fps50i, f1920, 120}, {d220, R::fps50i, f1920, 185},
        {d220X, R::fps50i, f1920, 185},
        {d36, R::fps25p, f1920, 36}, {d145, R::fps25p, f1440a, 84}, {d145, R::fps25p, f1920, 120},
        {d220, R::fps25p, f1920, 185}, {d220X, R::fps25p, f1920, 185}, {d444, R::fps25p, f1920, 365},
        {d36, R::fps24p, f1920, 36}, {d145, R::fps24p, f1440a, 80}, {d145, R::fps24p, f1920, 115},
        {d220, R::fps24p, f1920, 175}, {d220X, R::fps24p, f1920, 175}, {d444, R::fps24p, f1920, 350},
        {d36, R::fps23_976, f1920, 36}, {d145, R::fps23_976, f1440a, 80}, {d145, R::fps23_976, f1920, 115},
        {d220, R::fps23_976, f1920, 175}, {d220X, R::fps23_976, f1920, 175}, {d444, R::fps23_976, f1920, 350},
        {d36, R::fps29_97, f1920, 45}, {d145, R::fps29_97, f1440a, 100}, {d145, R::fps29_97, f1920, 145},
        {d220, R::fps29_97, f1920, 220}, {d220X, R::fps29_97, f1920, 185}, {d444, R::fps29_97, f1920, 440},
        {d36, R::fps30p, f1920, 45}, {d145, R::fps30p, f1440a, 100}, {d145, R::fps30p, f1920, 145},
        {d220, R::fps30p, f1920, 220}, {d220X, R::fps30p, f1920, 220}, {d444, R::fps30p, f1920, 440},
        {d145, R::fps59_94, f960a, 115}, {d145, R::fps59_94, f1280, 145}, {d220, R::fps59_94, f1280, 220},
        {d220X, R::fps59_94, f1280, 220},
        {d145, R::fps50p, f960a, 115}, {d145, R::fps50p, f1280, 115}, {d220, R::fps50p, f1280, 175},
        {d220X, R::fps50p, f1280, 175},
        {d145, R::fps29_97, f960a, 115}, {d145, R::fps29_97, f1280, 75}, {d220, R::fps29_97, f1280, 110},
        {d220X, R::fps29_97, f1280, 110},
        {d145, R::fps25p, f960a, 115}, {d145, R::fps25p, f1280, 60}, {d220, R::fps25p, f1280, 90},
        {d220X, R::fps25p, f1280, 90},
        {d145, R::fps23_976, f960a, 115}, {d145, R::fps23_976, f1280, 60}, {d220, R::fps23_976, f1280, 90},
        {d220X, R::fps23_976, f1280, 90},
    };
    for (const Entry& e : entries) {
        // Built anew for each entry, because the switch overwrites name, depth and chroma and a
        // reused run would carry one entry's values into the next. The values here suit the
        // generic code, which the switch leaves alone.
        Run run{.family = Fam::dnx, .name = text(Name::avidDNxHD), .bitDepth = 10, .chroma = CS::cs_4_2_2,
                .base = C::avidDNxHD, .dnxhd = true, .avid = true};
        switch (e.codec) {
            case C::avidDNxHD36Internal:
                run.name = text(Name::avidDNxHDLow);
                run.bitDepth = 8;
                break;
            case C::avidDNxHD145Internal:
                run.name = text(Name::avidDNxHDMedium);
                run.bitDepth = 8;
                break;
            case C::avidDNxHD220Internal:
                run.name = text(Name::avidDNxHDHigh);
                run.bitDepth = 8;
                break;
            // Shares its display name with the 220 code and keeps the 10-bit depth set above; the
            // depth is what tells the two apart in the resulting rows.
            case C::avidDNxHD220XInternal: run.name = text(Name::avidDNxHDHigh); break;
            case C::avidDNxHD444Internal:
                run.name = text(Name::avidDNxHD444);
                run.chroma = CS::cs_4_4_4;
                break;
            default: break;
        }
        // A number that is no member of NRTBitRate becomes unknown instead of failing, so a
        // mistyped rate in the table shows up only as a missing bit rate.
        const NRTBitRate bitRate = fromRawValue<NRTBitRate>(e.bitRate).value_or(NRTBitRate::unknown);
        items.push_back(run.row(e.codec, e.rate, e.format, bitRate));
        // Each entry is stored twice, once for the shared dnx family and once for dnxHD. The dnx
        // row is pushed first, so lookups by code see that one and isCodec(avidDNxHD, dnxHD) is
        // false, while codecFourCCItem can find the codec through either family.
        run.family = Fam::dnxHD;
        items.push_back(run.row(e.codec, e.rate, e.format, bitRate));
    }
}

void avidDNxHR(Items& items) {
    struct Entry {
        C codec;
        Name name;
        int64_t bitDepth;
        CS chroma;
    };
    // These rows belong to dnx only and are open in rate and raster, so they catch what the DNxHD
    // rows do not list. Asking dnx for 1280x720 at 60p finds no exact row and yields avidDNxHR,
    // even without resizing.
    static constexpr Entry entries[] = {
        {C::avidDNxHR, Name::avidDNxHR, 10, CS::cs_4_2_2},
        {C::avidDNxHR444Internal, Name::avidDNxHR4444, 10, CS::cs_4_4_4},
        {C::avidDNxHR10Internal, Name::avidDNxHRHQ10Bit, 10, CS::cs_4_2_2},
        {C::avidDNxHR8Internal, Name::avidDNxHRHQ8Bit, 8, CS::cs_4_2_2},
        {C::avidDNxHRSQInternal, Name::avidDNxHRSQ, 10, CS::cs_4_2_2},
        {C::avidDNxHRLQInternal, Name::avidDNxHRLowBandwith, 10, CS::cs_4_2_2},
    };
    for (const Entry& e : entries) {
        const Run run{.family = Fam::dnx, .name = text(e.name), .bitDepth = e.bitDepth, .chroma = e.chroma,
                      .base = C::avidDNxHR, .dnxhr = true, .avid = true};
        items.push_back(run.row(e.codec, R::any, F::any));
    }
}

void braw(Items& items) {
    // Marked RGB, so the default coding range comes out as full although the codec is raw.
    const Run run{.family = Fam::braw, .name = text(Name::braw), .bitDepth = 12, .chroma = CS::cs_4_4_4,
                  .superLuma = false, .rgb = true, .raw = true};
    items.push_back(run.row(C::braw, R::any, F::any));
}

void dvcPro50(Items& items) {
    const Run run{.family = Fam::dv50, .name = text(Name::dv50), .bitDepth = 8, .chroma = CS::cs_4_2_2};
    // The 4:3 raster precedes the anamorphic one for each standard, which makes it the fallback:
    // frameFormat for dvcPro50NTSC with a 1920x1080 source has no row of that size and returns
    // 720x480 4:3.
    static constexpr Variant rows[] = {
        {C::dvcPro50NTSC, R::fps60i, F::format720x480_4x3}, {C::dvcPro50NTSC, R::fps60i, F::format720x480_16x9a},
        {C::dvcPro50PAL, R::fps50i, F::format720x576_4x3},  {C::dvcPro50PAL, R::fps50i, F::format720x576_16x9a},
    };
    append(items, run, rows);
}

void dvcProHD720(Items& items) {
    const Run run{.family = Fam::dvcProHD, .name = text(Name::dvcProHD), .bitDepth = 8, .chroma = CS::cs_4_2_2};
    // The p50 code also serves 25p and the p60 code 30p, with the lower rate first, so the rate
    // reported for dvcProHD720p50 alone is 25p.
    static constexpr Variant rows[] = {
        {C::dvcProHD720p50, R::fps25p, F::format960x720_16x9a}, {C::dvcProHD720p50, R::fps50p, F::format960x720_16x9a},
        {C::dvcProHD720p60, R::fps30p, F::format960x720_16x9a}, {C::dvcProHD720p60, R::fps60p, F::format960x720_16x9a},
        {C::dvcProHD720p60, R::any, F::format960x720_16x9a},
    };
    append(items, run, rows);
}

void dvcProHD1080(Items& items) {
    const Run run{.family = Fam::dvcProHD, .name = text(Name::dvcProHD), .bitDepth = 8, .chroma = CS::cs_4_2_2};
    // The standard-definition dvcPro code is filed under the dvcProHD family as well. Interlaced
    // codes are reused for 60p and 50p, after their interlaced rows, so dvcProHD1080i60 by itself
    // still reports 60i.
    static constexpr Variant rows[] = {
        {C::dvcProHD1080p25, R::fps25p, F::format1440x1080_16x9a},
        {C::dvcProHD1080p30, R::fps30p, F::format1280x1080_16x9a},
        {C::dvcProHD1080i60, R::fps60i, F::format1280x1080_16x9a},
        {C::dvcProHD1080i50, R::fps50i, F::format1440x1080_16x9a},
        {C::dvcProHD1080i60, R::fps60p, F::format1280x1080_16x9a},
        {C::dvcProHD1080i50, R::fps50p, F::format1440x1080_16x9a},
        {C::dvcProHD1080p25, R::any, F::format1440x1080_16x9a},
        {C::dvcPro, R::fps60i, F::format720x480_4x3},
        {C::dvcPro, R::fps60i, F::format720x480_16x9a},
        {C::dvcPro, R::fps50i, F::format720x576_4x3},
        {C::dvcPro, R::fps50i, F::format720x576_16x9a},
        {C::dvcPro, R::any, F::format720x486_4x3},
    };
    append(items, run, rows);
}

// A DV row for every raster and rate, each followed by the same row as Avid DV.
void dv(Items& items, const Run& run, C codec, std::initializer_list<F> formats, std::initializer_list<R> rates) {
    // The copy keeps the name, depth, chroma and family of the plain run and differs only in the
    // two Avid flags. Each plain row goes in before its twin with the same rate and raster, so a
    // family lookup returns the plain code.
    Run avid = run;
    avid.avid = true;
    avid.avidDV = true;
    for (F format : formats) {
        for (R rate : rates) {
            items.push_back(run.row(codec, rate, format));
            items.push_back(avid.row(C::avidDV, rate, format));
        }
    }
}

void dvNTSC(Items& items) {
    const Run run{.family = Fam::dv, .name = text(Name::dvNTSC), .bitDepth = 8, .chroma = CS::cs_4_1_1};
    // Gives 16 rows: two rasters by four rates, each plain and Avid. Since this builder runs
    // before dvPAL, the avidDV code shared by both takes its single-code answers from here: 4:1:1,
    // 30p and the NTSC name.
    dv(items, run, C::dvNTSC, {F::format720x480_4x3, F::format720x480_16x9a}, {R::fps30p, R::fps60i, R::fps60p, R::any});
}

void dvPAL(Items& items) {
    const Run run{.family = Fam::dv, .name = text(Name::dvPAL), .bitDepth = 8, .chroma = CS::cs_4_2_0};
    dv(items, run, C::dvPAL, {F::format720x576_4x3, F::format720x576_16x9a}, {R::fps25p, R::fps50i, R::fps50p, R::any});
}

void hdcamSR422(Items& items) {
    const Run run{.family = Fam::hdcamSR422, .name = text(Name::hdcam), .bitDepth = 10, .chroma = CS::cs_4_2_2,
                  .ycbcr = true};
    // At 59.94 and 1920x1080 both an i and a p code are listed; the i code comes first and is the
    // one a family lookup returns.
    static constexpr Variant rows[] = {
        {C::sr422_1080i60, R::fps60i, F::format1920x1080_16x9},    {C::sr422_1080p60, R::fps60p, F::format1920x1080_16x9},
        {C::sr422_1080i50, R::fps50i, F::format1920x1080_16x9},    {C::sr422_1080p50, R::fps50p, F::format1920x1080_16x9},
        {C::sr422_1080i5994, R::fps59_94, F::format1920x1080_16x9}, {C::sr422_1080p5994, R::fps59_94, F::format1920x1080_16x9},
        {C::sr422_1080p30, R::fps30p, F::format1920x1080_16x9},    {C::sr422_1080p2997, R::fps29_97, F::format1920x1080_16x9},
        {C::sr422_1080p25, R::fps25p, F::format1920x1080_16x9},    {C::sr422_1080p2398, R::fps23_976, F::format1920x1080_16x9},
        {C::sr422_1080p24, R::fps24p, F::format1920x1080_16x9},    {C::sr422_1080i60, R::any, F::format1920x1080_16x9},
        {C::sr422_720p60, R::fps60p, F::format1280x720_16x9},      {C::sr422_720p5994, R::fps59_94, F::format1280x720_16x9},
        {C::sr422_720p50, R::fps50p, F::format1280x720_16x9},      {C::sr422_720p60, R::any, F::format1280x720_16x9},
        {C::sr422_1080p2997, R::fps29_97, F::format1920x1080_16x9}, {C::sr422_1080p60, R::fps60p, F::format1920x1080_16x9},
    };
    append(items, run, rows);
}

// The nine 4:4:4 rows at 1080, in the order of their rates; the last one at any rate.
void hdcamSR444(Items& items, Fam family, std::initializer_list<C> codecs) {
    // Marked RGB rather than Y'CbCr, so defaultCodingRange gives full for these codes, where the
    // 4:2:2 runs of the same name give video.
    const Run run{.family = family, .name = text(Name::hdcam), .bitDepth = 10, .chroma = CS::cs_4_4_4, .rgb = true};
    static constexpr R rates[] = {R::fps60i, R::fps50i,    R::fps59_94,  R::fps30p, R::fps29_97,
                                  R::fps25p, R::fps23_976, R::fps24p, R::any};
    size_t i = 0;
    // Codes and rates are paired purely by position, so the list must follow the order of rates
    // and may hold no more than its nine entries; a tenth would read past the array.
    for (C codec : codecs) items.push_back(run.row(codec, rates[i++], F::format1920x1080_16x9));
}

void hdcamSR444HQ(Items& items) {
    // The list ends with the 1080i60 code again: its first mention pairs with 60i and its last
    // with R::any, making it the family's answer when no rate is given.
    hdcamSR444(items, Fam::hdcamSR444HQ,
               {C::sr444HQ1080i60, C::sr444HQ1080i50, C::sr444HQ1080i5994, C::sr444HQ1080p30, C::sr444HQ1080p2997,
                C::sr444HQ1080p25, C::sr444HQ1080p2398, C::sr444HQ1080p24, C::sr444HQ1080i60});
}

void hdcamSR444SQ(Items& items) {
    hdcamSR444(items, Fam::hdcamSR444SQ,
               {C::sr444_1080i60, C::sr444_1080i50, C::sr444_1080i5994, C::sr444_1080p30, C::sr444_1080p2997,
                C::sr444_1080p25, C::sr444_1080p2398, C::sr444_1080p24, C::sr444_1080i60});
}

void hdcamSRLite(Items& items) {
    // Flagged Y'CbCr, unlike most compressed runs, which gives these codes a video default range
    // instead of unknown.
    const Run run{.family = Fam::hdcamSRLite, .name = text(Name::hdcam), .bitDepth = 10, .chroma = CS::cs_4_2_2,
                  .ycbcr = true};
    static constexpr Variant rows[] = {
        {C::srLite1080i60, R::fps60i, F::format1920x1080_16x9},    {C::srLite1080p60, R::fps60p, F::format1920x1080_16x9},
        {C::srLite1080i50, R::fps50i, F::format1920x1080_16x9},    {C::srLite1080p50, R::fps50p, F::format1920x1080_16x9},
        {C::srLite1080i5994, R::fps59_94, F::format1920x1080_16x9}, {C::srLite1080p5994, R::fps59_94, F::format1920x1080_16x9},
        {C::srLite1080p30, R::fps30p, F::format1920x1080_16x9},    {C::srLite1080p2997, R::fps29_97, F::format1920x1080_16x9},
        {C::srLite1080p25, R::fps25p, F::format1920x1080_16x9},    {C::srLite1080p2398, R::fps23_976, F::format1920x1080_16x9},
        {C::srLite1080p24, R::fps24p, F::format1920x1080_16x9},    {C::srLite1080i60, R::any, F::format1920x1080_16x9},
        {C::srLite720p60, R::fps60p, F::format1280x720_16x9},      {C::srLite720p5994, R::fps59_94, F::format1280x720_16x9},
        {C::srLite720p50, R::fps50p, F::format1280x720_16x9},      {C::srLite720p60, R::any, F::format1280x720_16x9},
    };
    append(items, run, rows);
}

Run mpeg2Run(Fam family) {
    // 4:2:0 is the common layout; mpeg2SDCamcorder overrides it.
    return Run{.family = family, .name = text(Name::mpeg2), .bitDepth = 8, .chroma = CS::cs_4_2_0};
}

// The HDV codes are entered here under hdv and later again under mpeg2. Because this builder runs
// earlier, isCodec(hdv720p24, hdv) is true and the same test against mpeg2 is false.
void hdv720(Items& items) { append(items, mpeg2Run(Fam::hdv), hdv720Rows); }
void hdv1080(Items& items) { append(items, mpeg2Run(Fam::hdv), hdv1080Rows); }

void hevc(Items& items) {
    // The row states 12 bits and 4:4:4 for every stream with these codes, so bitDepth and
    // chromaSubsampling describe the catalogue entry, not what a particular file holds.
    const Run run{.family = Fam::hevc, .name = text(Name::h265), .bitDepth = 12, .chroma = CS::cs_4_4_4};
    for (C codec : {C::h265, C::h265Alternate}) items.push_back(run.row(codec, R::any, F::any));
}

void imx(Items& items) {
    const Run run{.family = Fam::imx, .name = text(Name::imx), .bitDepth = 8, .chroma = CS::cs_4_2_2};
    // Three codes share one rate and raster, so a family lookup at 29.97 and 720x486 can only
    // return the first, imx30NTSC. The PAL group behaves likewise at 25p.
    for (C codec : {C::imx30NTSC, C::imx40NTSC, C::imx50NTSC}) items.push_back(run.row(codec, R::fps29_97, F::format720x486_4x3));
    for (C codec : {C::imx30PAL, C::imx40PAL, C::imx50PAL}) items.push_back(run.row(codec, R::fps25p, F::format720x576_4x3));
}

void jpeg(Items& items) {
    const Run run{.family = Fam::jpeg, .name = text(Name::photoJPEG), .bitDepth = 8, .chroma = CS::cs_4_2_2};
    for (C codec : {C::photoJPEG, C::photoJPEGAlternate, C::mjpegA, C::mjpegB}) items.push_back(run.row(codec, R::any, F::any));
}

void mpeg2HDV720(Items& items) { append(items, mpeg2Run(Fam::mpeg2), hdv720Rows); }
// The HDV 1080 rows up to 1080p30 at 30p.
void mpeg2HDV1080(Items& items) { append(items, mpeg2Run(Fam::mpeg2), std::span(hdv1080Rows).first(6)); }

void mpeg2SDCamcorder(Items& items) {
    Run run = mpeg2Run(Fam::mpeg2);
    // Must be set before the loop, since each row copies the run's current chroma. The rows differ
    // only in raster and have no rate of their own.
    run.chroma = CS::cs_4_2_2;
    for (F format : {F::format640x480_4x3, F::format640x486_4x3, F::format720x480_4x3, F::format720x480_16x9a,
                     F::format720x486_4x3, F::format720x486_16x9a, F::format720x576_4x3, F::format720x576_16x9a})
        items.push_back(run.row(C::mpeg2SDCamcorder, R::any, format));
}

// This and the four builders below enter the XDCAM codes under mpeg2. They run before the builders
// for the XDCAM families, so isCodec reports these codes as mpeg2, while codecFourCCItem finds
// them through either family.
void mpeg2XDCAM422_720(Items& items) { append(items, xdcamRun(Fam::mpeg2), xdcamHD422_720Rows); }
void mpeg2XDCAM422_1080(Items& items) { append(items, xdcamRun(Fam::mpeg2), xdcamHD422_1080Rows); }
void mpeg2XDCAMEX720(Items& items) { append(items, xdcamRun(Fam::mpeg2), xdcamEX720Rows); }
void mpeg2XDCAMEX1080(Items& items) { append(items, xdcamRun(Fam::mpeg2), xdcamEX1080Rows); }
void mpeg2XDCAMHD(Items& items) { append(items, xdcamRun(Fam::mpeg2), xdcamHD1080Rows); }

void proRes(Items& items) {
    struct Entry {
        C codec;
        Name name;
    };
    // The name is left empty here and filled in for each entry before its row is made. The 4444
    // codecs are the only rows in the catalogue with alpha.
    Run run{.family = Fam::proRes, .name = {}, .bitDepth = 12, .chroma = CS::cs_4_4_4_4, .alpha = true};
    for (Entry e : {Entry{C::proRes4444, Name::proRes4444}, Entry{C::proRes4444XQ, Name::proRes4444XQ}}) {
        run.name = text(e.name);
        items.push_back(run.row(e.codec, R::any, F::arbitrarySquarePixel));
    }
    // Depth, chroma and alpha all have to be reset before the 422 rows, or they would inherit the
    // 4444 values from the same run.
    run.bitDepth = 10;
    run.chroma = CS::cs_4_2_2;
    run.alpha = false;
    for (Entry e : {Entry{C::proRes422HQ, Name::proRes422HQ}, Entry{C::proRes422, Name::proRes422},
                    Entry{C::proRes422Proxy, Name::proRes422Proxy}, Entry{C::proRes422LT, Name::proRes422LT}}) {
        run.name = text(e.name);
        // The square-pixel raster shares size class 0 with the formats without a size, so it does
        // not match 1920x1080 in codecFourCCItem. Such a request at 24p is empty without resizing;
        // with it, the search falls through to the first any-rate row, proRes4444.
        items.push_back(run.row(e.codec, R::any, F::arbitrarySquarePixel));
    }
}

// A camera-raw row of no family, at any rate and raster.
void cameraRAW(Items& items, C codec, Name name, int64_t bitDepth, CS chroma) {
    // With family unknown these rows are reached by code; a search of the unknown family stops at
    // arriRAW unless the request is more specific.
    const Run run{.family = Fam::unknown, .name = text(name), .bitDepth = bitDepth, .chroma = chroma, .raw = true};
    items.push_back(run.row(codec, R::any, F::any));
}

void proResRAW(Items& items) {
    cameraRAW(items, C::proResRAW, Name::proResRAW, 16, CS::cs_4_2_2);
    cameraRAW(items, C::proResRAWHQ, Name::proResRAWHQ, 16, CS::cs_4_2_2);
}

void r3d(Items& items) { cameraRAW(items, C::r3d, Name::r3d, 16, CS::cs_4_2_2); }

void sony(Items& items) {
    cameraRAW(items, C::sonyRAW, Name::sonyRAW, 16, CS::cs_4_2_2);
    cameraRAW(items, C::sonyXOCN, Name::sonyXOCN, 16, CS::cs_4_4_4);
}

// "Uncompressed (<code>)", or "Uncompressed" for a code whose text is empty.
std::string uncompressedName(C codec) {
    const std::string code = fourCharCodeString(rawValue(codec));
    return code.empty() ? "Uncompressed" : "Uncompressed (" + code + ")";
}

void uncompressed(Items& items) {
    struct Entry {
        C codec;
        int64_t bitDepth;
        CS chroma;
        bool superLuma;
        bool rgb;
    };
    // Names for the bools in the table, so that a row reads as its meaning and the last two
    // columns are harder to swap unnoticed.
    constexpr bool S = true, noS = false, RGB = true, YCC = false;
    // Y'CbCr rows and floating-point RGB rows can hold values above nominal white; the integer RGB
    // rows cannot.
    static constexpr Entry entries[] = {
        {C::uncompressedYCbCr8bit422, 8, CS::cs_4_2_2, S, YCC},
        {C::uncompressedYCbCr10bit422, 10, CS::cs_4_2_2, S, YCC},
        {C::uncompressedYUVA8bit444, 8, CS::cs_4_4_4, S, YCC},
        {C::uncompressedRGB10bit, 10, CS::cs_4_4_4, noS, RGB},
        {C::uncompressedRGB10bitAJA, 10, CS::cs_4_4_4, noS, RGB},
        {C::uncompressedYCbCr16bit422, 16, CS::cs_4_2_2, S, YCC},
        {C::uncompressedYCbCr10bit444, 10, CS::cs_4_4_4, S, YCC},
        {C::uncompressedRGB10bitAJASDK, 10, CS::cs_4_2_2, noS, RGB},
        {C::uncompressedBRGA8bit, 8, CS::cs_4_2_2, noS, RGB},
        {C::uncompressedRGBA8bit, 8, CS::cs_4_2_2, noS, RGB},
        {C::uncompressedBGRA8bit, 8, CS::cs_4_2_2, noS, RGB},
        {C::uncompressedARGB8bit, 8, CS::cs_4_4_4, noS, RGB},
        {C::uncompressedAYCbCrFloat4444, 32, CS::cs_4_4_4, S, YCC},
        {C::uncompressedAYCbCr16bit4444, 16, CS::cs_4_4_4, S, YCC},
        {C::uncompressedBE16bitARGB, 16, CS::cs_4_4_4, noS, RGB},
        {C::uncompressed16bitARGB, 16, CS::cs_4_4_4, noS, RGB},
        {C::uncompressedYCbCr8bit420Planar, 8, CS::cs_4_2_0, S, YCC},
        {C::uncompressedYCbCr8bit422Planar, 8, CS::cs_4_2_2, S, YCC},
        {C::uncompressedYCbCr10bit420Planar, 10, CS::cs_4_2_0, S, YCC},
        {C::uncompressedYCbCr10bit422Planar, 10, CS::cs_4_2_2, S, YCC},
        {C::uncompressedYCbCr16bit422SemiPlanar, 16, CS::cs_4_2_2, S, YCC},
        {C::uncompressedYCbCr10bit444Planar, 10, CS::cs_4_4_4, S, YCC},
        {C::uncompressedYCbCr12bit444Planar, 12, CS::cs_4_4_4, S, YCC},
        {C::uncompressedYCbCr12bit422Planar, 12, CS::cs_4_2_2, S, YCC},
        {C::uncompressed422YpCbCr10BiPlanarVideoRange, 10, CS::cs_4_2_2, S, YCC},
        {C::uncompressedGBR10bitPlanar, 10, CS::cs_4_4_4, noS, RGB},
        {C::uncompressedGBR12bitPlanar, 12, CS::cs_4_4_4, noS, RGB},
        {C::uncompressedRGB16bitPlanar, 16, CS::cs_4_4_4, noS, RGB},
        {C::uncompressedRGBAfloat, 32, CS::cs_4_4_4, S, RGB},
        {C::uncompressedBGRAfloat, 32, CS::cs_4_4_4, S, RGB},
        {C::uncompressedRGBFloat, 32, CS::cs_4_4_4, S, RGB},
        {C::uncompressedRGBAHalf, 16, CS::cs_4_4_4, S, RGB},
        {C::uncompressedRGBHalf, 16, CS::cs_4_4_4, S, RGB},
        {C::uncompressed444YpCbCr8BiPlanarVideoRange, 8, CS::cs_4_4_4, S, YCC},
        {C::uncompressed444YpCbCr10BiPlanarVideoRange, 10, CS::cs_4_4_4, S, YCC},
        {C::uncompressed444YpCbCr16BiPlanarVideoRange, 16, CS::cs_4_4_4, S, YCC},
        {C::uncompressedYUV422P10, 10, CS::cs_4_2_2, S, YCC},
        {C::uncompressedYUV444P10, 10, CS::cs_4_4_4, S, YCC},
        {C::uncompressedGBRP10, 10, CS::cs_4_4_4, noS, RGB},
    };
    for (const Entry& e : entries) {
        // The table stores only rgb and the Y'CbCr flag is its opposite, so exactly one of the two
        // is set. defaultCodingRange relies on that to give a range for these codes.
        const Run run{.family = Fam::uncompressed, .name = uncompressedName(e.codec), .bitDepth = e.bitDepth,
                      .chroma = e.chroma, .superLuma = e.superLuma, .rgb = e.rgb, .ycbcr = !e.rgb, .uncompressed = true};
        items.push_back(run.row(e.codec, R::any, F::any));
    }
    // Kept out of the table because it takes a fixed display name instead of one built from its
    // code.
    const Run windows{.family = Fam::uncompressed, .name = text(Name::yuv4_2_2), .bitDepth = 8, .chroma = CS::cs_4_2_2,
                      .ycbcr = true, .uncompressed = true};
    items.push_back(windows.row(C::uncompressedYCbCrWindows8bit422, R::any, F::any));
}

void xdcamEX(Items& items) {
    const Run run = xdcamRun(Fam::xdcamEX);
    // The 1080 table goes first, so a request for this family at any rate and any raster returns
    // the 1080i60 row at 60i.
    append(items, run, xdcamEX1080Rows);
    append(items, run, xdcamEX720Rows);
}

void xdcamHD(Items& items) {
    const Run run = xdcamRun(Fam::xdcamHD);
    append(items, run, xdcamHD1080Rows);
    // The generic code has this single row and appears in no mpeg2 builder, so by code it reports
    // the xdcamHD family, unlike the more specific codes above.
    items.push_back(run.row(C::xdcamHD, R::any, F::format1920x1080_16x9));
}

void xdcamHD422(Items& items) {
    const Run run = xdcamRun(Fam::xdcamHD422);
    append(items, run, xdcamHD422_1080Rows);
    append(items, run, xdcamHD422_720Rows);
}

void phantomCine(Items& items) {
    const Run run{.family = Fam::phantom, .name = text(Name::phantomCine), .bitDepth = 8, .chroma = CS::cs_4_2_2,
                  .raw = true};
    items.push_back(run.row(C::phantomCineRAW, R::any, F::any));
}

void canonRAW(Items& items) {
    const Run run{.family = Fam::craw, .name = text(Name::canonRAW), .bitDepth = 12, .chroma = CS::cs_4_4_4,
                  .superLuma = false, .rgb = true, .raw = true};
    items.push_back(run.row(C::craw, R::any, F::any));
}

// The rasters that two frame formats stand for compare by this class; the formats without
// a size share class 0.
int sizeClass(F format) {
    // Lists the enumerators without a default, so a compiler can warn when a new format is added
    // and not given a class. A format left out would return 0 and count as having no size.
    switch (format) {
        case F::format640x480_4x3: return 1;
        case F::format640x486_4x3: return 2;
        case F::format720x480_4x3:
        case F::format720x480_16x9a: return 3;
        case F::format720x486_4x3:
        case F::format720x486_16x9a: return 4;
        case F::format720x576_4x3:
        case F::format720x576_16x9a: return 5;
        // Anamorphic rasters share a class with the full raster they are shown as: 960x720 with
        // 1280x720, and both 1280x1080 and 1440x1080 with 1920x1080. That is how a 1920x1080
        // request can land on a 1280x1080 row.
        case F::format960x720_16x9a:
        case F::format1280x720_16x9: return 6;
        case F::format1280x1080_16x9a:
        case F::format1440x1080_16x9a:
        case F::format1920x1080_16x9: return 7;
        case F::format2048x1080_16x9: return 8;
        case F::format2048x1556_16x9: return 9;
        case F::format3840x2160_16x9: return 10;
        case F::format4096x2160_16x9: return 11;
        case F::unknown:
        case F::any:
        case F::arbitrarySquarePixel:
        case F::arbitrary4x3Display:
        case F::arbitrary16x9Display: break;
    }
    return 0;
}

// Two formats without a size are equal here: any matches unknown as well as the arbitrary display
// formats.
bool sameSize(F a, F b) { return sizeClass(a) == sizeClass(b); }

// Returns null for a code with no row. The pointer refers to an element of the shared vector, so
// it stays valid only while that vector is unchanged. It goes through allItems, so it must not be
// called from a builder, which runs while that instance is still being constructed.
const NRTFourCCItem* firstRow(C codec) {
    for (const NRTFourCCItem& item : NRTFourCCItems::allItems())
        if (item.codecFourCC == codec) return &item;
    return nullptr;
}

template <typename Predicate>
const NRTFourCCItem* firstRowWhere(Predicate predicate) {
    for (const NRTFourCCItem& item : NRTFourCCItems::allItems())
        if (predicate(item)) return &item;
    return nullptr;
}

// The member pointer lets one function serve all the flag queries. A code without a row gives
// false, so false can mean either "not so" or "not in the catalogue".
bool flag(C codec, bool NRTFourCCItem::*field) {
    const NRTFourCCItem* row = firstRow(codec);
    return row && row->*field;
}

// |a - b| < tolerance, in single precision.
bool near(float a, float b, float tolerance) { return std::fabs(a - b) < tolerance; }

}  // namespace

NRTFourCCItems::NRTFourCCItems() {
    // This order is part of the behaviour: moving a builder changes which row answers for any code
    // or family that more than one builder fills. For instance, putting xdcamEX before
    // mpeg2XDCAMEX720 would change the family reported for its codes from mpeg2 to xdcamEX.
    for (void (*run)(Items&) :
         {aic, arriRAW, avcHD, avcIntra, avidDNxHD, avidDNxHR, braw, dvcPro50, dvcProHD720, dvcProHD1080, dvNTSC,
          dvPAL, hdcamSR422, hdcamSR444HQ, hdcamSR444SQ, hdcamSRLite, hdv720, hdv1080, hevc, imx, jpeg, mpeg2HDV720,
          mpeg2HDV1080, mpeg2SDCamcorder, mpeg2XDCAM422_720, mpeg2XDCAM422_1080, mpeg2XDCAMEX720, mpeg2XDCAMEX1080,
          mpeg2XDCAMHD, proRes, proResRAW, r3d, sony, uncompressed, xdcamEX, xdcamHD, xdcamHD422, phantomCine, canonRAW})
        run(items);
}

NRTFourCCItems& NRTFourCCItems::shared() {
    // Built on the first call, and C++ makes that initialisation happen once even when several
    // threads arrive together. A recursive call during construction would be undefined behaviour.
    static NRTFourCCItems instance;
    return instance;
}

const std::vector<NRTFourCCItem>& NRTFourCCItems::allItems() { return shared().items; }

// Tests whether the number is a known enum value, not whether the catalogue has a row for it.
bool NRTFourCCItems::isCodecType(uint32_t code) { return fromRawValue<NRTCodecFourCC>(code).has_value(); }
bool NRTFourCCItems::isCodecFamily(uint32_t code) { return fromRawValue<NRTCodecFamily>(code).has_value(); }

bool NRTFourCCItems::isCodec(NRTCodecFourCC codec, NRTCodecFamily inCodecFamily) {
    const NRTFourCCItem* row = firstRow(codec);
    // Compares with the family of the first row only, so a codec entered under two families
    // belongs to just the earlier one here.
    return row && row->codecFamily == inCodecFamily;
}

std::optional<std::string> NRTFourCCItems::displayName(NRTCodecFourCC codec) {
    // Answered before the search so that unknown has a name of its own; another code without a row
    // gives an empty result.
    if (codec == C::unknown) return text(Name::unknown);
    const NRTFourCCItem* row = firstRow(codec);
    if (!row) return std::nullopt;
    return row->displayName;
}

bool NRTFourCCItems::isRGB(NRTCodecFourCC codec) { return flag(codec, &NRTFourCCItem::isRGB); }
bool NRTFourCCItems::isYCbCr(NRTCodecFourCC codec) { return flag(codec, &NRTFourCCItem::isYCbCr); }
bool NRTFourCCItems::isUncompressed(NRTCodecFourCC codec) { return flag(codec, &NRTFourCCItem::isUncompressed); }
bool NRTFourCCItems::isDNxHD(NRTCodecFourCC codec) { return flag(codec, &NRTFourCCItem::isDNxHD); }
bool NRTFourCCItems::isDNxHR(NRTCodecFourCC codec) { return flag(codec, &NRTFourCCItem::isDNxHR); }
bool NRTFourCCItems::isAvid(NRTCodecFourCC codec) { return flag(codec, &NRTFourCCItem::isAvid); }
bool NRTFourCCItems::isAvidDV(NRTCodecFourCC codec) { return flag(codec, &NRTFourCCItem::isAvidDV); }
bool NRTFourCCItems::isRAW(NRTCodecFourCC codec) { return flag(codec, &NRTFourCCItem::isRAW); }
bool NRTFourCCItems::supportsAlpha(NRTCodecFourCC codec) { return flag(codec, &NRTFourCCItem::supportsAlpha); }
bool NRTFourCCItems::encodesSuperLuma(NRTCodecFourCC codec) { return flag(codec, &NRTFourCCItem::encodesSuperLuma); }

// Reports the depth of the first row, and is empty rather than 0 for a code without one.
std::optional<int64_t> NRTFourCCItems::bitDepth(NRTCodecFourCC codec) {
    const NRTFourCCItem* row = firstRow(codec);
    if (!row) return std::nullopt;
    return row->bitDepth;
}

std::optional<NRTChromaSubsampling> NRTFourCCItems::chromaSubsampling(NRTCodecFourCC codec) {
    const NRTFourCCItem* row = firstRow(codec);
    if (!row) return std::nullopt;
    return row->chromaSubsampling;
}

NRTVideoFrameRate NRTFourCCItems::videoFrameRate(NRTCodecFourCC codec) {
    // Here both the unknown code and a code without a row give R::unknown, while R::any means the
    // first row is not tied to a rate.
    if (codec == C::unknown) return R::unknown;
    const NRTFourCCItem* row = firstRow(codec);
    return row ? row->videoFrameRate : R::unknown;
}

NRTColorCodingRange NRTFourCCItems::defaultCodingRange(NRTCodecFourCC codec) {
    // These two codes must be tested before the row's flags, which would give the opposite ranges:
    // the first is marked RGB and would become full, the second Y'CbCr and would become video.
    if (codec == C::uncompressedRGB10bit) return NRTColorCodingRange::video();
    if (codec == C::uncompressedAYCbCrFloat4444) return NRTColorCodingRange::full();
    const NRTFourCCItem* row = firstRow(codec);
    if (!row) return NRTColorCodingRange::unknown();
    if (row->isRGB) return NRTColorCodingRange::full();
    if (row->isYCbCr) return NRTColorCodingRange::video();
    // Reached by rows with neither flag, which includes ProRes, H.264 and DNxHD.
    return NRTColorCodingRange::unknown();
}

std::optional<NRTBitRate> NRTFourCCItems::bitRate(NRTCodecFourCC codec, NRTFrameFormat frameFormat,
                                                  NRTVideoFrameRate videoFrameRate, int64_t bitDepth, bool is444) {
    const NRTFourCCItem* row = firstRowWhere([&](const NRTFourCCItem& item) {
        // All five keys must be equal, and R::any or F::any match only rows that hold those very
        // members. The 145 code at 1920x1080, 25p, 8 bits and not 4:4:4 finds the row made from
        // 120; asking for 10 bits finds nothing. A 4:4:4:4 row counts as not 4:4:4.
        return item.codecFourCC == codec && item.frameFormat == frameFormat && item.videoFrameRate == videoFrameRate &&
               item.bitDepth == bitDepth && (item.chromaSubsampling == CS::cs_4_4_4) == is444;
    });
    if (!row) return std::nullopt;
    // A row without a known rate gives NRTBitRate::unknown, which differs from the empty result
    // for no row.
    return row->bitRate;
}

std::optional<NRTFourCCItem> NRTFourCCItems::codecFourCCItem(NRTCodecFamily family, NRTFrameFormat frameFormat,
                                                             NRTVideoFrameRate videoFrameRate, bool allowResize) {
    const F f = frameFormat;
    const R r = videoFrameRate;
    // Each call restarts at the front of the catalogue, so the steps below run from strict to
    // loose and a better match late in the family beats a weaker one that stands earlier.
    const auto inFamily = [family](auto predicate) {
        return firstRowWhere([&](const NRTFourCCItem& item) { return item.codecFamily == family && predicate(item); });
    };
    // Wildcards count on both sides: true when the caller accepts any rate or when the row is not
    // tied to one.
    const auto anyRate = [r](const NRTFourCCItem& item) { return r == R::any || item.videoFrameRate == R::any; };
    // Copies the row, so the caller's result does not depend on the shared vector.
    const auto found = [](const NRTFourCCItem* row) { return row ? std::optional<NRTFourCCItem>(*row) : std::nullopt; };

    // Plain equality, in which any is just another value: a request for R::any finds a row that
    // itself holds R::any.
    if (const auto* row = inFamily([&](const NRTFourCCItem& item) { return item.videoFrameRate == r && item.frameFormat == f; }))
        return *row;
    // Accepts a raster only if one side leaves it open, so this step never changes a size the
    // caller named. DV at any rate and any raster stops here on the 720x480 4:3 row at 30p.
    if (const auto* row = inFamily(
            [&](const NRTFourCCItem& item) { return anyRate(item) && (f == F::any || item.frameFormat == F::any); }))
        return *row;
    // From here on the row may have a different frame format from the one requested, which the
    // caller has to permit.
    if (!allowResize) return std::nullopt;
    // Holds the rate and relaxes the raster to its size class: dvcProHD for 1920x1080 at 60i gives
    // dvcProHD1080i60 with 1280x1080.
    if (const auto* row = inFamily(
            [&](const NRTFourCCItem& item) { return item.videoFrameRate == r && sameSize(item.frameFormat, f); }))
        return *row;
    if (const auto* row = inFamily([&](const NRTFourCCItem& item) { return anyRate(item) && sameSize(item.frameFormat, f); }))
        return *row;
    // The size is given up before the rate: dv50 asked for 1920x1080 at 60i yields the 720x480 row
    // at 60i.
    if (const auto* row = inFamily([&](const NRTFourCCItem& item) { return item.videoFrameRate == r; })) return *row;
    // With no rate to respect, the first row of the family will do; a family without rows still
    // gives an empty result.
    if (r == R::any) return found(inFamily([](const NRTFourCCItem&) { return true; }));
    // The last resort keeps only the family, and requires a row open in rate so that a codec tied
    // to a different rate is not returned.
    return found(inFamily([](const NRTFourCCItem& item) { return item.videoFrameRate == R::any; }));
}

std::optional<NRTFrameFormat> NRTFourCCItems::frameFormat(NRTCodecFourCC codec, NRTFrameFormat closestToSourceFrameFormat) {
    const F source = closestToSourceFrameFormat;
    if (codec == C::unknown) return F::unknown;
    // Restricts each test to rows of this codec, while the order of the tests below sets the
    // preference.
    const auto ofCodec = [codec](auto predicate) {
        return firstRowWhere([&](const NRTFourCCItem& item) { return item.codecFourCC == codec && predicate(item); });
    };
    if (ofCodec([source](const NRTFourCCItem& item) { return item.frameFormat == source; })) return source;
    // A codec with a square-pixel row takes the source raster as it is, so ProRes returns whatever
    // format was passed in. This comes before the size test, which would otherwise replace the
    // source with another raster of the same class.
    if (ofCodec([](const NRTFourCCItem& item) { return item.frameFormat == F::arbitrarySquarePixel; })) return source;
    // Picks the codec's own raster of the same class: dvcProHD1080i60 with a 1920x1080 source
    // gives 1280x1080.
    if (const NRTFourCCItem* row = ofCodec([source](const NRTFourCCItem& item) { return sameSize(item.frameFormat, source); }))
        return row->frameFormat;
    // No raster of that size exists for the codec, so its first row decides. This can be F::any,
    // as for h265.
    if (const NRTFourCCItem* row = firstRow(codec)) return row->frameFormat;
    return std::nullopt;
}

NRTVideoFrameRate NRTFourCCItems::videoFrameRate(int64_t timescale, int64_t frameDuration, bool isInterlaced) {
    enum class Scan { interlaced, progressive, either };
    struct Pair {
        int64_t timescale, duration;
        Scan scan;
        R rate;
    };
    // Timings the arithmetic below would miss or name differently. Pairs are compared as written,
    // not reduced. 2398/100 is 23.98, which is 0.004 from 23.976 and outside the tolerance used
    // later; 120000/1001 is about 119.88, for which there is no approximate test. 30000/1001 is
    // listed for interlaced only, as 60i; progressive falls through and becomes 29.97.
    static constexpr Pair exactPairs[] = {
        {25, 1, Scan::interlaced, R::fps50i},          {2500, 100, Scan::interlaced, R::fps50i},
        {25000, 1000, Scan::interlaced, R::fps50i},    {30, 1, Scan::interlaced, R::fps30p},
        {3000, 100, Scan::interlaced, R::fps30p},      {30000, 1000, Scan::interlaced, R::fps30p},
        {50, 1, Scan::interlaced, R::fps50p},          {5000, 100, Scan::interlaced, R::fps50p},
        {50000, 1000, Scan::interlaced, R::fps50p},    {90000, 1800, Scan::interlaced, R::fps50p},
        {180000, 3600, Scan::interlaced, R::fps50p},   {60, 1, Scan::interlaced, R::fps60p},
        {6000, 100, Scan::interlaced, R::fps60p},      {60000, 1000, Scan::interlaced, R::fps60p},
        {30000, 1001, Scan::interlaced, R::fps60i},    {2997, 1000, Scan::progressive, R::fps29_97},
        {2997, 1000, Scan::interlaced, R::fps60i},     {2398, 100, Scan::either, R::fps23_976},
        {120000, 1001, Scan::either, R::fps120p},      {360000, 3003, Scan::either, R::fps120p},
        {720000, 15015, Scan::either, R::fps48p},      {180000, 15015, Scan::either, R::fps12p},
        {180000, 12012, Scan::either, R::fps15p},
    };
    const Scan scan = isInterlaced ? Scan::interlaced : Scan::progressive;
    for (const Pair& p : exactPairs)
        if (p.timescale == timescale && p.duration == frameDuration && (p.scan == Scan::either || p.scan == scan))
            return p.rate;

    // Must precede the remainder below, since a zero duration would divide by zero. It also turns
    // away negative durations.
    if (frameDuration < 1) return R::unknown;
    // Whole rates are decided in integers, so they need no tolerance: 48000/2000 divides evenly to
    // 24. A timescale of 0 also divides evenly, gives 0 and ends as unknown.
    if (timescale % frameDuration == 0) {
        switch (timescale / frameDuration) {
            case 24: return R::fps24p;
            case 25: return R::fps25p;
            case 30: return isInterlaced ? R::fps29_97 : R::fps30p;
            case 50: return isInterlaced ? R::fps50i : R::fps50p;
            case 60: return isInterlaced ? R::fps60i : R::fps60p;
            case 100: return R::fps100p;
            case 120: return R::fps120p;
            case 240: return R::fps240p;
            default: return R::unknown;
        }
    }
    // Only fractional rates get here. 24000/1001 is about 23.97602, 30000/1001 about 29.97003 and
    // 60000/1001 about 59.94006, all well within 0.001 of the values tested.
    const float q = static_cast<float>(timescale) / static_cast<float>(frameDuration);
    if (near(q, 29.97f, 0.001f)) return R::fps29_97;
    if (near(q, 59.94f, 0.001f)) return R::fps59_94;
    if (near(q, 23.976f, 0.001f)) return R::fps23_976;
    return R::unknown;
}

NRTFrameFormat NRTFourCCItems::frameFormat(int64_t width, int64_t height, int64_t displayWidth, int64_t displayHeight) {
    struct Raster {
        int64_t width, height;
        F format;
    };
    static constexpr Raster fourByThree[] = {
        {640, 480, F::format640x480_4x3}, {640, 486, F::format640x486_4x3}, {720, 480, F::format720x480_4x3},
        {720, 486, F::format720x486_4x3}, {720, 576, F::format720x576_4x3},
    };
    // The 720-wide sizes appear in both this table and the 4:3 one, so pixel size alone cannot
    // name the format; the display aspect chooses the table first. 720x480 shown at 853x480 is
    // about 1.777 and gives the 16:9 anamorphic format, while shown at 720x480 it gives 4:3.
    static constexpr Raster sixteenByNine[] = {
        {720, 480, F::format720x480_16x9a},    {720, 486, F::format720x486_16x9a},
        {720, 576, F::format720x576_16x9a},    {960, 720, F::format960x720_16x9a},
        {1280, 720, F::format1280x720_16x9},   {1280, 1080, F::format1280x1080_16x9a},
        {1440, 1080, F::format1440x1080_16x9a}, {1920, 1080, F::format1920x1080_16x9},
        {3840, 2160, F::format3840x2160_16x9}, {4096, 2160, F::format4096x2160_16x9},
    };
    // For display aspects that are neither 4:3 nor 16:9. 2048x1080 and 4096x2160 shown at their
    // own size are about 1.896, which is more than 0.01 from 16:9.
    static constexpr Raster other[] = {
        {2048, 1080, F::format2048x1080_16x9},
        {2048, 1556, F::format2048x1556_16x9},
        {3840, 2160, F::format3840x2160_16x9},
        {4096, 2160, F::format4096x2160_16x9},
    };
    // Matches the stored pixel size exactly, not the display size; the fallback differs by table
    // so that an unlisted size still keeps its aspect where one was recognised.
    const auto lookup = [&](std::span<const Raster> rasters, F otherwise) {
        for (const Raster& r : rasters)
            if (r.width == width && r.height == height) return r.format;
        return otherwise;
    };
    // A display height of 0 gives infinity or NaN in floating point rather than a trap. Every
    // comparison below is then false, and the size is looked up in the last table.
    const float aspect = static_cast<float>(displayWidth) / static_cast<float>(displayHeight);
    // 1.5 and 1.25 are the plain ratios of 720x480 and 720x576, accepted as 4:3 because such
    // sources may give their pixel size as display size. A size outside the table, such as
    // 1024x768, becomes arbitrary4x3Display.
    if (near(aspect, 1.5f, 0.01f) || near(aspect, 1.25f, 0.01f) || near(aspect, 4.0f / 3.0f, 0.01f))
        return lookup(fourByThree, F::arbitrary4x3Display);
    // 1440x1080 shown at 1920x1080 has the aspect 1.778 and is found by its stored size; 1600x900
    // has the same aspect but no entry, so it becomes arbitrary16x9Display.
    if (near(aspect, 16.0f / 9.0f, 0.01f)) return lookup(sixteenByNine, F::arbitrary16x9Display);
    return lookup(other, F::unknown);
}

}  // namespace nerith
