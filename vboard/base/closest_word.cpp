/*
 * Finds the candidate nearest to a mistyped word by a case-insensitive edit distance, and joins
 * word lists with commas for error messages.
 */
#include "vboard/base/closest_word.h"

#include <algorithm>
#include <cctype>
#include <numeric>

namespace vboard {
namespace closest_word {

// Levenshtein distance kept in one row: row[j] holds the distance from a's first i characters to
// b's first j, and diagonal carries the previous row's row[j-1] before it is overwritten; "cat" to
// "Cart" gives 1.
size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  std::iota(row.begin(), row.end(), size_t{0});
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                        std::tolower(static_cast<unsigned char>(b[j - 1]));
      const size_t replaced = diagonal + (same ? 0 : 1);
      diagonal = row[j];
      row[j] = std::min({replaced, row[j] + 1, row[j - 1] + 1});
    }
  }
  return row[b.size()];
}

}  // namespace closest_word

std::string ClosestWord(const std::string& word, const std::vector<std::string>& candidates) {
  std::string best;
  size_t best_distance = SIZE_MAX;
  for (const std::string& candidate : candidates) {
    const size_t distance = closest_word::EditDistance(word, candidate);
    // Strict less-than keeps the first of equal candidates, and SIZE_MAX makes the first candidate
    // always taken.
    if (distance < best_distance) {
      best = candidate;
      best_distance = distance;
    }
  }
  return best;
}

std::string JoinWords(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : ", ") + w;
  return out;
}

}  // namespace vboard
