// The two reductions the iterative solvers need over their vectors.
#pragma once
#include <cmath>
#include <vector>

namespace morvane::odds {

inline double dot(const std::vector<double>& a, const std::vector<double>& b) {
    double s = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
    return s;
}

inline double norm1(const std::vector<double>& a) {
    double s = 0.0;
    for (double d : a) s += std::fabs(d);
    return s;
}

}  // namespace morvane::odds
