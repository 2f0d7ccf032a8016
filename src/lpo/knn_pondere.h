// Exact leave-p-out risk of the weighted kNN binary classifier: each of the k nearest training
// observations votes with a signed weight (+ for class 1, - for class 0), the sign of the total
// decides, an exact zero counts half an error. Weights come from the caller's n x n matrix or from
// a power of the distance.
#ifndef MIRTOLAN_LPO_KNN_PONDERE_H
#define MIRTOLAN_LPO_KNN_PONDERE_H

#include <memory>

#include "frame/points.h"
#include "lpo/rank_probabilities.h"
#include "lpo/vote_counts.h"
#include "neighbours/exact_search.h"
#include "tables/hypergeometrique.h"

namespace mirtolan {

// The per-observation computation of the weighted classifier, shared by the estimator and the grid
// call: one observation's conditional errors at every rank m of the voter that completes the k
// nearest training observations. Holds the counting scratch, so each thread needs its own.
class Weighted_vote {
 public:
  // Rows of up to max_len entries, k up to max_k.
  Weighted_vote(int max_len, int max_k);
  Weighted_vote(const Weighted_vote&) = delete;
  Weighted_vote& operator=(const Weighted_vote&) = delete;

  // row[0 .. last]: the signed weights of the observation's neighbours in rank order (the counts
  // reorder them in place, which later ranks see). y: the observation's label. Writes
  // err[m - k + 1] for m = k - 1 .. last: the expected error when the rank-(m + 1) neighbour is
  // the k-th nearest training observation, rounded to double. The values for m do not depend on
  // `last`, so a shorter row gives a prefix of them.
  void errors_by_rank(double* row, double y, int k, int last, double* err);

 private:
  // Probability that class 1 wins when the rank-(m+1) neighbour votes with the multiset of
  // positions 0 .. m-1 of the row, some weight among positions 0 .. m being infinite.
  long double infinite_vote(const double* row, int m, int k, int pos_inf, int neg_inf);

  Vote_counts counts_;                // the vote counts, literal results at a lower cost
  std::unique_ptr<double[]> finite_;  // work row of the infinite-weight votes
};

// Signed weights (class-0 neighbours negative) of the first L neighbours of `rec`, in rank order:
// from the row of the caller's matrix indexed by neighbour number, or from the power e of the
// distance (1 / Puissance(distance, e); at distance 0: +inf for e > 0, 0 for e < 0).
void signed_matrix_weights(const Point_Neighbors& rec, const double* weight_row, int L,
                           double* out);
void signed_power_weights(const Point_Neighbors& rec, int e, int L, double* out);

// errors_out[i]: the probability that the weighted vote misclassifies observation i, given that i
// is in a uniformly drawn test set of size p; risk: their mean. The lists are streamed
// (for_each_literal), never stored: each observation's signed weights are gathered from its list
// as it comes into one row of scratch, and the risk sums the values in observation order
// afterwards. Requires n >= 2, k >= 1, p >= 1, k + p <= n; the caller validates (the subset counts
// included). errors_out is written at the end, after every allocation.
class kNN_pondere {
 public:
  // w: the caller's n x n matrix, row-major; w[i * n + j] is the weight of observation j's vote
  // when i is classified (read in place).
  kNN_pondere(point* points, int n, int d, int k, int p, const double* w, double* errors_out);
  // Weights 1 / Puissance(distance, e), e = power truncated toward zero (it must fit an int). A
  // neighbour at distance 0 weighs +inf for e > 0 and 0 for e < 0 (the limit of distance^|e|).
  kNN_pondere(point* points, int n, int d, int k, int p, double power, double* errors_out);
  kNN_pondere(const kNN_pondere&) = delete;
  kNN_pondere& operator=(const kNN_pondere&) = delete;

  double risk = 0.0;

 private:
  // w null: the power weights of exponent e.
  void run(point* points, int n, int d, int k, int p, const double* w, int e, double* errors_out);
};

}  // namespace mirtolan

#endif
