#pragma once
// Order statistics of the benchmarks' timings.

#include <algorithm>
#include <utility>
#include <cstddef>
#include <vector>

namespace morvelin::bench {

// The value at share `p` (0..1) of the sorted timings, nearest rank; 0 for none.
inline double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const auto at = std::min(values.size() - 1,
                             static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5));
    return values[at];
}

inline double median(std::vector<double> values) { return percentile(std::move(values), 0.5); }

} // namespace morvelin::bench
