/*
 * Checks the containers that hold media memory and lend it to callbacks: one contiguous buffer,
 * four separate planes, a raw block with an optional release, and a placeholder without memory.
 * Tests build a container from a media description, open it through a locked access and compare
 * the pointers, spans and lengths that the callback receives. For video, the description is
 * measured against the memory at access time, so editing it later can turn a working sample into a
 * refusing one. Refusals arrive as NRTSampleErrors, and the table tests also require that the
 * callback did not run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
#include <span>
#include <vector>

#include "NerithKit/core/NRTSample.h"
#include "support/ImageStorages.h"
#include "support/SampleErrors.h"

using namespace nerith;
using testsupport::expectSampleError;
using testsupport::videoDescription;

namespace {

using Lengths = std::array<int64_t, 4>;


// Serves the tests in which the size of the memory is independent of the description: a 3-byte
// buffer opens with it although a frame takes 4 bytes. The channelIndex of 2 is there to be read
// back, as proof that the container carried the description along.
const NRTAudioMediaDescription kAudio{.timing = NRTMediaTimingDescription::zero(),
                                      .AudioChannelLayout = 0,
                                      .mSampleRate = 48000,
                                      .mFormatID = fourCharCode("lpcm"),
                                      .mFormatFlags = 0x29,
                                      .mBytesPerPacket = 4,
                                      .mFramesPerPacket = 1,
                                      .mBytesPerFrame = 4,
                                      .mChannelsPerFrame = 1,
                                      .mBitsPerChannel = 32,
                                      .channelIndex = 2};

// The plane lengths a planar access lends, and whether every lent byte is zero.
template <typename Sample>
Lengths planarLengths(Sample& sample, bool* allZero = nullptr) {
    // Whatever the callback returns becomes the result of the access, so the lengths leave as a
    // plain array while the plane pointers are used only inside the callback.
    return sample.lockedAccessPlanarReadOnly([&](const uint8_t* p0, const uint8_t* p1, const uint8_t* p2,
                                                 const uint8_t* p3, int64_t l0, int64_t l1, int64_t l2, int64_t l3) {
        const uint8_t* planes[] = {p0, p1, p2, p3};
        const Lengths lengths{l0, l1, l2, l3};
        if (allZero) {
            *allZero = true;
            for (size_t i = 0; i < 4; ++i) {
                // Null pointer and zero length must go together in both directions: a null plane
                // with a length fails, and so does a pointer with length 0. This runs only when
                // the caller passes allZero.
                EXPECT_EQ(planes[i] == nullptr, lengths[i] == 0) << i;
                // The results are combined across planes, so a single nonzero byte in one plane
                // leaves the flag false. Null planes are skipped, which means a sample without any
                // memory counts as all zero.
                if (planes[i]) *allZero &= std::all_of(planes[i], planes[i] + lengths[i], [](uint8_t b) { return b == 0; });
            }
        }
        return lengths;
    });
}

}  // namespace

// The codec decides whether the factory returns a planar or a contiguous sample, and each plane's
// length comes from its row length times the whole rows of the height.
TEST(NRTSample, FactoryAllocatesZeroedPlanesToFitTheDescription) {
    using C = NRTCodecFourCC;
    struct Case {
        NRTVideoMediaDescription description;
        bool planar;
        // Serves twice: compared plane by plane with what the access lends, and summed for the
        // expected size().
        Lengths lengths;
    };
    // A height of 1080.9 counts as 1080 rows, so the first case gives 7680 × 1080 = 8,294,400
    // bytes. Chroma planes are allocated at full height even for 4:2:0: 960 × 1080 = 1,036,800. A
    // missing row length and a row length of 0 both leave that plane empty without moving the
    // later ones, as {64, 0, 32, 0} shows. A height of -0.5 truncates to 0 rows and is accepted,
    // while -2 is refused in the next test.
    const Case cases[] = {
        {videoDescription(C::uncompressedRGBAfloat, 1920, 1080.9, 7680), false, {8'294'400, 0, 0, 0}},
        {videoDescription(C::uncompressedYCbCr8bit420Planar, 1920, 1080, 1920, 1920), true, {2'073'600, 2'073'600, 0, 0}},
        {videoDescription(C::uncompressedYCbCr8bit420Planar, 1920, 1080, 1920, 960, 960, 1920),
         true, {2'073'600, 1'036'800, 1'036'800, 2'073'600}},
        {videoDescription(C::uncompressedYCbCr8bit420Planar, 16, 4, 16, std::nullopt, 8), true, {64, 0, 32, 0}},
        {videoDescription(C::uncompressedYCbCr8bit420Planar, 16, 4, 16, 0, 0, 0), true, {64, 0, 0, 0}},
        {videoDescription(C::avc1, 1920, 1080, 0), false, {0, 0, 0, 0}},
        {videoDescription(C::uncompressedARGB8bit, 1920, -0.5, 7680), false, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const auto sample = NRTSample<NRTVideoMediaDescription>::createNewSample(c.description);
        // Has to be fatal, since the lines below dereference the pointer.
        ASSERT_TRUE(sample);
        EXPECT_EQ(sample->isPlanar(), c.planar);
        bool allZero = false;
        const Lengths lent = planarLengths(*sample, &allZero);
        EXPECT_EQ(lent, c.lengths) << c.description.rowBytes;
        EXPECT_TRUE(allZero);
        // The int64_t start value fixes the type of the sum; a plain 0 would make accumulate add
        // in int.
        EXPECT_EQ(sample->size(), std::accumulate(c.lengths.begin(), c.lengths.end(), int64_t{0}));
        // Absent and 0 give the same empty plane, so only this comparison shows that the factory
        // keeps the two apart in the stored description.
        EXPECT_EQ(sample->description().rowBytes2, c.description.rowBytes2);
    }
    // Any container type asks the same factory.
    const auto viaData = NRTSampleData<NRTVideoMediaDescription>::createNewSample(videoDescription(C::uncompressedARGB8bit, 2, 2, 8));
    EXPECT_EQ(viaData->size(), 16);
}

// Sizes that cannot become a valid byte count must end in cantDoThis before a sample exists,
// instead of wrapping or being cut to something allocatable.
TEST(NRTSample, FactoryRefusesOtherDescriptionsAndUnusableSizes) {
    using C = NRTCodecFourCC;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const int64_t huge = std::numeric_limits<int64_t>::max();
    // The first four heights are not a number, infinite, beyond 64 bits, or negative after
    // truncation. The others fail on the row length: negative in plane 0 or in a later plane, or
    // too large once multiplied. The last one fits 64 bits by itself, but huge / 1000 × 1080 rows
    // is about 1.08 times the int64_t maximum, so the product has to be checked as well as the
    // factors.
    const NRTVideoMediaDescription refused[] = {
        videoDescription(C::uncompressedARGB8bit, 1920, nan, 7680),
        videoDescription(C::uncompressedARGB8bit, 1920, inf, 7680),
        videoDescription(C::uncompressedARGB8bit, 1920, 1e300, 7680),
        videoDescription(C::uncompressedARGB8bit, 1920, -2, 7680),
        videoDescription(C::uncompressedARGB8bit, 1920, 1080, -7680),
        videoDescription(C::uncompressedARGB8bit, 1920, 1080, huge),
        videoDescription(C::uncompressedYCbCr8bit420Planar, 1920, 1080, 1920, 960, -960),
        videoDescription(C::uncompressedYCbCr8bit420Planar, 1920, 1080, 1920, 960, 960, huge / 1000),
    };
    for (const auto& d : refused)
        expectSampleError([&] { NRTSample<NRTVideoMediaDescription>::createNewSample(d); }, NRTSampleErrors::cantDoThis);
    // An audio description is refused even through NRTSampleData; the audio samples in these tests
    // are made with withLength, withBytes or a constructor instead.
    expectSampleError([] { NRTSampleData<NRTAudioMediaDescription>::createNewSample(kAudio); },
                      NRTSampleErrors::cantDoThis);
}

// The callback's parameter types select the form, pointer with length or span with length, and
// both forms must reach the same bytes: a write through one is read back through the other.
TEST(NRTSample, ByteBufferLendsItsBytesInEveryForm) {
    const uint8_t bytes[] = {1, 2, 3};
    auto sample = NRTSampleData<NRTAudioMediaDescription>::withBytes(bytes, 3, kAudio);
    EXPECT_EQ(sample->size(), 3);
    EXPECT_FALSE(sample->isPlanar());
    EXPECT_EQ(sample->description().channelIndex, 2);

    // The bytes are copied into a vector inside the callback, so the comparison does not touch
    // lent memory after the access has ended.
    EXPECT_EQ(sample->lockedAccessReadOnly([](const uint8_t* p, int64_t n) { return std::vector<uint8_t>(p, p + n); }),
              (std::vector<uint8_t>{1, 2, 3}));
    sample->lockedAccessMutable([](uint8_t* p, int64_t n) {
        // A failed ASSERT here returns from the lambda alone, not from the test, but that is
        // enough to keep the write below from running on a wrong length.
        ASSERT_EQ(n, 3);
        p[0] = 7;
    });
    sample->lockedAccessMutable([](std::span<uint8_t> range, int64_t n) {
        ASSERT_EQ(range.size(), 3u);
        EXPECT_EQ(n, 3);
        // Together with the 7 written through the pointer form this gives the {7, 2, 9} read back
        // next; the untouched 2 in the middle shows that neither write disturbed its neighbour.
        range[2] = 9;
    });
    EXPECT_EQ(sample->lockedAccessReadOnly([](std::span<const uint8_t> range, int64_t) {
                  return std::vector<uint8_t>(range.begin(), range.end());
              }),
              (std::vector<uint8_t>{7, 2, 9}));
    // The caller's bytes were copied.
    EXPECT_EQ(bytes[0], 1);

    // Seen through the planar form, a contiguous buffer is plane 0 and the other three planes are
    // absent.
    EXPECT_EQ(planarLengths(*sample), (Lengths{3, 0, 0, 0}));
    // In the span form plane 0 is a plain span, while planes 1 to 3 are optionals. An absent plane
    // is therefore nullopt and not an empty span, and callbacks must test it before use.
    const bool absent = sample->lockedAccessPlanarMutable(
        [](std::span<uint8_t> p0, std::optional<std::span<uint8_t>> p1, std::optional<std::span<uint8_t>> p2,
           std::optional<std::span<uint8_t>> p3, int64_t l0, int64_t, int64_t, int64_t) {
            return p0.size() == 3 && l0 == 3 && !p1 && !p2 && !p3;
        });
    EXPECT_TRUE(absent);

    // An empty store lends a null pointer with length 0.
    auto empty = NRTSampleData<NRTAudioMediaDescription>::withLength(0, kAudio);
    EXPECT_TRUE(empty->lockedAccessReadOnly([](const uint8_t* p, int64_t n) { return p == nullptr && n == 0; }));
    // The constructor takes the vector itself, and the length follows from its two elements.
    auto adopted = std::make_shared<NRTSampleData<NRTAudioMediaDescription>>(std::vector<uint8_t>{5, 6}, kAudio);
    EXPECT_EQ(adopted->size(), 2);
}

TEST(NRTSample, PlanarBuffersLendPresentPlanesAndPlaneZeroAlone) {
    // Asks for 20 × 5 = 100 bytes in plane 0 and 10 × 5 = 50 in plane 1, which 4:2:2 needs in
    // full. The planes below match exactly, so the accesses are accepted with no byte to spare.
    const auto d = videoDescription(NRTCodecFourCC::uncompressedYCbCr8bit422Planar, 10, 5, 20, 10);
    // The -3 for plane 3 counts as empty, which is why size() is 100 + 50 = 150 and not 147. A
    // negative length for plane 0 is an error instead, as the test of invalid lengths shows.
    auto sample = NRTSampleDataPlanar<NRTVideoMediaDescription>::withLength({100, 50, 0, -3}, d);
    EXPECT_TRUE(sample->isPlanar());
    EXPECT_EQ(sample->size(), 150);
    EXPECT_EQ(planarLengths(*sample), (Lengths{100, 50, 0, 0}));
    // The single form lends plane 0 by itself, so the length is 100 and not the total of 150.
    EXPECT_EQ(sample->lockedAccessReadOnly([](const uint8_t*, int64_t n) { return n; }), 100);

    sample->lockedAccessPlanarMutable([](uint8_t* p0, uint8_t* p1, uint8_t* p2, uint8_t* p3, int64_t, int64_t,
                                         int64_t, int64_t) {
        // Stops the lambda before the writes below if a plane is missing.
        ASSERT_TRUE(p0 && p1);
        EXPECT_FALSE(p2 || p3);
        // Index 99 is the last byte of plane 0, as 49 is of plane 1. Reading both back through
        // back() further down confirms that the span form covers the same full lengths.
        p0[99] = 1;
        p1[49] = 2;
    });
    const auto lastBytes = sample->lockedAccessPlanarReadOnly(
        [](std::span<const uint8_t> p0, std::optional<std::span<const uint8_t>> p1,
           std::optional<std::span<const uint8_t>> p2, std::optional<std::span<const uint8_t>>, int64_t, int64_t,
           int64_t l2, int64_t) {
            EXPECT_FALSE(p2);
            EXPECT_EQ(l2, 0);
            return std::array<uint8_t, 2>{p0.back(), p1->back()};
        });
    EXPECT_EQ(lastBytes, (std::array<uint8_t, 2>{1, 2}));

    // Copying: a null plane is empty whatever its length.
    const uint8_t y[] = {1, 2, 3, 4};
    const uint8_t cb[] = {5, 6};
    // Plane 2 has a length of 7 but no memory and is taken as empty. NRTSampleData::withBytes is
    // stricter and refuses a null pointer with a nonzero length.
    auto copied = NRTSampleDataPlanar<NRTAudioMediaDescription>::withBytes({y, cb, nullptr, nullptr}, {4, 2, 7, 0}, kAudio);
    EXPECT_EQ(planarLengths(*copied), (Lengths{4, 2, 0, 0}));
    // Plane 0 without memory lends a null pointer.
    auto noPlaneZero = std::make_shared<NRTSampleDataPlanar<NRTAudioMediaDescription>>(
        std::array<std::vector<uint8_t>, 4>{std::vector<uint8_t>{}, std::vector<uint8_t>{1}, {}, {}}, kAudio);
    // Plane 1 stays in its own slot with length 1 although plane 0 is empty; planes are not
    // shifted forward to fill a gap.
    EXPECT_TRUE(noPlaneZero->lockedAccessPlanarReadOnly(
        [](const uint8_t* p0, const uint8_t* p1, const uint8_t*, const uint8_t*, int64_t l0, int64_t l1, int64_t,
           int64_t) { return p0 == nullptr && l0 == 0 && p1 != nullptr && l1 == 1; }));
}

// NRTSamplePtr wraps memory it did not allocate, so ownership depends on the release argument:
// with one, destruction hands the block to it; without one, the block is left alone.
TEST(NRTSample, RawBlockIsFreedOnceAtDestructionWhenAReleaseIsGiven) {
    uint8_t block[8] = {};
    // Both variables are declared outside the inner scope because the release writes to them by
    // reference while the sample is being destroyed.
    int frees = 0;
    uint8_t* freedPointer = nullptr;
    {
        auto sample = std::make_shared<NRTSamplePtr<NRTAudioMediaDescription>>(block, 8, kAudio, [&](uint8_t* p) {
            ++frees;
            freedPointer = p;
        });
        EXPECT_EQ(sample->size(), 8);
        EXPECT_FALSE(sample->isPlanar());
        sample->lockedAccessMutable([](uint8_t* p, int64_t) { p[3] = 42; });
        // The block is lent in place and not copied, which is also why the 42 written above is
        // still found in block after the sample is gone.
        EXPECT_TRUE(sample->lockedAccessReadOnly([&](const uint8_t* p, int64_t n) { return p == block && n == 8; }));
        EXPECT_EQ(planarLengths(*sample), (Lengths{8, 0, 0, 0}));
        // Several accesses have ended by now, and none of them may trigger the release.
        EXPECT_EQ(frees, 0);
    }
    EXPECT_EQ(frees, 1);
    EXPECT_EQ(freedPointer, block);
    EXPECT_EQ(block[3], 42);

    // Without a release the block stays the caller's.
    auto borrowed = std::make_unique<uint8_t[]>(4);
    { NRTSamplePtr<NRTAudioMediaDescription> sample(borrowed.get(), 4, kAudio); }
    // Writes to the block after the sample has ended. Had the container freed it, this would touch
    // released memory, and the unique_ptr would then free it a second time.
    borrowed[0] = 1;

    // Here the container provides the 64 bytes itself and no release is passed in; filling the
    // whole range checks that all of it is writable.
    auto owned = NRTSamplePtr<NRTAudioMediaDescription>::withLength(64, kAudio);
    owned->lockedAccessMutable([](uint8_t* p, int64_t n) { std::fill(p, p + n, uint8_t{7}); });
    EXPECT_EQ(owned->size(), 64);
}

// Bad lengths are refused while the container is being made, so no sample with a negative size can
// reach an access.
TEST(NRTSample, InvalidLengthsAreRefusedWhenMakingAContainer) {
    using Audio = NRTAudioMediaDescription;
    expectSampleError([] { NRTSampleData<Audio>::withLength(-1, kAudio); }, NRTSampleErrors::cantDoThis);
    expectSampleError([] { NRTSampleData<Audio>::withBytes(nullptr, 4, kAudio); }, NRTSampleErrors::cantDoThis);
    expectSampleError([] { NRTSampleDataPlanar<Audio>::withLength({-1, 0, 0, 0}, kAudio); }, NRTSampleErrors::cantDoThis);
    const uint8_t byte = 0;
    expectSampleError([&] { NRTSampleDataPlanar<Audio>::withBytes({&byte, nullptr, nullptr, nullptr}, {-1, 0, 0, 0}, kAudio); },
                      NRTSampleErrors::cantDoThis);
    expectSampleError([] { NRTSamplePtr<Audio>::withLength(-8, kAudio); }, NRTSampleErrors::cantDoThis);
    uint8_t block[1];
    // The constructor throws, so the release must not run: after a refusal the block still belongs
    // to the caller. Here it is a local array, and the FAIL would report a call.
    expectSampleError([&] { NRTSamplePtr<Audio>(block, -1, kAudio, [](uint8_t*) { FAIL() << "freed"; }); },
                      NRTSampleErrors::cantDoThis);
    // Null is acceptable when the length is 0 and gives an empty sample; only null with a nonzero
    // length, as with the 4 above, is an error.
    EXPECT_EQ(NRTSampleData<Audio>::withBytes(nullptr, 0, kAudio)->size(), 0);
}

// The placeholder stands for a sample whose description is known but whose memory is not there, so
// it answers questions about itself and throws noMemory for all four kinds of access.
TEST(NRTSample, PlaceholderKeepsItsDescriptionAndRefusesEveryAccess) {
    auto sample = std::make_shared<NRTSampleNil<NRTVideoMediaDescription>>(
        videoDescription(NRTCodecFourCC::avc1, 1920, 1080, 0));
    EXPECT_EQ(sample->description().codec, NRTCodecFourCC::avc1);
    EXPECT_EQ(sample->size(), 0);
    EXPECT_FALSE(sample->isPlanar());
    int calls = 0;
    // Accepts any arguments, so the same callback fits the single and planar forms. The count must
    // stay 0, because the refusal has to come before the callback.
    const auto count = [&](auto&&...) { ++calls; };
    expectSampleError([&] { sample->lockedAccessReadOnly(count); }, NRTSampleErrors::noMemory);
    expectSampleError([&] { sample->lockedAccessMutable(count); }, NRTSampleErrors::noMemory);
    expectSampleError([&] { sample->lockedAccessPlanarReadOnly(count); }, NRTSampleErrors::noMemory);
    expectSampleError([&] { sample->lockedAccessPlanarMutable(count); }, NRTSampleErrors::noMemory);
    EXPECT_EQ(calls, 0);

    // description() gives access to the stored object, so the assignment is visible in the next
    // call.
    sample->description().codec = NRTCodecFourCC::h265;
    EXPECT_EQ(sample->description().codec, NRTCodecFourCC::h265);
}

// An access compares rows × row length with the memory of the planes it is about to lend, and
// throws before calling the function if they do not fit.
TEST(NRTSample, AccessIsRefusedWhenTheDescriptionDoesNotFitTheMemory) {
    using C = NRTCodecFourCC;
    using Video = NRTVideoMediaDescription;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    enum class Form { single, planar };
    struct Case {
        const char* name;
        std::shared_ptr<NRTSample<Video>> sample;
        Form form;
        // nullopt means the access must succeed and the callback must run.
        std::optional<NRTSampleErrors::Case> refusal;
    };
    const auto data = [](int64_t length, Video d) { return NRTSampleData<Video>::withLength(length, d); };
    const auto planar = [](Lengths lengths, Video d) { return NRTSampleDataPlanar<Video>::withLength(lengths, d); };
    // Declared before the table so that it outlives the NRTSamplePtr pointing to it.
    uint8_t block[4] = {};
    // Eleven rows of 10 bytes need 110, so 110 fits and 100 does not. A height of 4e18 with
    // 10-byte rows exceeds 64 bits and must be refused, not wrapped to a small number. In 4:2:0
    // chroma rows are half the height rounded up: height 5 gives 3 rows × 8 = 24 bytes, more than
    // the 16 of the third plane. In 4:2:2 all 4 rows count, so 32 are needed. The fourth plane
    // lacks 4 of its 16 × 4 = 64 bytes. A null block reports noMemory even though its compressed
    // description demands no rows.
    const Case cases[] = {
        {"rows fill the buffer", data(110, videoDescription(C::uncompressedARGB8bit, 2, 11, 10)), Form::single, std::nullopt},
        {"one row too many", data(100, videoDescription(C::uncompressedARGB8bit, 2, 11, 10)), Form::single,
         NRTSampleErrors::descriptionExceedsMemory},
        {"one row too many, planar form", data(100, videoDescription(C::uncompressedARGB8bit, 2, 11, 10)), Form::planar,
         NRTSampleErrors::descriptionExceedsMemory},
        {"empty buffer", data(0, videoDescription(C::uncompressedARGB8bit, 2, 1, 8)), Form::single,
         NRTSampleErrors::descriptionExceedsMemory},
        {"height not a number", data(100, videoDescription(C::uncompressedARGB8bit, 2, nan, 10)), Form::single,
         NRTSampleErrors::descriptionExceedsMemory},
        {"negative row length", data(100, videoDescription(C::uncompressedARGB8bit, 2, 1, -10)), Form::single,
         NRTSampleErrors::descriptionExceedsMemory},
        {"overflowing rows", data(100, videoDescription(C::uncompressedARGB8bit, 2, 4e18, 10)), Form::single,
         NRTSampleErrors::descriptionExceedsMemory},
        {"compressed, no row length", data(3, videoDescription(C::avc1, 1920, 1080, 0)), Form::single, std::nullopt},
        {"planar description over one buffer, plane 0 only", data(64, videoDescription(C::uncompressedYCbCr8bit420Planar, 16, 4, 16, 8, 8)),
         Form::single, std::nullopt},
        {"planar description over one buffer", data(64, videoDescription(C::uncompressedYCbCr8bit420Planar, 16, 4, 16, 8, 8)),
         Form::planar, NRTSampleErrors::descriptionExceedsMemory},
        {"4:2:0 chroma with half the rows", planar({64, 16, 16, 0}, videoDescription(C::uncompressedYCbCr8bit420Planar, 16, 4, 16, 8, 8)),
         Form::planar, std::nullopt},
        {"4:2:0 odd height rounds chroma rows up", planar({80, 24, 16, 0}, videoDescription(C::uncompressedYCbCr8bit420Planar, 16, 5, 16, 8, 8)),
         Form::planar, NRTSampleErrors::descriptionExceedsMemory},
        {"4:2:2 chroma needs every row", planar({64, 16, 16, 0}, videoDescription(C::uncompressedYCbCr8bit422Planar, 16, 4, 16, 8, 8)),
         Form::planar, NRTSampleErrors::descriptionExceedsMemory},
        {"fourth plane too short", planar({64, 32, 32, 60}, videoDescription(C::uncompressedYCbCr8bit422Planar, 16, 4, 16, 8, 8, 16)),
         Form::planar, NRTSampleErrors::descriptionExceedsMemory},
        {"null block with a length", std::make_shared<NRTSamplePtr<Video>>(nullptr, 16, videoDescription(C::avc1, 4, 4, 0)),
         Form::single, NRTSampleErrors::noMemory},
        {"block too short", std::make_shared<NRTSamplePtr<Video>>(block, 4, videoDescription(C::uncompressedARGB8bit, 1, 2, 4)),
         Form::planar, NRTSampleErrors::descriptionExceedsMemory},
    };
    for (const Case& c : cases) {
        bool called = false;
        const auto access = [&] {
            const auto mark = [&](auto&&...) { called = true; };
            // The form matters for a planar description over one buffer: the single form checks
            // plane 0 alone and passes, while the planar form also looks for the missing chroma
            // planes.
            if (c.form == Form::single) {
                c.sample->lockedAccessReadOnly(mark);
                c.sample->lockedAccessMutable(mark);
            } else {
                c.sample->lockedAccessPlanarReadOnly(mark);
                c.sample->lockedAccessPlanarMutable(mark);
            }
        };
        // Adds the case name to failures reported in this iteration, including those raised inside
        // expectSampleError.
        SCOPED_TRACE(c.name);
        if (c.refusal) {
            expectSampleError(access, *c.refusal);
            EXPECT_FALSE(called);
        } else {
            access();
            EXPECT_TRUE(called);
        }
    }

    // Growing the description of an existing sample makes it refuse from then on.
    auto sample = data(40, videoDescription(C::uncompressedARGB8bit, 1, 4, 10));
    // Four rows of 10 bytes fill the 40 exactly, so this first access passes. With height 5 the
    // need is 50, and the same sample must refuse: the outcome of an earlier access may not be
    // remembered.
    sample->lockedAccessReadOnly([](const uint8_t*, int64_t) {});
    sample->description().encodedSize.height = 5;
    expectSampleError([&] { sample->lockedAccessReadOnly([](const uint8_t*, int64_t) {}); },
                      NRTSampleErrors::descriptionExceedsMemory);
}

// An exception from the callback must reach the caller as its own type, not turned into an
// NRTSampleErrors.
TEST(NRTSample, ErrorsThrownByTheFunctionPassThrough) {
    auto sample = NRTSampleData<NRTAudioMediaDescription>::withLength(4, kAudio);
    EXPECT_THROW(sample->lockedAccessMutable([](uint8_t*, int64_t) { throw std::runtime_error("inner"); }),
                 std::runtime_error);
    // A second access must still work, which shows that the throwing callback did not leave the
    // sample locked.
    EXPECT_EQ(sample->lockedAccessReadOnly([](const uint8_t*, int64_t n) { return n; }), 4);
}
