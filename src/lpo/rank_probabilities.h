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

// The leave-p-out value of one observation from its errors by rank: sum of err[j] * rank_prob[j],
// j = 0 .. p - 1, added in that order.
double rank_weighted_sum(const double* err, const double* rank_prob, int p);

// Four rank_weighted_sum(err[t], rank_prob[t], p) at once, into out[t], t = 0 .. 3: each sum
// makes exactly the operations of rank_weighted_sum in the same order, so each is bit for bit
// its value; the four running sums are independent, so their additions overlap instead of
// waiting on one another.
void rank_weighted_sums4(const double* const err[4], const double* const rank_prob[4], int p,
                         double out[4]);

}  // namespace mirtolan

#endif
