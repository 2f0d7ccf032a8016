// The weighting by rank that every leave-p-out classifier shares: an observation's value is the sum
// of its conditional errors at each rank, weighted by the probability that the voter at that rank
// completes its k nearest training observations.
#ifndef MIRTOLAN_LPO_RANK_PROBABILITIES_H
#define MIRTOLAN_LPO_RANK_PROBABILITIES_H

#include "tables/hypergeometrique.h"

namespace mirtolan {

// P(the k-th nearest training observation has rank q), q = k .. k + p - 1, into out[q - k]: exactly
// q - k of the first q - 1 neighbours are in the test set and the q-th is not.
void rank_probabilities(const HyperGeometrique& hg, int n, int k, int p, double* out);
// The first `count` of them (count <= p), each formed as rank_probabilities forms it.
void rank_probabilities_head(const HyperGeometrique& hg, int n, int k, int p, int count,
                             double* out);

// The ranks a tolerance keeps for (k, p): the smallest m >= 1 such that the probabilities
// rank_probabilities gives to ranks k + m .. k + p - 1 (the last p - m) sum to at most tol, so a
// value summing only the first m terms of its rank-weighted sum, with every conditional loss in
// [0, 1], leaves out at most tol. tol = 0 keeps all p. The tail is summed in extended precision
// from the last rank down, and a cut is taken only when the sum, enlarged by 2^-30 of itself
// (more than its rounding error for any p below 2^31), is at most tol.
int certified_length(const HyperGeometrique& hg, int n, int k, int p, double tol);

// The leave-p-out value of one observation from its errors by rank: sum of err[j] * rank_prob[j],
// j = 0 .. p - 1, added in that order.
double rank_weighted_sum(const double* err, const double* rank_prob, int p);

// Where a rank-weighted sum may stop without changing its bits. The sum adds err[j] * prob[j] in
// order to a running double s that starts at +0.0, every err in [0, 2) (a conditional loss: in
// [0, 1] up to the rounding of its 80-bit terms). bound[j] = 2^56 * max(prob[j .. len - 1]), exact
// (a power of two scales without rounding). Once bound[j] <= s, every later product is at most
// 2 * max(prob[j ..]) <= s / 2^55, below half an ulp of s, so each later addition rounds back to s
// (a sum below the normal range passes the test only when bound[j] = 0, and then each adds
// +0.0 or -0.0 to s >= +0.0): s is the whole sum's value bit for bit. The running sum never
// decreases, so the test may be made at any j and stays true.
void rank_tail_bounds(const double* prob, int len, double* bound);

}  // namespace mirtolan

#endif
