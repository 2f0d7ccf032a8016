// The pieces of the exact bootstrap risk that its evaluation (bootstrap_fast.h) shares with the
// literal one the tests keep as its oracle: the largest n, the law of the number m of left-out
// observations and its narrowing by epsilon, the vote threshold and the error of a vote in which
// every sampled observation has one draw.
#ifndef MIRTOLAN_BOOTSTRAP_BOOTSTRAP_TERMS_H
#define MIRTOLAN_BOOTSTRAP_BOOTSTRAP_TERMS_H

#include "tables/fonctions.h"

namespace mirtolan {

// Largest n whose probabilities all stay finite: C(2n - 1, n), the number of multisets, is about
// e^11356.3 at n = 8196 and exceeds the extended range (about e^11356.5) from n = 8197 on.
constexpr int kMaxBootstrapN = 8196;

// Probability that exactly m of n observations are left out, as the narrowing uses it.
long double bootstrap_probabilite_m(const Fonctions& functions, int n, int m);
// The narrowing of the range 1 .. n - 1 of m by epsilon (both ends written).
void bootstrap_m_range(const Fonctions& functions, int n, double epsilon, int* binf, int* bsup);

// (x + 1) / 2 for odd x, x / 2 for even x: the vote threshold ceil(k / 2).
inline int entier(int x) { return x % 2 != 0 ? (x + 1) / 2 : x / 2; }

// Error of a vote in which each of k sampled observations has exactly one draw, a of them for 1.
double single_draw_error(int a, int k, double Yi);

}  // namespace mirtolan

#endif
