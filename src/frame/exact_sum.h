// An exact sum of doubles in integer words, so that any grouping of the same values (observation
// ranges, threads, hosts) gives the same sum and, rounded once, the same double.
//
// Layout of one sum (kSumWords 64-bit signed words): words 0 .. kSumDigits - 1 are digits of base
// 2^32, the sum being the sum of word[i] * 2^(32 i - 1074) (2^-1074 is the smallest subnormal, so
// every double is an integer multiple of it); then the counts of +inf, -inf and NaN values added.
// A normalised sum has digits 0 .. kSumDigits - 2 in 0 .. 2^32 - 1 and the sign in the top digit.
// Two sums are combined by adding them word by word as integers: the result need not be
// normalised, and stays exact for up to 2^31 normalised sums added together.
#ifndef MIRTOLAN_FRAME_EXACT_SUM_H
#define MIRTOLAN_FRAME_EXACT_SUM_H

#include <cstdint>

namespace mirtolan {

// 67 digits of 32 bits span 2^-1074 .. 2^1070: the largest double's bits end below 2^1024, and
// the top digit (a signed 64-bit word) has room for the carries of 2^31 of them and more.
constexpr int kSumDigits = 67;
constexpr int kSumWords = kSumDigits + 3;

class Exact_sum {
 public:
  Exact_sum() { clear(); }
  void clear();
  // Adds v exactly (infinities and NaN are counted).
  void add(double v) {
    if (++pending_ == kNormaliseEvery) normalise();
    add_unchecked(v);
  }
  // Writes the normalised sum to out[0 .. kSumWords - 1].
  void store(std::int64_t* out);

 private:
  // Each add puts less than 2^33 into a word; 2^29 adds keep every word far from 2^63.
  static constexpr std::int64_t kNormaliseEvery = std::int64_t{1} << 29;
  void add_unchecked(double v);
  void normalise();
  std::int64_t word_[kSumWords];
  std::int64_t pending_ = 0;
};

// The sum in words (normalised or not, e.g. several sums added word by word) rounded once to the
// nearest double, ties to even; +-inf beyond the double range. Any NaN added, or both infinities,
// gives NaN; otherwise an infinity added gives that infinity.
double round_sum(const std::int64_t* words);

}  // namespace mirtolan

#endif
