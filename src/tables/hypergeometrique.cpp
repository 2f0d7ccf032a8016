/*
 * Turns binomial ratios into sums and differences of stored log-factorials, with one expl per
 * probability. The constructor fills the table that calcule reads, and repartition adds up
 * calcule's results one by one.
 */
#include "tables/hypergeometrique.h"

#include <cmath>

#include "tables/constants.h"

namespace mirtolan {

HyperGeometrique::HyperGeometrique(int N) : table_(new long double[N > 2 ? N : 2]) {
  log_fact = table_.get();
  log_fact[0] = 0.0L;
  log_fact[1] = kLn2Extended;
  for (int i = 2; i < N; ++i) log_fact[i] = log_fact[i - 1] + logl(static_cast<long double>(i + 1));
}

long double HyperGeometrique::calcule(int A, int B, int C, int X) const {
  if (A < 0 || B < 0 || C < 0 || X < 0 || X > A || C - X < 0 || C - X > B || C > A + B) {
    return 0.0L;
  }
  // Each binomial coefficient whose logarithm is exactly 0 is skipped, so LF(0) is never read.
  const long double t1 = (X == 0 || X == A) ? 0.0L : (LF(A) - LF(X)) - LF(A - X);
  const int Y = C - X;
  const long double t2 = (Y == 0 || Y == B) ? 0.0L : (LF(B) - LF(Y)) - LF(B - Y);
  const long double t3 = (C == 0 || C == A + B) ? 0.0L : (LF(A + B) - LF(C)) - LF(A + B - C);
  return expl((t1 + t2) - t3);
}

long double HyperGeometrique::repartition(int A, int B, int C, int K) const {
  long double s = 0.0L;
  if (K < 0) return s;
  for (int x = 0; x <= K; ++x) s = s + calcule(A, B, C, x);
  // Rounding can carry the sum slightly past 1, and the cap keeps a caller's 1 - s from turning
  // negative.
  if (s > 1.0L) s = 1.0L;
  return s;
}

}  // namespace mirtolan
