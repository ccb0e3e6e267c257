// A covering array of strength two: rows of choices, one per dimension, such that every pair of
// values of any two dimensions meets in some row. Made greedily from the full product, always the
// same rows for the same dimensions, so a failing row keeps its number.
#pragma once

#include <cstddef>
#include <set>
#include <tuple>
#include <vector>

namespace testsupport {

// `sizes`: the number of values of each dimension; each row holds a value index per dimension.
inline std::vector<std::vector<std::size_t>> PairwiseRows(const std::vector<std::size_t>& sizes) {
  using Pair = std::tuple<std::size_t, std::size_t, std::size_t, std::size_t>;  // dim a, value, dim b, value
  std::set<Pair> open;
  for (std::size_t a = 0; a < sizes.size(); ++a)
    for (std::size_t b = a + 1; b < sizes.size(); ++b)
      for (std::size_t x = 0; x < sizes[a]; ++x)
        for (std::size_t y = 0; y < sizes[b]; ++y) open.insert({a, x, b, y});
  std::vector<std::vector<std::size_t>> all(1);
  for (const std::size_t n : sizes) {
    std::vector<std::vector<std::size_t>> next;
    for (const auto& row : all)
      for (std::size_t v = 0; v < n; ++v) {
        next.push_back(row);
        next.back().push_back(v);
      }
    all = std::move(next);
  }
  std::vector<std::vector<std::size_t>> rows;
  while (!open.empty()) {
    std::size_t best = 0, bestCount = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
      std::size_t count = 0;
      for (std::size_t a = 0; a < sizes.size(); ++a)
        for (std::size_t b = a + 1; b < sizes.size(); ++b) count += open.count({a, all[i][a], b, all[i][b]});
      if (count > bestCount) best = i, bestCount = count;
    }
    if (bestCount == 0) break;
    for (std::size_t a = 0; a < sizes.size(); ++a)
      for (std::size_t b = a + 1; b < sizes.size(); ++b) open.erase({a, all[best][a], b, all[best][b]});
    rows.push_back(all[best]);
  }
  return rows;
}

}  // namespace testsupport
