#pragma once

#include <gtest/gtest.h>

#include "NerithKit/core/NRTSample.h"

namespace testsupport {

// Expects f() to throw exactly the sample error `expected`.
template <typename F>
void expectSampleError(F&& f, nerith::NRTSampleErrors::Case expected) {
    try {
        f();
        ADD_FAILURE() << "no error thrown";
    } catch (const nerith::NRTSampleErrors& error) {
        EXPECT_EQ(error, nerith::NRTSampleErrors(expected)) << error.what();
    }
}

}  // namespace testsupport
