/*
 * Pins the texts shown to users for a clip's picture shape and its format. Both tests run tables
 * of inputs against exact labels, so a change of wording or of number formatting fails here. The
 * timeline is checked apart from its table because its label depends on its members.
 */
#include <gtest/gtest.h>

#include "Server/JSONMetadataCoderWrapper.h"

using kvox::JSONMetadataCoderWrapper;
using nerith::FileURL;

TEST(JSONMetadataCoderWrapper, AspectLabels) {
    struct Case { double width, height; const char* label; };
    // Known shapes get a name, and the rest are width divided by height, printed in full with
    // ":1". 2560 by 1080 reduces to 64:27 and so has a name, while 3000 by 1500 gives 2.0 and
    // keeps its ".0".
    const Case cases[] = {
        {1920, 1080, "16:9"}, {1440, 1080, "4:3"}, {1080, 1920, "9:16"}, {1000, 1000, "1:1"},
        {2560, 1080, "64:27 (21:9 consumer)"}, {4096, 2160, "1.8962962962962964:1"},
        {2048, 858, "2.386946386946387:1"}, {3000, 1500, "2.0:1"}, {1998, 1080, "1.85:1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JSONMetadataCoderWrapper::humanReadableAspectRatio({c.width, c.height}), c.label) << c.width;
    }
}

TEST(JSONMetadataCoderWrapper, FormatLabels) {
    auto url = [](const char* path) { return FileURL::fromAbsolutePath(path); };
    auto timeline = qkvk::QKVKTimelineClipItem::make();
    // An empty timeline falls back to MOV; once it has a member, the label is the member's.
    EXPECT_EQ(JSONMetadataCoderWrapper::formatString(*timeline), "MOV");
    timeline->addSourceClipToTimeline(qkvk::QKVKMTSClipItem::clipItemWithURL(url("/c/1.MTS")));
    EXPECT_EQ(JSONMetadataCoderWrapper::formatString(*timeline), "MTS");

    struct Case { std::shared_ptr<qkvk::QKVKClipItem> clip; const char* label; };
    // The class decides before the extension does: a.mts in a plain clip item is MOV, though the
    // MTS class gives MTS. Plain items do look at the extension for MPEG-4, in either case of
    // letters.
    const Case cases[] = {
        {qkvk::QKVKMXFClipItem::clipItemWithURL(url("/c/a.mxf")), "MXF"},
        {qkvk::QKVKPhantomCineClipItem::clipItemWithURL(url("/c/a.cine")), "PhantomCine"},
        {qkvk::QKVKR3DClipItem::clipItemWithURL(url("/c/a.R3D")), "REDCODE"},
        {qkvk::QKVKBRAWClipItem::clipItemWithURL(url("/c/a.braw")), "BRAW"},
        {qkvk::QKVKArriRAWClipItem::clipItemWithURL(url("/c/a.ari")), "ARRIRAW"},
        {qkvk::QKVKCRAWClipItem::clipItemWithURL(url("/c/a.crm")), "CanonRAW"},
        {qkvk::QKVKM2TClipItem::clipItemWithURL(url("/c/a.m2t")), "M2T"},
        {qkvk::QKVKMuxedClipItem::clipItemWithURL(url("/c/a.mov")), "Muxed movie"},
        {qkvk::QKVKDVClipItem::clipItemWithURL(url("/c/a.dv")), "DV"},
        {qkvk::QKVKAudioClipItem::clipItemWithURL(url("/c/a.WAV")), "Audio (WAV)"},
        {qkvk::QKVKClipItem::clipItemWithURL(url("/c/a.MPEG4")), "MPEG-4"},
        {qkvk::QKVKClipItem::clipItemWithURL(url("/c/a.m4v")), "MPEG-4"},
        {qkvk::QKVKClipItem::clipItemWithURL(url("/c/a.mts")), "MOV"},
    };
    for (const Case& c : cases) EXPECT_EQ(JSONMetadataCoderWrapper::formatString(*c.clip), c.label);
}
