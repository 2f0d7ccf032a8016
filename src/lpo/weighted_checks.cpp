#include "lpo/weighted_checks.h"

#include <cstdint>

#include "frame/status.h"
#include "mirtolan.h"
#include "tables/knn_pondere_weights.h"

namespace mirtolan {

// The weighted classifier counts (k-1)-subsets of at most k + p - 2 neighbours. Its binomial
// coefficients come from a table of ln(i!) for i <= 99,999, and are exact only up to
// kMaxExactBinom; a larger C(k + p - 2, k - 1) would make the counts and the probabilities built
// on them wrong, so such calls are refused. k = 1 counts nothing and needs neither limit.
bool check_count_width(const char* fn, int k, int p) {
  if (k < 2) return true;
  const std::int64_t m = static_cast<std::int64_t>(k) + p - 2;
  if (m > kLogFactSize - 1) {
    set_status(MIRTOLAN_INVALID_ARGUMENT,
               "%s: k + p - 2 = %lld exceeds %d, the largest subset range the weighted vote "
               "counts support",
               fn, static_cast<long long>(m), kLogFactSize - 1);
    return false;
  }
  // C(m, j) for j = 1 .. min(k - 1, p - 1), exact in 64 bits: it grows with j on this range, so
  // the loop stops at the first value past the limit, and c * (m - j + 1) < 2^40 * 2^17.
  const std::int64_t top = (k - 1 < p - 1) ? k - 1 : p - 1;
  std::uint64_t c = 1;
  for (std::int64_t j = 1; j <= top; ++j) {
    c = c * static_cast<std::uint64_t>(m - j + 1) / static_cast<std::uint64_t>(j);
    if (c > kMaxExactBinom) {
      set_status(MIRTOLAN_INVALID_ARGUMENT,
                 "%s: k = %d, p = %d need C(k + p - 2, k - 1) = C(%lld, %d) subsets of "
                 "neighbours, above %llu (2^40), the largest count held exactly",
                 fn, k, p, static_cast<long long>(m), k - 1,
                 static_cast<unsigned long long>(kMaxExactBinom));
      return false;
    }
  }
  return true;
}

bool check_exact_parts(const char* fn, int k, int p) {
  constexpr std::uint64_t kMaxParts = std::uint64_t{1} << 24;
  if (k < 3) return true;  // sizes 1 and 2 hold no subsets
  const std::int64_t len = static_cast<std::int64_t>(k) + p - 1;
  const std::int64_t b = (k - 1) - (k - 1) / 2;
  // C(len - b + j, j) grows with j, so the loop stops at the first value past the limit.
  std::uint64_t c = 1;
  for (std::int64_t j = 1; j <= b; ++j) {
    c = c * static_cast<std::uint64_t>(len - b + j) / static_cast<std::uint64_t>(j);
    if (c > kMaxParts) {
      set_status(MIRTOLAN_INVALID_ARGUMENT,
                 "%s: k = %d, p = %d need the C(k + p - 1, %lld) = C(%lld, %lld) subsets of "
                 "neighbours the exact counts sort, above %llu (2^24)",
                 fn, k, p, static_cast<long long>(b), static_cast<long long>(len),
                 static_cast<long long>(b), static_cast<unsigned long long>(kMaxParts));
      return false;
    }
  }
  return true;
}

// The exponent is power truncated toward zero; it must be a number that fits an int.
bool check_power_truncates_to_int(const char* fn, double power) {
  if (power != power) {
    set_status(MIRTOLAN_INVALID_ARGUMENT, "%s: power is NaN", fn);
    return false;
  }
  if (!(power > -2147483649.0 && power < 2147483648.0)) {
    set_status(MIRTOLAN_INVALID_ARGUMENT,
               "%s: power = %g truncates to an exponent outside the int range [%d, %d]", fn, power,
               -2147483647 - 1, 2147483647);
    return false;
  }
  return true;
}

}  // namespace mirtolan
