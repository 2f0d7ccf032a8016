#include "empirical/knn_empirique.h"

#include <cstddef>
#include <functional>

#include "frame/progress.h"
#include "neighbours/distance.h"
#include "neighbours/exact_search.h"

namespace mirtolan {

namespace {

// Adds an observation's decision error to the classification total: a share against the true
// class above one half is a misclassification, exactly one half a tie counting one half. A NaN
// share (zero total vote weight) is neither and adds nothing.
void add_decision(double error, double& total) {
  if (error > 0.5) {
    total += 1.0;
  } else if (error == 0.5) {
    total += 0.5;
  }
}

}  // namespace

// The power weights are not stored as an n x n matrix: a risk method reads weight (i, i) and the
// weights of i's k - 1 nearest neighbours only, and each weight is a pure function of its pair of
// points, so computing it at the moment it is read gives the same double as a precomputed matrix
// would hold, without O(n^2) time and memory.
kNN_empirique::kNN_empirique(point* points, int n_, int d_, int k_, const double* w, double power)
    : k(k_),
      d(d_),
      n(n_),
      weights(w),
      risk(0.0),
      points_(points),
      exponent_(static_cast<int>(power)) {}

void kNN_empirique::each_observation(const std::function<void(point&, point* const*)>& fn) {
  // The lists hold k entries though k - 1 are read: which of several equidistant observations
  // lead a literal list depends on its length.
  progress_total(n);
  for_each_literal(points_, n, d, k, 1, [&fn](int, const Point_Neighbors& rec) {
    fn(*rec.query, rec.neighbors);
    poll(1);
  });
}

double kNN_empirique::weight(int i, const point& v) const {
  if (weights != nullptr)
    return weights[static_cast<std::size_t>(i) * static_cast<std::size_t>(n) +
                   static_cast<std::size_t>(v.index)];
  // exponent_ is within -INT_MAX .. INT_MAX, so its negation is an int.
  return Puissance(Distance(points_[i], v, d) + 0.01, -exponent_);
}

void kNN_empirique::kNN_empirique_calcule_risque_NPC() {
  each_observation([this](point& self, point* const* voters) {
    // Class-1 count, truncated to an integer after every addition.
    int c = static_cast<int>(self.response);
    for (int j = 0; j < k - 1; ++j) c = static_cast<int>(c + voters[j]->response);
    const double s = static_cast<double>(c) / k;
    self.error = (1.0 - self.response) * s + (1.0 - s) * self.response;
  });
  double total = 0.0;
  for (int i = 0; i < n; ++i) add_decision(points_[i].error, total);
  risk = total / n;
}

void kNN_empirique::kNN_empirique_calcule_risque_PC() {
  each_observation([this](point& self, point* const* voters) {
    const int i = static_cast<int>(&self - points_);
    const double own = weight(i, self);
    double weight_total = own;
    double weight_one = self.response == 1.0 ? own : 0.0;
    for (int j = 0; j < k - 1; ++j) {
      const double w = weight(i, *voters[j]);
      weight_total += w;
      if (voters[j]->response == 1.0) weight_one += w;
    }
    // A zero total gives a NaN share (0/0), kept as the observation's error.
    const double s = weight_one / weight_total;
    self.error = (1.0 - self.response) * s + (1.0 - s) * self.response;
  });
  double total = 0.0;
  for (int i = 0; i < n; ++i) add_decision(points_[i].error, total);
  risk = total / n;
}

void kNN_empirique::kNN_empirique_calcule_risque_NPR() {
  each_observation([this](point& self, point* const* voters) {
    double sum = self.response;
    for (int j = 0; j < k - 1; ++j) sum += voters[j]->response;
    const double residual = self.response - sum / k;
    self.error = residual * residual;
  });
  double total = 0.0;
  for (int i = 0; i < n; ++i) total = points_[i].error + total;
  risk = total / n;
}

void kNN_empirique::kNN_empirique_calcule_risque_PR() {
  each_observation([this](point& self, point* const* voters) {
    const int i = static_cast<int>(&self - points_);
    const double own = weight(i, self);
    double weight_total = own;
    double weighted_sum = own * self.response;
    for (int j = 0; j < k - 1; ++j) {
      const double w = weight(i, *voters[j]);
      weight_total += w;
      weighted_sum += w * voters[j]->response;
    }
    // A zero total weight makes the residual, and so the risk, NaN.
    const double residual = self.response - weighted_sum / weight_total;
    self.error = residual * residual;
  });
  double total = 0.0;
  for (int i = 0; i < n; ++i) total = points_[i].error + total;
  risk = total / n;
}

void kNN_empirique::Errors(double* errors_out) const {
  for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) errors_out[i] = points_[i].error;
}

}  // namespace mirtolan
