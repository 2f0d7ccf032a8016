// Binomial coefficients C(n, p) from a table of ln(1!) .. ln(size!) in 80-bit extended precision,
// with exact shortcuts for the trivial cases. No estimator reads this table, so it lives with the
// tests, which check it. Header-only; used by the tests alone.
#ifndef MIRTOLAN_TESTS_SUPPORT_COMBINAISON_N_P_H
#define MIRTOLAN_TESTS_SUPPORT_COMBINAISON_N_P_H

#include <cmath>
#include <memory>

#include "tables/constants.h"

namespace mirtolan {

class Combinaison_N_P {
 public:
  Combinaison_N_P() = default;
  explicit Combinaison_N_P(int size);  // size >= 2: entries 0 and 1 are always written
  Combinaison_N_P(const Combinaison_N_P&) = delete;
  Combinaison_N_P& operator=(const Combinaison_N_P&) = delete;

  // C(n, p), also kept in last_value. 0 when n < p, n < 0 or p < 0; exactly 1 for p = 0 or p = n;
  // exactly n for p = 1 or n - p = 1; otherwise expl of the log difference, the exponent rounded
  // to double first (so not an exact integer in general). Requires n <= size in the general case.
  long double Combinaison(int n, int p);

  long double last_value = 0.0L;
  long double* log_fact = nullptr;  // log_fact[j] = ln((j + 1)!)

 private:
  std::unique_ptr<long double[]> table_;
};

inline Combinaison_N_P::Combinaison_N_P(int size) : table_(new long double[size > 2 ? size : 2]) {
  log_fact = table_.get();
  log_fact[0] = 0.0L;
  log_fact[1] = kLn2Extended;
  // Running sum in extended precision; the rank goes through double on its way to logl.
  for (int i = 3; i <= size; ++i) {
    log_fact[i - 1] = log_fact[i - 2] + logl(static_cast<long double>(static_cast<double>(i)));
  }
}

inline long double Combinaison_N_P::Combinaison(int n, int p) {
  long double result;
  if (n < p || n < 0 || p < 0) {
    result = 0.0L;
  } else if (p == 0 || p == n) {
    result = 1.0L;
  } else if (p == 1 || n - p == 1) {
    result = static_cast<long double>(n);
  } else {
    // Subtractions left to right in extended precision; the exponent is rounded to double before
    // expl, which limits the relative error to about |t| * 2^-53.
    const long double t = (log_fact[n - 1] - log_fact[p - 1]) - log_fact[n - p - 1];
    result = expl(static_cast<long double>(static_cast<double>(t)));
  }
  last_value = result;
  return result;
}

}  // namespace mirtolan

#endif
