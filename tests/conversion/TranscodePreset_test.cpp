/*
 * Tests the route from YAML text to a transcode preset, and the separate keyed JSON encoding and
 * decoding of the same type. File tests write text into a temporary tree, load it and inspect both
 * the result and the captured log. The two routes differ in strictness: loading a file drops or
 * replaces unusable optional values and returns no preset when a required one is unusable, while
 * JSON decoding throws an error naming the key. Scalar typing and UUID parsing are tested on their
 * own first, since the preset results depend on them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "NerithKit/conversion/TranscodePreset.h"
#include "NerithKit/conversion/YAMLScalar.h"
#include "support/TempTree.h"

using namespace nerith;

namespace {

// Holds just the three required keys. It ends with a newline, so a test can append another
// top-level key directly.
constexpr const char* kMinimal = "name: Proxy\ncodec: h264\nformat: mov\n";

// Reads the text as a preset file; stderr (the module logger's stream) is captured into `log`.
std::optional<TranscodePreset> presetOf(std::string_view text, std::string* log = nullptr) {
    // The tree lives until this function returns, so the file exists for the whole load. Nothing
    // may use its path afterwards.
    testsupport::TempTree tree;
    const auto path = tree.writeFile("preset.yaml", text);
    testing::internal::CaptureStderr();
    std::optional<TranscodePreset> preset = TranscodePreset::withContentsOf(FileURL::fromAbsolutePath(path));
    // Ends the capture begun above. GoogleTest allows one stderr capture at a time, so callers
    // must not have their own running when they call this function.
    const std::string captured = testing::internal::GetCapturedStderr();
    // Replaces the previous content, so a log string reused in a loop holds the output of the
    // latest load only.
    if (log) *log = captured;
    return preset;
}

// A fixed identifier makes the encoded text predictable. The optional fields stay empty, including
// fastStart, which a load from a file would set to false.
TranscodePreset minimalPreset() {
    return TranscodePreset{.name = "Proxy",
                           .shortName = std::nullopt,
                           .uuid = *UUID::fromString("6ba7b810-9dad-11d1-80b4-00c04fd430c8"),
                           .codec = OutputCodec::h265,
                           .format = OutputFormat::mp4,
                           .scaledSize = std::nullopt,
                           .targetBitrate = std::nullopt,
                           .fastStart = std::nullopt};
}

}  // namespace

TEST(YAMLScalar, CoreSchemaTyping) {
    using V = YAMLScalarValue;
    struct Case {
        const char* text;
        bool plain;
        V expected;
    };
    // Integers must fit in 64 bits: -9223372036854775808 is the lowest and fits, while
    // 9223372036854775808 is one above the highest and becomes a double. Prefixed forms convert by
    // base, so 0o17 is 8 + 7 = 15 and 0x1F is 16 + 15 = 31. A hexadecimal value that is too large
    // stays a string instead of turning into a double. Quoting (plain = false) keeps any text here
    // a string.
    const Case cases[] = {
        {"1920", true, int64_t{1920}},
        {"-7", true, int64_t{-7}},
        {"+12", true, int64_t{12}},
        {"0o17", true, int64_t{15}},
        {"0x1F", true, int64_t{31}},
        {"-9223372036854775808", true, std::numeric_limits<int64_t>::min()},
        {"9223372036854775808", true, 9223372036854775808.0},  // too large for an integer
        {"1920.0", true, 1920.0},
        {"1280.9", true, 1280.9},
        {"8e6", true, 8e6},
        {".5", true, 0.5},
        {"1.", true, 1.0},
        {"-2.5E-1", true, -0.25},
        {"1e999", true, std::numeric_limits<double>::infinity()},
        {"-.inf", true, -std::numeric_limits<double>::infinity()},
        {"true", true, true},
        {"FALSE", true, false},
        {"yes", true, std::string("yes")},  // not a boolean in the core schema
        {"~", true, nullptr},
        {"Null", true, nullptr},
        {"", true, nullptr},
        {"1920", false, std::string("1920")},
        {"true", false, std::string("true")},
        {"0x", true, std::string("0x")},
        {"0xFFFFFFFFFFFFFFFFF", true, std::string("0xFFFFFFFFFFFFFFFFF")},
        {"1e", true, std::string("1e")},
        {"1_000", true, std::string("1_000")},
        {"h264", true, std::string("h264")},
        {"12 monkeys", true, std::string("12 monkeys")},
    };
    // Variant equality compares the held type as well as the value, so int64_t 1920 would not
    // match the double 1920.0.
    for (const Case& c : cases)
        EXPECT_EQ(typedYAMLScalar(c.text, c.plain), c.expected) << c.text << (c.plain ? " plain" : " quoted");
    // NaN is unequal to itself, so it can't go in the table and needs its own check.
    EXPECT_TRUE(std::isnan(std::get<double>(typedYAMLScalar(".NaN", true))));
}

TEST(UUID, TextFormsAndRandomVersion4) {
    // The last group is upper case and the rest lower: parsing ignores case, and output is upper
    // case throughout.
    const auto uuid = UUID::fromString("6ba7b810-9dad-11d1-80b4-00C04FD430C8");
    ASSERT_TRUE(uuid);
    EXPECT_EQ(uuid->uuidString(), "6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
    // Rejected are text without hyphens, a missing digit, a non-hexadecimal letter, a wrong
    // separator and braces. The parser takes one layout only.
    for (const char* bad : {"", "6ba7b8109dad11d180b400c04fd430c8", "6ba7b810-9dad-11d1-80b4-00c04fd430c",
                            "6ba7b810-9dad-11d1-80b4-00c04fd430cg", "6ba7b810-9dad-11d1-80b4_00c04fd430c8",
                            "{6ba7b810-9dad-11d1-80b4-00c04fd430c}"})
        EXPECT_FALSE(UUID::fromString(bad)) << bad;

    const UUID a = UUID::random(), b = UUID::random();
    EXPECT_NE(a, b);
    // The upper four bits of byte 6 hold the version, 4 for random identifiers. The upper two bits
    // of byte 8 must be binary 10, so that byte lies between 0x80 and 0xBF and shifting it right
    // by 6 gives 2.
    EXPECT_EQ(a.bytes()[6] >> 4, 4);
    EXPECT_EQ(a.bytes()[8] >> 6, 2);
    EXPECT_EQ(UUID::fromString(a.uuidString()), a);
}

TEST(TranscodePreset, CodecAndFormatValues) {
    EXPECT_EQ(NRTCodec(OutputCodec::h264), NRTCodecFourCC::avc1);
    EXPECT_EQ(rawValue(NRTCodec(OutputCodec::h265)), fourCharCode("hvc1"));
    EXPECT_EQ(fileExtension(OutputFormat::mov), "mov");
    EXPECT_EQ(fileExtension(OutputFormat::mp4), "mp4");
    EXPECT_EQ((PresetSize{1280, 720}.asNSSize().width), 1280.0);
}

// The same text is loaded twice because a file without a uuid key gets a new identifier on each
// load, which a single load couldn't show.
TEST(TranscodePreset, MinimalFileGivesDefaultsAndFreshIdentifiers) {
    const auto first = presetOf(kMinimal);
    const auto second = presetOf(kMinimal);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->name, "Proxy");
    EXPECT_EQ(first->codec, OutputCodec::h264);
    EXPECT_EQ(first->format, OutputFormat::mov);
    EXPECT_EQ(first->shortName, std::nullopt);
    EXPECT_EQ(first->scaledSize, std::nullopt);
    EXPECT_EQ(first->targetBitrate, std::nullopt);
    // A file that leaves the key out gives an explicit false, not an empty optional.
    EXPECT_EQ(first->fastStart, std::optional<bool>(false));
    EXPECT_NE(first->uuid, second->uuid);
}

TEST(TranscodePreset, FullFile) {
    // The leading entry has a sequence as its key, and the last has a key the preset doesn't know.
    // Both must be skipped without affecting the keys around them.
    const auto preset = presetOf(
        "# a comment\n? [complex, key]\n: value\n"
        "name: \"Web 720\"\nshortName: web\nuuid: 6ba7b810-9dad-11d1-80b4-00c04fd430c8\n"
        "codec: h265\nformat: mp4\nscaledSize:\n  width: 1280\n  height: 720\n"
        "targetBitrate: 8000000\nfastStart: true\nunknownKey: [1, 2]\n");
    ASSERT_TRUE(preset);
    EXPECT_EQ(preset->name, "Web 720");
    EXPECT_EQ(preset->shortName, "web");
    EXPECT_EQ(preset->uuid.uuidString(), "6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
    EXPECT_EQ(preset->codec, OutputCodec::h265);
    EXPECT_EQ(preset->format, OutputFormat::mp4);
    EXPECT_EQ(preset->scaledSize, (PresetSize{1280, 720}));
    EXPECT_EQ(preset->targetBitrate, 8000000);
    EXPECT_EQ(preset->fastStart, true);
}

TEST(TranscodePreset, RequiredKeysGiveNoPresetSilently) {
    const char* files[] = {
        "codec: h264\nformat: mov\n",                 // no name
        "name: 42\ncodec: h264\nformat: mov\n",       // name not a string
        "name: x\ncodec: H264\nformat: mov\n",        // codec texts are exact
        "name: x\ncodec: avc1\nformat: mov\n",
        "name: x\ncodec: [h264]\nformat: mov\n",
        "name: &n {a: b}\ncodec: *n\nformat: mov\n",  // aliases are followed
        "name: x\ncodec: h264\nformat: MP4\n",
        "name: x\ncodec: h264\n",
        "Name: x\ncodec: h264\nformat: mov\n",        // keys are case-sensitive
        "- name: x\n- codec: h264\n",                 // top level not a mapping
        "just text\n",
        "",
    };
    for (const char* file : files) {
        std::string log;
        EXPECT_EQ(presetOf(file, &log), std::nullopt) << file;
        // These files are readable YAML or empty, so they yield no preset and no message. Logging
        // is tested separately for files that can't be read or parsed.
        EXPECT_EQ(log, "") << file;
    }
}

TEST(TranscodePreset, OptionalKeysTakeOnlyTheirType) {
    struct Case {
        const char* extra;
        std::optional<PresetSize> scaledSize;
        std::optional<int64_t> targetBitrate;
        bool fastStart;
    };
    // Fractional sizes are cut towards zero, so 1280.9 gives 1280. A side that is quoted, missing,
    // NaN or too large, such as 1e30, becomes 0 while the size itself stays present; a scaledSize
    // that isn't a mapping is dropped altogether. targetBitrate accepts only integer scalars, so
    // 8e6 is refused although it equals 8000000.
    const Case cases[] = {
        {"scaledSize: {width: 1280.9, height: 720}", PresetSize{1280, 720}, std::nullopt, false},
        {"scaledSize: {width: \"1280\", height: 720}", PresetSize{0, 720}, std::nullopt, false},
        {"scaledSize: {}", PresetSize{0, 0}, std::nullopt, false},
        {"scaledSize: {width: 1e30, height: .nan}", PresetSize{0, 0}, std::nullopt, false},
        {"scaledSize: 1280x720", std::nullopt, std::nullopt, false},
        {"targetBitrate: 8e6", std::nullopt, std::nullopt, false},
        {"targetBitrate: 8000000.0", std::nullopt, std::nullopt, false},
        {"targetBitrate: \"8000000\"", std::nullopt, std::nullopt, false},
        {"fastStart: \"true\"", std::nullopt, std::nullopt, false},
        {"fastStart: yes", std::nullopt, std::nullopt, false},
        {"fastStart: True", std::nullopt, std::nullopt, true},
    };
    for (const Case& c : cases) {
        const auto preset = presetOf(std::string(kMinimal) + c.extra + "\n");
        // Must be ASSERT and not EXPECT: it leaves the test before the lines below dereference an
        // empty optional.
        ASSERT_TRUE(preset) << c.extra;
        EXPECT_EQ(preset->scaledSize, c.scaledSize) << c.extra;
        EXPECT_EQ(preset->targetBitrate, c.targetBitrate) << c.extra;
        // The expected value is a plain bool because a wrongly typed fastStart falls back to false
        // instead of staying empty.
        EXPECT_EQ(preset->fastStart, c.fastStart) << c.extra;
    }

    // A short name or identifier of another type is left out; a malformed identifier text
    // gives a new random identifier.
    const auto a = presetOf(std::string(kMinimal) + "shortName: 12\nuuid: not-a-uuid\n");
    const auto b = presetOf(std::string(kMinimal) + "shortName: 12\nuuid: not-a-uuid\n");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->shortName, std::nullopt);
    // Two loads of the same malformed identifier differ, which shows that the replacement is
    // random and not derived from the text.
    EXPECT_NE(a->uuid, b->uuid);
}

TEST(TranscodePreset, TextEncodings) {
    const std::string utf8 = "name: \xC3\xA9t\xC3\xA9\ncodec: h264\nformat: mov\n";
    const auto plain = presetOf(utf8);
    const auto withBOM = presetOf("\xEF\xBB\xBF" + utf8);
    // The byte order mark FF FE announces little-endian UTF-16, so each unit below is written low
    // byte first: U+00E9 becomes E9 00.
    std::string utf16 = "\xFF\xFE";
    for (char16_t c : std::u16string(u"name: \u00E9t\u00E9\ncodec: h264\nformat: mov\n")) {
        utf16.push_back(static_cast<char>(c & 0xFF));
        utf16.push_back(static_cast<char>(c >> 8));
    }
    const auto wide = presetOf(utf16);
    // All three encodings must give the same UTF-8 name, with each U+00E9 stored as C3 A9 and no
    // byte order mark left in it.
    for (const auto& preset : {plain, withBOM, wide}) {
        ASSERT_TRUE(preset);
        EXPECT_EQ(preset->name, "\xC3\xA9t\xC3\xA9");
    }
}

// Bytes that are not UTF-8 read as U+FFFD, so that the preset can be encoded again.
TEST(TranscodePreset, IllFormedUTF8IsRepaired) {
    // E9 and C3 each start a multi-byte sequence, but a newline follows instead of a continuation
    // byte. Only the lone byte is replaced, by EF BF BD; the newline survives, so the next key is
    // still found.
    const auto preset = presetOf("name: caf\xE9\nshortName: \xC3\ncodec: h264\nformat: mov\n");
    ASSERT_TRUE(preset);
    EXPECT_EQ(preset->name, "caf\xEF\xBF\xBD");
    EXPECT_EQ(preset->shortName, "\xEF\xBF\xBD");
    nlohmann::ordered_json json;
    preset->encode(json);
    // dump() throws on invalid UTF-8 by default, so this round trip would fail if the raw bytes
    // had been kept.
    EXPECT_EQ(TranscodePreset::decode(nlohmann::ordered_json::parse(json.dump())), *preset);
}

TEST(TranscodePreset, UnreadableOrMalformedFileLogsTheURL) {
    testsupport::TempTree tree;
    // Nothing creates this path, so opening it fails. The space in the directory name shows that
    // the logged URL is percent-encoded.
    const FileURL missing = FileURL::fromAbsolutePath(tree.path("missing dir/none.yaml"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(TranscodePreset::withContentsOf(missing), std::nullopt);
    // This capture has to end before the loop below, because presetOf starts its own.
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(" error "), std::string::npos) << log;
    EXPECT_NE(log.find("Can't parse " + missing.absoluteString() + ": No such file or directory"), std::string::npos)
        << log;
    EXPECT_NE(missing.absoluteString().find("missing%20dir"), std::string::npos);

    // An unclosed sequence, an unclosed mapping and a tab used as indentation all fail in the
    // parser, so the message carries a line position. The temporary directory varies, hence the
    // checks on fragments of the message.
    for (const char* text : {"name: [unclosed\n", "{ name: x\n", "name: x\n\tcodec: h264\n"}) {
        const auto preset = presetOf(text, &log);
        EXPECT_EQ(preset, std::nullopt) << text;
        EXPECT_NE(log.find("Can't parse file://"), std::string::npos) << log;
        EXPECT_NE(log.find("preset.yaml: error at line "), std::string::npos) << log;
    }
}

TEST(TranscodePreset, KeyedEncodingWritesKeysInOrder) {
    nlohmann::ordered_json json;
    minimalPreset().encode(json);
    // Empty optionals are left out entirely, not written as null.
    EXPECT_EQ(json.dump(), R"({"name":"Proxy","uuid":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8","codec":"h265","format":"mp4"})");
    EXPECT_EQ(TranscodePreset::decode(json), minimalPreset());

    TranscodePreset full = minimalPreset();
    full.shortName = "p";
    full.scaledSize = PresetSize{1280, 720};
    full.targetBitrate = 8000000;
    full.fastStart = false;
    // json still holds the keys from the first encoding. Since ordered_json keeps insertion order,
    // shortName could not come out before uuid if encode merely added to the old object.
    full.encode(json);
    EXPECT_EQ(json.dump(),
              R"({"name":"Proxy","shortName":"p","uuid":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8","codec":"h265",)"
              R"("format":"mp4","scaledSize":{"width":1280,"height":720},"targetBitrate":8000000,"fastStart":false})");
    EXPECT_EQ(TranscodePreset::decode(json), full);
}

TEST(TranscodePreset, KeyedDecodingErrors) {
    // Has no braces, so each case can append one more key before closing the object.
    const std::string base = R"("name":"P","uuid":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","codec":"h264","format":"mov")";
    struct Case {
        std::string json;
        const char* message;
    };
    // Messages name nested keys by a dotted path such as scaledSize.height. Decoding doesn't
    // round: 1280.5 is an error here, though a YAML file would give 1280. 18446744073709551615 is
    // the largest unsigned 64-bit value, a valid JSON number but beyond int64_t.
    const Case cases[] = {
        {R"({"uuid":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","codec":"h264","format":"mov"})", "missing key \"name\""},
        {R"({"name":"P","codec":"h264","format":"mov"})", "missing key \"uuid\""},
        {R"({"name":"P","uuid":"x","codec":"h264","format":"mov"})", "key \"uuid\": not a UUID: \"x\""},
        {R"({"name":1,"uuid":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","codec":"h264","format":"mov"})",
         "key \"name\": expected a string"},
        {R"({"name":"P","uuid":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","codec":"H264","format":"mov"})",
         "key \"codec\": unknown value \"H264\""},
        {R"({"name":"P","uuid":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","codec":"h264","format":"avi"})",
         "key \"format\": unknown value \"avi\""},
        {"{" + base + R"(,"scaledSize":{"width":1280}})", "missing key \"scaledSize.height\""},
        {"{" + base + R"(,"scaledSize":{"width":1280.5,"height":720}})", "key \"scaledSize.width\": expected an integer"},
        {"{" + base + R"(,"targetBitrate":18446744073709551615})", "key \"targetBitrate\": expected a 64-bit integer"},
        {"{" + base + R"(,"fastStart":1})", "key \"fastStart\": expected a boolean"},
        {"[]", "expected an object"},
    };
    for (const Case& c : cases) {
        try {
            TranscodePreset::decode(nlohmann::ordered_json::parse(c.json));
            // Reached only if decoding didn't throw; without it, a case that is wrongly accepted
            // would pass unnoticed.
            ADD_FAILURE() << "decoded: " << c.json;
        } catch (const PresetDecodingError& error) {
            EXPECT_STREQ(error.what(), c.message) << c.json;
        }
    }
    // Optional keys holding null count as absent.
    const auto decoded = TranscodePreset::decode(
        nlohmann::ordered_json::parse("{" + base + R"(,"shortName":null,"scaledSize":null,"fastStart":null})"));
    EXPECT_EQ(decoded.shortName, std::nullopt);
    EXPECT_EQ(decoded.scaledSize, std::nullopt);
    // Decoding keeps an absent fastStart empty, whereas loading from a file turns it into false.
    EXPECT_EQ(decoded.fastStart, std::nullopt);
}
