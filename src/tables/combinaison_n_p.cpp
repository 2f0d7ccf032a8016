#include "tables/combinaison_n_p.h"

#include <cmath>

#include "tables/constants.h"

namespace mirtolan {

Combinaison_N_P::Combinaison_N_P(int size) : table_(new long double[size > 2 ? size : 2]) {
  log_fact = table_.get();
  log_fact[0] = 0.0L;
  log_fact[1] = kLn2Extended;
  // Running sum in extended precision; the rank goes through double on its way to logl.
  for (int i = 3; i <= size; ++i) {
    log_fact[i - 1] = log_fact[i - 2] + logl(static_cast<long double>(static_cast<double>(i)));
  }
}

long double Combinaison_N_P::Combinaison(int n, int p) {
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
