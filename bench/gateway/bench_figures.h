#pragma once
// The figures the gateway's end-to-end benchmarks print: percentiles of
// measured times and fixed-point numbers for their Markdown tables.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace kit::bench {

// The value at fraction `p` (0..1) of the sorted values; 0 for none.
inline double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t i = std::min(values.size() - 1,
                            static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5));
  return values[i];
}

inline std::string Fixed(double v, int digits = 1) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, v);
  return text;
}

}  // namespace kit::bench
