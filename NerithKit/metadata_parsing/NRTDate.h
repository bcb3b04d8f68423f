#pragma once

namespace nerith {

// A point in time as seconds since 1 January 2001 00:00:00 UTC, the reference date of
// the media metadata this module reads and writes.
struct NRTDate {
    // Seconds from 1 January 1970 to 1 January 2001.
    static constexpr double kUnixToReferenceSeconds = 978307200.0;

    double secondsSinceReferenceDate = 0;

    static NRTDate fromUnixSeconds(double seconds) { return {seconds - kUnixToReferenceSeconds}; }
    double unixSeconds() const { return secondsSinceReferenceDate + kUnixToReferenceSeconds; }

    friend bool operator==(const NRTDate&, const NRTDate&) = default;
};

}  // namespace nerith
