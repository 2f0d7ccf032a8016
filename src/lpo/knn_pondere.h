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

// The estimator's errors and risk (kNN_pondere) bit for bit, with the lists streamed
// (for_each_literal) instead of stored: each observation's signed weights are gathered from its
// list as it comes into one row of scratch, and the risk sums the values in observation order
// afterwards. w: the caller's n x n matrix, row-major, row i as kNN_pondere's weight_rows[i] (read
// in place), or null for the power weights of its second form. Writes errors_out and then
// *risk_out at the end.
void knn_pondere_streamed(point* points, int n, int d, int k, int p, const double* w, double power,
                          double* risk_out, double* errors_out);

class kNN_pondere {
 public:
  kNN_pondere() = default;
  // weight_rows[i][j] is the weight of observation j's vote when i is classified; only read.
  kNN_pondere(point* points, int n, int d, int k, int p, double** weight_rows, double* errors_out);
  // Weights 1 / Puissance(distance, e), e = power truncated toward zero (it must fit an int). A
  // neighbour at distance 0 weighs +inf for e > 0 and 0 for e < 0 (the limit of distance^|e|).
  kNN_pondere(point* points, int n, int d, int k, int p, double power, double* errors_out);
  kNN_pondere(const kNN_pondere&) = delete;
  kNN_pondere& operator=(const kNN_pondere&) = delete;

  void calcule_erreur();
  double erreur_total(int row, double* rank_prob);

  point* points = nullptr;
  // The neighbour lists: the literal k-d tree search's lists bit for bit (Exact_search).
  Exact_search* lists = nullptr;
  HyperGeometrique* hypergeometric = nullptr;
  int k = 0;
  int d = 0;
  int p = 0;
  int n = 0;
  double** weights = nullptr;  // n rows of k + p - 1 doubles: row i holds the signed weights of
                               // i's neighbours in rank order (the counts reorder them in place)
  double risk = 0.0;
  double* errors = nullptr;

 private:
  void start(point* pts, int n_, int d_, int k_, int p_);
  void finish(double* errors_out);

  std::unique_ptr<double[]> errors_;
  std::unique_ptr<HyperGeometrique> hypergeometric_;
  std::unique_ptr<double[]> weight_block_;
  std::unique_ptr<double*[]> weight_rows_;
  std::unique_ptr<Exact_search> lists_;
  std::unique_ptr<Weighted_vote> vote_;
  std::unique_ptr<double[]> rank_err_;  // errors by rank of one observation, p doubles
};

}  // namespace mirtolan

#endif
