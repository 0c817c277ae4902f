#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

// The value below which the fraction `p` of `values` lies, interpolated between neighbours.
inline double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const double rank = p * double(values.size() - 1);
    const auto low = std::size_t(std::floor(rank));
    const auto high = std::min(values.size() - 1, low + 1);
    return values[low] + (values[high] - values[low]) * (rank - double(low));
}
