#include "frame/exact_sum.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace mirtolan {

namespace {

constexpr std::int64_t kDigitMask = 0xffffffff;

// Carries every digit below the top one into 0 .. 2^32 - 1, in place; the digits may be any
// 64-bit values whose carries fit (each carry is below 2^32 in magnitude when every word is).
void carry(std::int64_t* w) {
  std::int64_t c = 0;
  for (int i = 0; i < kSumDigits - 1; ++i) {
    // w[i] + c without overflow: the low halves added apart from the high ones.
    const std::int64_t low = (w[i] & kDigitMask) + (c & kDigitMask);
    const std::int64_t next = (w[i] >> 32) + (c >> 32) + (low >> 32);
    w[i] = low & kDigitMask;
    c = next;
  }
  w[kSumDigits - 1] += c;
}

}  // namespace

void Exact_sum::clear() {
  for (std::int64_t& w : word_) w = 0;
  pending_ = 0;
}

void Exact_sum::add_unchecked(double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  const int e = static_cast<int>((bits >> 52) & 0x7ff);
  const std::uint64_t frac = bits & ((std::uint64_t{1} << 52) - 1);
  const bool negative = (bits >> 63) != 0;
  if (e == 0x7ff) {
    word_[kSumDigits + (frac != 0 ? 2 : (negative ? 1 : 0))] += 1;
    return;
  }
  // v = m * 2^(s - 1074) with m below 2^53.
  const std::uint64_t m = e == 0 ? frac : (frac | (std::uint64_t{1} << 52));
  if (m == 0) return;
  const int s = e == 0 ? 0 : e - 1;
  const int i = s >> 5, o = s & 31;
  const std::int64_t lo = static_cast<std::int64_t>((m & kDigitMask) << o);  // below 2^63
  const std::int64_t hi = static_cast<std::int64_t>((m >> 32) << o);         // below 2^52
  const std::int64_t d0 = lo & kDigitMask;
  const std::int64_t d1 = (lo >> 32) + (hi & kDigitMask);
  const std::int64_t d2 = hi >> 32;
  if (negative) {
    word_[i] -= d0;
    word_[i + 1] -= d1;
    if (d2 != 0) word_[i + 2] -= d2;
  } else {
    word_[i] += d0;
    word_[i + 1] += d1;
    if (d2 != 0) word_[i + 2] += d2;
  }
}

void Exact_sum::normalise() {
  carry(word_);
  pending_ = 1;
}

void Exact_sum::store(std::int64_t* out) {
  carry(word_);
  pending_ = 0;
  for (int i = 0; i < kSumWords; ++i) out[i] = word_[i];
}

double round_sum(const std::int64_t* words) {
  const std::int64_t pinf = words[kSumDigits], ninf = words[kSumDigits + 1],
                     nan = words[kSumDigits + 2];
  if (nan != 0 || (pinf != 0 && ninf != 0)) return std::numeric_limits<double>::quiet_NaN();
  if (pinf != 0) return std::numeric_limits<double>::infinity();
  if (ninf != 0) return -std::numeric_limits<double>::infinity();
  std::int64_t w[kSumDigits];
  for (int i = 0; i < kSumDigits; ++i) w[i] = words[i];
  carry(w);
  const bool negative = w[kSumDigits - 1] < 0;
  if (negative) {
    // The magnitude: the two's complement of the whole number, digit by digit.
    std::int64_t borrow = 0;
    for (int i = 0; i < kSumDigits - 1; ++i) {
      std::int64_t t = -w[i] - borrow;
      borrow = t < 0 ? 1 : 0;
      w[i] = t & kDigitMask;
    }
    w[kSumDigits - 1] = -w[kSumDigits - 1] - borrow;
  }
  // The top digit may exceed 32 bits: split it into digits of its own.
  std::uint64_t digit[kSumDigits + 1];
  for (int i = 0; i < kSumDigits - 1; ++i) digit[i] = static_cast<std::uint64_t>(w[i]);
  const std::uint64_t top = static_cast<std::uint64_t>(w[kSumDigits - 1]);
  digit[kSumDigits - 1] = top & 0xffffffffu;
  digit[kSumDigits] = top >> 32;
  int h = kSumDigits;
  while (h >= 0 && digit[h] == 0) --h;
  if (h < 0) return 0.0;
  int msb = 31;
  while (((digit[h] >> msb) & 1u) == 0) --msb;
  const int top_bit = 32 * h + msb;  // the sum is M * 2^-1074 with M's highest bit here
  auto bit = [&digit](int b) -> unsigned {
    return static_cast<unsigned>((digit[b >> 5] >> (b & 31)) & 1u);
  };
  double result;
  if (top_bit < 53) {
    const std::uint64_t mant = digit[0] | (h >= 1 ? digit[1] << 32 : 0);
    result = std::ldexp(static_cast<double>(mant), -1074);  // exact: a multiple of 2^-1074
  } else {
    // 53 bits from the top, then the rounding bit and whether anything below it is set.
    std::uint64_t mant = 0;
    for (int b = top_bit; b > top_bit - 53; --b) mant = (mant << 1) | bit(b);
    const int lowest = top_bit - 52;
    const unsigned round = bit(lowest - 1);
    bool sticky = false;
    for (int b = lowest - 2; b >= 0 && !sticky; --b) sticky = bit(b) != 0;
    if (round != 0 && (sticky || (mant & 1u) != 0)) ++mant;
    result = std::ldexp(static_cast<double>(mant), lowest - 1074);
  }
  return negative ? -result : result;
}

}  // namespace mirtolan
