#include "tables/fonctions.h"

#include <cmath>

namespace mirtolan {

Fonctions::Fonctions(int n) {
  const int size = n >= 1 ? 2 * n : 2;
  table_.reset(new double[static_cast<std::size_t>(size)]);
  log_fact = table_.get();
  log_fact[0] = 0.0;
  log_fact[1] = 0.6931471805599453;  // ln 2 rounded to double
  // Each sum is formed in extended precision and rounded to double when stored.
  for (int i = 3; i <= size; ++i) {
    log_fact[i - 1] = static_cast<double>(static_cast<long double>(log_fact[i - 2]) +
                                          logl(static_cast<long double>(static_cast<double>(i))));
  }
}

long double Fonctions::comb(int n, int p) const {
  if (p == 0) return 1.0L;
  if (p > n) return 0.0L;
  if (p == n) return 1.0L;
  // The first subtraction in double, the second in extended; expl of the unrounded result.
  const double d = log_fact[n - 1] - log_fact[n - p - 1];
  return expl(static_cast<long double>(d) - static_cast<long double>(log_fact[p - 1]));
}

long double Fonctions::combno(int a, int b) const { return comb(a + b - 1, b); }

long double Fonctions::Pno(int a, int b, int c, double x) const {
  if (static_cast<double>(c) - x < 0.0 || std::isnan(x) || x != std::floor(x) || x < 0.0) {
    return 0.0L;
  }
  const long double e = combno(b, static_cast<int>(static_cast<double>(c) - x));
  const long double f = combno(a, static_cast<int>(x));
  const long double g = combno(a + b, c);
  if (e == 0.0L || f == 0.0L || g == 0.0L) return 0.0L;
  // Ratio through logarithms; the exponent is rounded to double before expl.
  return expl(static_cast<long double>(static_cast<double>((logl(e) + logl(f)) - logl(g))));
}

long double Fonctions::Pno_cum(int a, int b, int c, double x0) const {
  long double sum = 0.0L;
  const double first = x0 > 0.0 ? x0 : 0.0;
  if (static_cast<double>(c) < first) return sum;
  // Terms below 0 are exactly 0 and adding them to the zero start changes nothing, so the walk
  // starts at max(x0, 0).
  for (int x = static_cast<int>(first); x <= c; ++x) {
    sum = sum + Pno(a, b, c, static_cast<double>(x));
  }
  return sum;
}

long double Fonctions::Phyper(int a, int b, int c, int x) const {
  const long double e = comb(a, x);
  const long double f = comb(b, c - x);
  const long double g = comb(a + b, c);
  if (e == 0.0L || f == 0.0L || g == 0.0L) return 0.0L;
  return expl(static_cast<long double>(static_cast<double>((logl(e) + logl(f)) - logl(g))));
}

long double Fonctions::Nhyper(int x, int a) const {
  const long double b = comb(a, a - x);
  const long double c = comb(a - 1, x);
  const long double d = comb(2 * a - 1, a);
  if (a <= 49) return (b * c) / (d - 1.0L);
  // From a = 50 on, d >= C(99, 50) ~ 5e28 and d - 1 = d in extended precision; the log form keeps
  // the product b * c from leaving the range. A zero c gives logl = -inf and a result of 0.
  return expl(static_cast<long double>(static_cast<double>((logl(b) + logl(c)) - logl(d))));
}

}  // namespace mirtolan
