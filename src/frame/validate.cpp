/*
 * Tests arguments one at a time, returning true on acceptance; on a violation a check records a
 * formatted message through set_status and returns false, so callers can chain checks and stop at
 * the first failure. The array checks index straight through their pointers without testing n, d
 * or count, so check_pointer and check_shape have to pass before them. Apart from the status, the
 * one output is *classes.
 */
#include "frame/validate.h"

#include <cmath>
#include <limits>

#include "frame/status.h"
#include "mirtolan.h"

namespace mirtolan {

namespace {
// The largest byte count the library will ever ask for in one array: half the address space keeps
// every pointer difference and every size_t product of the call well defined.
constexpr std::uint64_t kMaxBytes = std::numeric_limits<std::size_t>::max() / 4;
}  // namespace

bool check_pointer(const char* fn, const char* name, const void* ptr) {
  if (ptr != nullptr) return true;
  set_status(MIRTOLAN_INVALID_ARGUMENT, "%s: %s is a null pointer", fn, name);
  return false;
}

// Dividing the limit by elem_size, which must not be 0, keeps the comparison from overflowing, as
// count * elem_size could. With a 64-bit size_t and 8-byte elements the largest count accepted is
// 2^59 - 1.
bool check_elements(const char* fn, const char* what, std::int64_t count, std::size_t elem_size) {
  if (count >= 0 && static_cast<std::uint64_t>(count) <= kMaxBytes / elem_size) return true;
  set_status(MIRTOLAN_INVALID_ARGUMENT, "%s: %s = %lld elements is too large for memory arithmetic",
             fn, what, static_cast<long long>(count));
  return false;
}

bool check_shape(const char* fn, int n, int d) {
  if (n < 2) {
    set_status(MIRTOLAN_INVALID_ARGUMENT, "%s: n = %d must be at least 2", fn, n);
    return false;
  }
  if (d < 1) {
    set_status(MIRTOLAN_INVALID_ARGUMENT, "%s: d = %d must be at least 1", fn, d);
    return false;
  }
  // n is widened before the multiplication: n = d = 100000 gives 10^10, beyond a 32-bit int.
  return check_elements(fn, "n * d", static_cast<std::int64_t>(n) * d, sizeof(double));
}

bool check_coordinates(const char* fn, const double* x, int n, int d) {
  const std::size_t total = static_cast<std::size_t>(n) * static_cast<std::size_t>(d);
  for (std::size_t e = 0; e < total; ++e) {
    if (!std::isfinite(x[e])) {
      set_status(MIRTOLAN_INVALID_ARGUMENT,
                 "%s: x[%zu] = %g (observation %zu, coordinate %zu) is not finite", fn, e, x[e],
                 e / static_cast<std::size_t>(d), e % static_cast<std::size_t>(d));
      return false;
    }
  }
  // No two observations differ by more than hi - lo in a coordinate, so spread bounds every
  // squared distance. Finite input can still fail: with d = 1 and the values -1e200 and 1e200,
  // range is 2e200 and its square is infinite.
  double spread = 0.0;
  for (int c = 0; c < d; ++c) {
    double lo = x[c];
    double hi = x[c];
    for (std::size_t i = 1; i < static_cast<std::size_t>(n); ++i) {
      const double v = x[i * static_cast<std::size_t>(d) + static_cast<std::size_t>(c)];
      if (v < lo) lo = v;
      if (v > hi) hi = v;
    }
    const double range = hi - lo;
    spread += range * range;
  }
  if (!std::isfinite(spread)) {
    set_status(MIRTOLAN_INVALID_ARGUMENT,
               "%s: x: coordinates are so far apart that squared distances overflow "
               "(the sum over coordinates of (max - min)^2 is not finite)",
               fn);
    return false;
  }
  return true;
}

bool check_range(const char* fn, const char* name, int value, int lo, int hi, const char* hi_text) {
  if (value >= lo && value <= hi) return true;
  set_status(MIRTOLAN_INVALID_ARGUMENT, "%s: %s = %d must be between %d and %s = %d", fn, name,
             value, lo, hi_text, hi);
  return false;
}

bool check_lpo_kp(const char* fn, int n, int k, int p) {
  if (k < 1) {
    set_status(MIRTOLAN_INVALID_ARGUMENT, "%s: k = %d must be at least 1", fn, k);
    return false;
  }
  if (p < 1) {
    set_status(MIRTOLAN_INVALID_ARGUMENT, "%s: p = %d must be at least 1", fn, p);
    return false;
  }
  // Formed in 64 bits because k + p can pass the int range. With n = 10 and k = 3, p = 7 gives m =
  // 9 and passes, while p = 8 gives 10 and fails.
  const std::int64_t m = static_cast<std::int64_t>(k) + p - 1;
  if (m > static_cast<std::int64_t>(n) - 1) {
    set_status(MIRTOLAN_INVALID_ARGUMENT, "%s: k + p - 1 = %lld exceeds n - 1 = %d", fn,
               static_cast<long long>(m), n - 1);
    return false;
  }
  return true;
}

bool check_labels(const char* fn, const double* y, int n) {
  for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
    // A negated match, so that NaN, for which both comparisons are false, is rejected; -0.0 equals
    // 0.0 and passes.
    if (!(y[i] == 0.0 || y[i] == 1.0)) {
      set_status(MIRTOLAN_INVALID_ARGUMENT,
                 "%s: y[%zu] = %g is not a class label (labels must be 0 or 1)", fn, i, y[i]);
      return false;
    }
  }
  return true;
}

// The count comes from the largest label, so gaps count too: labels 0, 2, 2 with n = 3 give 3
// classes. The bound y[i] < n keeps the cast to int in range, and *classes stays untouched on
// failure.
bool check_class_labels(const char* fn, const double* y, int n, int* classes) {
  double largest = 0.0;
  for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
    // The comparisons are false for NaN, so NaN fails with every non-integer value.
    if (!(y[i] >= 0.0 && y[i] < static_cast<double>(n) && std::floor(y[i]) == y[i])) {
      set_status(MIRTOLAN_INVALID_ARGUMENT,
                 "%s: y[%zu] = %g is not a class label (labels must be integers 0 ... n - 1 = %d)",
                 fn, i, y[i], n - 1);
      return false;
    }
    if (y[i] > largest) largest = y[i];
  }
  *classes = static_cast<int>(largest) + 1;
  return true;
}

bool check_finite(const char* fn, const char* name, const double* v, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (!std::isfinite(v[i])) {
      set_status(MIRTOLAN_INVALID_ARGUMENT, "%s: %s[%zu] = %g is not finite", fn, name, i, v[i]);
      return false;
    }
  }
  return true;
}

bool check_not_nan(const char* fn, const char* name, const double* v, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    // Infinities pass here, unlike in check_finite.
    if (std::isnan(v[i])) {
      set_status(MIRTOLAN_INVALID_ARGUMENT, "%s: %s[%zu] is NaN", fn, name, i);
      return false;
    }
  }
  return true;
}

}  // namespace mirtolan
