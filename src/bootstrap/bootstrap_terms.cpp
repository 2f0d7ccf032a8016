#include "bootstrap/bootstrap_terms.h"

namespace mirtolan {

long double bootstrap_probabilite_m(const Fonctions& functions, int n, int m) {
  // The numerator counts the multisets with n - m distinct observations.
  return (functions.comb(n, n - m) * functions.comb(n - 1, m)) /
         (functions.comb(2 * n - 1, n) - 1.0L);
}

void bootstrap_m_range(const Fonctions& functions, int n, double epsilon, int* binf, int* bsup) {
  int Binf = 1;
  int Bsup = n - 1;
  double s = 0.0;
  // Drops the less probable end of [Binf, Bsup] while the dropped total stays below epsilon; on
  // equal probabilities the upper end goes. The last value of m is never dropped: with epsilon
  // just below 1 the rounded total can stay below it after every other value is gone.
  while (epsilon > s && Binf < Bsup) {
    const long double lo = bootstrap_probabilite_m(functions, n, Binf);
    const long double hi = bootstrap_probabilite_m(functions, n, Bsup);
    s = s + static_cast<double>(lo <= hi ? lo : hi);
    if (epsilon > s) {
      if (hi > lo) {
        ++Binf;
      } else {
        --Bsup;
      }
    }
  }
  *binf = Binf;
  *bsup = Bsup;
}

// The vote of k observations drawn once each, a of them for class 1 (compared with k/2 in double):
// the error for an observation of response Yi, an exact tie counting one half.
double single_draw_error(int a, int k, double Yi) {
  const double ad = static_cast<double>(a);
  const double threshold = static_cast<double>(k) * 0.5;
  if (ad < threshold) return Yi;
  if (ad > threshold) return 1.0 - Yi;
  return 0.5;
}

}  // namespace mirtolan
