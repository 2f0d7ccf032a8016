// Empirical (resubstitution) risks of four kNN rules on the learning sample itself. Every
// observation is predicted by the rule trained on the whole sample, so its k voters are itself and
// its k - 1 nearest other observations (the k-th entry of its neighbour list is never read).
#ifndef MIRTOLAN_EMPIRICAL_KNN_EMPIRIQUE_H
#define MIRTOLAN_EMPIRICAL_KNN_EMPIRIQUE_H

#include <functional>

#include "frame/points.h"
#include "neighbours/exact_search.h"

namespace mirtolan {

class kNN_empirique {
 public:
  kNN_empirique() = default;
  // Each risk method streams every point's list of its k nearest other observations
  // (for_each_literal, 1 <= k <= n - 1): the lists are never stored. With
  // w given (the caller's n x n matrix, row-major, only read), weight (i, j) is w[i * n + j];
  // otherwise it is
  // Puissance(Distance(i, j) + 0.01, -m), m = power truncated toward zero, which the caller keeps
  // within -INT_MAX .. INT_MAX (m = 0 gives weight 1 everywhere).
  kNN_empirique(point* points, int n, int d, int k, const double* w, double power);
  kNN_empirique(const kNN_empirique&) = delete;
  kNN_empirique& operator=(const kNN_empirique&) = delete;

  // Each writes every point's `error` and sets `risk`; run exactly one, once, per object.
  void kNN_empirique_calcule_risque_NPC();  // unweighted classification
  void kNN_empirique_calcule_risque_PC();   // weighted classification
  void kNN_empirique_calcule_risque_NPR();  // unweighted regression
  void kNN_empirique_calcule_risque_PR();   // weighted regression

  // errors_out[i] := the `error` field of point i, for i = 0 .. n - 1.
  void Errors(double* errors_out) const;

  int k = 0;
  int d = 0;
  int n = 0;
  const double* weights = nullptr;  // the caller's matrix, or null for power weights
  double risk = 0.0;

 private:
  // Weight of voter v's vote when observation i is predicted.
  double weight(int i, const point& v) const;
  // fn(self, voters) for every observation, voters[0 .. k - 2] being the voters after the
  // observation itself: the first k - 1 entries of its literal list (any order of observations).
  void each_observation(const std::function<void(point&, point* const*)>& fn);

  point* points_ = nullptr;
  int exponent_ = 0;  // m: the power weights are (distance + 0.01)^(-m)
};

}  // namespace mirtolan

#endif
