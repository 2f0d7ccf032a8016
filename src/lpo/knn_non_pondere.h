// Exact leave-p-out risk of the unweighted kNN classifier (labels 0/1), in closed form.
#ifndef MIRTOLAN_LPO_KNN_NON_PONDERE_H
#define MIRTOLAN_LPO_KNN_NON_PONDERE_H

#include <memory>
#include <vector>

#include "frame/points.h"
#include "neighbours/exact_search.h"
#include "tables/hypergeometrique.h"

namespace mirtolan {

// For each observation j: the probability that the majority vote of its k nearest training
// observations misclassifies it, given that j is in a uniformly drawn test set of size p. An
// exactly tied vote (even k) counts as half an error. The risk is the mean over observations.
// Requires n >= 2, k >= 1, p >= 1, k + p <= n; the caller validates.
class kNN_non_pondere {
 public:
  kNN_non_pondere() = default;
  kNN_non_pondere(point* points, int n, int d, int k, int p, double* errors_out);
  kNN_non_pondere(const kNN_non_pondere&) = delete;
  kNN_non_pondere& operator=(const kNN_non_pondere&) = delete;

  void calcule_erreur();
  double erreur_total(int row, const double* probabilities) const;
  void _k_impaire(int row, int i, int c0, int c1, double& err) const;
  void _k_paire(int row, int i, int c0, int c1, double& err) const;

  point* points = nullptr;
  // The neighbour lists: the literal k-d tree search's lists bit for bit (Exact_search).
  Exact_search* lists = nullptr;
  HyperGeometrique* hypergeometric = nullptr;
  int k = 0;
  int d = 0;
  int p = 0;
  int n = 0;
  double risk = 0.0;
  double* errors = nullptr;

 private:
  // The row of y and z: A opposite-class and B own-class labels among the first i - 1 neighbours,
  // from which the other k - 1 voters are drawn, and the largest number of opposite voters drawn
  // with which y still keeps (odd k) or ties (even k) the vote.
  struct Draw {
    int A, B, x;
  };
  Draw draw(int row, int i, int c0, int c1) const;

  // Conditional errors already computed in this call, by (position, opposite count, same class).
  mutable std::vector<double> memo_;
  mutable std::vector<unsigned char> known_;
  std::unique_ptr<HyperGeometrique> hypergeometric_;
  std::unique_ptr<double[]> errors_;
  std::unique_ptr<Exact_search> lists_;
};

}  // namespace mirtolan

#endif
