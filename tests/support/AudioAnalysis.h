#pragma once

// Measures on rendered 16-bit output: where the sound lies, and how loud it is.

#include "base/util/Types.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

// The span from the first to the last sample that is not silent.
struct Span {
    size_t first = 0;
    size_t length = 0;
};

inline Span soundSpan(const std::vector<i16>& out) {
    Span span;
    size_t last = 0;
    span.first = out.size();
    for (size_t i = 0; i < out.size(); ++i)
        if (out[i] != 0) span.first = std::min(span.first, i), last = i;
    if (span.first < out.size()) span.length = last - span.first + 1;
    return span;
}

inline i16 peak(const std::vector<i16>& out) {
    i16 highest = 0;
    for (const i16 sample : out)
        highest = std::max<i16>(highest, static_cast<i16>(std::abs(sample)));
    return highest;
}

// The root mean square of the middle half of the sound span.
inline double middleRms(const std::vector<i16>& out) {
    const Span span = soundSpan(out);
    const size_t first = span.first + span.length / 4;
    const size_t count = span.length / 2;
    if (count == 0) return 0.0;
    double sum = 0.0;
    for (size_t i = first; i < first + count; ++i)
        sum += static_cast<double>(out[i]) * out[i];
    return std::sqrt(sum / static_cast<double>(count));
}
