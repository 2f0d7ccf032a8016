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

}  // namespace mirtolan

#endif
