/*
 * Computes powers, by repeated squaring for integer exponents and through logarithms for real
 * ones.
 */
#include "neighbours/distance.h"

#include <cmath>

namespace mirtolan {

double Puissance(double x, int e) {
  if (e == 0) return 1.0;
  // Widened so that negating INT_MIN is defined.
  long long ex = e;
  if (ex < 0 && x != 0.0) {
    x = 1.0 / x;
    ex = -ex;
  }
  double r = 1.0;
  while (ex != 0) {
    // For x = 0, ex can still be negative and the remainder -1, hence != 0.
    if (ex % 2 != 0) r = r * x;
    x = x * x;
    ex = ex / 2;
  }
  return r;
}

double Puissance(double x, double y) {
  if (x == 0.0) return 1.0;
  return std::exp(y * std::log(x));
}

}  // namespace mirtolan
