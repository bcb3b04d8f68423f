/*
 * Splits an image's rows into at most four ranges and runs a callback on them concurrently.
 */
#include "NerithKit/core/NRTImageStorage.h"

#include "NerithKit/utils/Concurrency.h"

namespace nerith {

void performInRowChunks(int64_t height, int64_t rowGroup, const std::function<void(int64_t, int64_t)>& body) {
    constexpr int64_t kChunks = 4;
    if (height <= 0) return;
    const int64_t group = std::max<int64_t>(rowGroup, 1);
    const int64_t quarter = (height + kChunks - 1) / kChunks;
    // Height 10 in groups of 2: the quarter of 3 rounds up to 4, giving three chunks, 0-4, 4-8 and
    // 8-10.
    const int64_t chunkHeight = (quarter + group - 1) / group * group;
    const int64_t chunks = (height + chunkHeight - 1) / chunkHeight;
    performConcurrently(static_cast<size_t>(chunks), [&](size_t index) {
        const int64_t firstRow = static_cast<int64_t>(index) * chunkHeight;
        body(firstRow, std::min(firstRow + chunkHeight, height));
    });
}

}  // namespace nerith
