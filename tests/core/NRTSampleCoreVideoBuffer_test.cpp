/*
 * Tests a video sample that wraps a pixel buffer, using a fake buffer that records its locks and
 * unlocks. The sample takes its description, size and planar flag from the buffer and lends the
 * buffer's own memory to a function for the length of a lock. The tests compare the lent lengths
 * and the lock log, and check that the lock depth is back at 0 after a return, a refusal or an
 * exception.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "NerithKit/core/NRTSampleCoreVideoBuffer.h"
#include "core/FakePixelBuffer.h"

using namespace nerith;
using nerith::testing_support::FakePixelBuffer;

namespace {

using Log = std::vector<std::string>;

// Each plane is given as row length and height. The chroma sizes are halved rounding down, so
// width and height have to be even; 8x4 gives planes of 32, 8 and 8 bytes.
std::shared_ptr<FakePixelBuffer> planar420(int64_t width, int64_t height) {
    return std::make_shared<FakePixelBuffer>(
        width, height, fourCharCode("y420"),
        std::vector<FakePixelBuffer::Plane>{{width, height}, {width / 2, height / 2}, {width / 2, height / 2}}, true);
}

}  // namespace

TEST(NRTSampleCoreVideoBuffer, DescriptionSizeAndPlanarFollowTheBuffer) {
    auto packed = FakePixelBuffer::packed(4, 2, fourCharCode("BGRA"), 16);
    const NRTSampleCoreVideoBuffer sample(packed, NRTMediaTimingDescription{.pts = 5, .dts = 5, .sampleDuration = 1, .timeScale = 25});
    EXPECT_EQ(sample.description().codec, NRTCodecFourCC::uncompressedBGRA8bit);
    EXPECT_EQ(sample.description().rowBytes, 16);
    EXPECT_EQ(sample.description().timing.pts, 5);
    EXPECT_EQ(sample.size(), 32);
    EXPECT_FALSE(sample.isPlanar());
    // The sample holds the very buffer it was given, not a copy.
    EXPECT_EQ(&sample.buffer(), packed.get());

    const NRTSampleCoreVideoBuffer planar(planar420(8, 4));
    EXPECT_TRUE(planar.isPlanar());
    EXPECT_EQ(planar.size(), 32 + 8 + 8);
    EXPECT_EQ(planar.description().timing.timeScale, 0);

    try {
        NRTSampleCoreVideoBuffer none(nullptr);
        FAIL() << "made a sample without a buffer";
    } catch (const NRTSampleErrors& error) {
        EXPECT_EQ(error.errorCase(), NRTSampleErrors::cantDoThis);
    }
}

TEST(NRTSampleCoreVideoBuffer, SinglePlaneAccessLocksWritableAndLendsRowsTimesHeight) {
    auto buffer = FakePixelBuffer::packed(4, 3, fourCharCode("BGRA"), 20);
    NRTSampleCoreVideoBuffer sample(buffer);
    sample.lockedAccessMutable([&](uint8_t* p, int64_t n) {
        EXPECT_EQ(buffer->lockDepth, 1);
        // Three rows of 20 bytes: the length counts the padding after the 16 bytes of pixels, and
        // index 59 is the last byte lent.
        EXPECT_EQ(n, 60);
        p[59] = 9;
    });
    EXPECT_EQ(sample.lockedAccessReadOnly([](const uint8_t* p, int64_t) { return p[59]; }), 9);
    // A planar access of a buffer that is not planar lends the one plane, also locked writable.
    EXPECT_TRUE(sample.lockedAccessPlanarReadOnly(
        [](const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, const uint8_t* p3, int64_t l0, int64_t l1,
           int64_t l2, int64_t l3) { return p0 && !p1 && !p2 && !p3 && l0 == 60 && l1 == 0 && l2 == 0 && l3 == 0; }));
    // A read-only access through the single-plane path still locks for writing, so all three pairs
    // read rw.
    EXPECT_EQ(buffer->lockLog, (Log{"lock rw", "unlock rw", "lock rw", "unlock rw", "lock rw", "unlock rw"}));
    EXPECT_EQ(buffer->lockDepth, 0);
}

TEST(NRTSampleCoreVideoBuffer, PlanarAccessLendsEachPlaneWithTheAccessFlag) {
    auto buffer = planar420(8, 4);
    NRTSampleCoreVideoBuffer sample(buffer);
    EXPECT_EQ(sample.description().rowBytes2, 4);
    sample.lockedAccessPlanarMutable([](uint8_t* p0, uint8_t* p1, uint8_t* p2, uint8_t* p3, int64_t l0, int64_t l1,
                                        int64_t l2, int64_t l3) {
        ASSERT_TRUE(p0 && p1 && p2);
        EXPECT_FALSE(p3);
        EXPECT_EQ(l0, 32);
        EXPECT_EQ(l1, 8);
        EXPECT_EQ(l2, 8);
        EXPECT_EQ(l3, 0);
        p2[7] = 3;
    });
    EXPECT_EQ(buffer->planeBytes(2)[7], 3);
    // Plane 3 has no memory and must arrive as an empty optional; were it present, the function
    // would return -1 instead of 32 + 8 + 8.
    const int64_t lent = sample.lockedAccessPlanarReadOnly(
        [](std::span<const uint8_t> p0, std::optional<std::span<const uint8_t>> p1,
           std::optional<std::span<const uint8_t>> p2, std::optional<std::span<const uint8_t>> p3, int64_t, int64_t,
           int64_t, int64_t) { return p3 ? -1 : static_cast<int64_t>(p0.size() + p1->size() + p2->size()); });
    EXPECT_EQ(lent, 48);
    // Single-plane accesses of a planar buffer lend plane 0.
    EXPECT_EQ(sample.lockedAccessReadOnly([](const uint8_t*, int64_t n) { return n; }), 32);
    // Of these three, only the planar read locks read-only; the single-plane read after it locks
    // for writing even on a planar buffer.
    EXPECT_EQ(buffer->lockLog, (Log{"lock rw", "unlock rw", "lock ro", "unlock ro", "lock rw", "unlock rw"}));

    sample.lockSampleData(true);
    EXPECT_EQ(buffer->lockDepth, 1);
    sample.unlockSampleData(true);
    EXPECT_EQ(buffer->lockLog.back(), "unlock ro");
}

TEST(NRTSampleCoreVideoBuffer, RefusalsAndThrowingFunctionsReleaseTheLock) {
    auto buffer = planar420(8, 4);
    NRTSampleCoreVideoBuffer sample(buffer);

    EXPECT_THROW(sample.lockedAccessPlanarMutable([](auto&&...) { throw std::runtime_error("inner"); }),
                 std::runtime_error);
    EXPECT_EQ(buffer->lockDepth, 0);

    // Chroma planes shorter than the description needs.
    sample.description().codec = NRTCodecFourCC::uncompressedYCbCr8bit422Planar;
    // Read as 4:2:2, each chroma plane needs 4 rows of 4 bytes, 16 in all, but the buffer's hold
    // 8.
    EXPECT_THROW(sample.lockedAccessPlanarReadOnly([](auto&&...) {}), NRTSampleErrors);
    EXPECT_EQ(buffer->lockDepth, 0);
    // Put back so that the next refusals come from the missing memory and not from the plane
    // sizes.
    sample.description().codec = NRTCodecFourCC::uncompressedYCbCr8bit420Planar;

    buffer->withoutMemory = true;
    for (bool planar : {false, true}) {
        try {
            if (planar) {
                sample.lockedAccessPlanarReadOnly([](auto&&...) { FAIL() << "lent without memory"; });
            } else {
                sample.lockedAccessReadOnly([](auto&&...) { FAIL() << "lent without memory"; });
            }
            ADD_FAILURE() << "no refusal";
        } catch (const NRTSampleErrors& error) {
            EXPECT_EQ(error.errorCase(), NRTSampleErrors::noMemory);
        }
        EXPECT_EQ(buffer->lockDepth, 0);
    }

    // Plane geometry that is negative or overflows is no memory either.
    auto packed = FakePixelBuffer::packed(1, 1, fourCharCode("BGRA"), 4);
    NRTSampleCoreVideoBuffer lying(packed);
    // The sample is made while the buffer still reports its true sizes; the bad ones appear at
    // access time. The first two would give a length of -4, and 2^40 * 2^40 = 2^80 does not fit in
    // 64 bits.
    for (const FakePixelBuffer::Plane plane : {FakePixelBuffer::Plane{-4, 1}, FakePixelBuffer::Plane{4, -1},
                                               FakePixelBuffer::Plane{int64_t{1} << 40, int64_t{1} << 40}}) {
        packed->reportedPlane0 = plane;
        try {
            lying.lockedAccessReadOnly([](const uint8_t*, int64_t) { FAIL() << "lent"; });
            ADD_FAILURE() << "no refusal";
        } catch (const NRTSampleErrors& error) {
            EXPECT_EQ(error.errorCase(), NRTSampleErrors::noMemory);
        }
        EXPECT_EQ(packed->lockDepth, 0);
    }
}
