// mirtolan_empirical_multiclass: the resubstitution risk of the kNN classifier with any number of
// classes. Each observation is predicted by the rule trained on the whole sample: it votes for its
// own class together with its k - 1 nearest other observations (equidistant ones ranked by
// observation number, as in the grid), and its loss is 1 - [y in T] / |T| for the tied set T of
// the classes with the most votes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "frame/guard.h"
#include "frame/points.h"
#include "frame/progress.h"
#include "frame/status.h"
#include "frame/validate.h"
#include "neighbours/exact_search.h"

namespace mirtolan {
namespace {

int call_empirical_multiclass(const double* x, const double* y, int n, int d, int k,
                              double* risk_out, double* errors_out) {
  const char* fn = "mirtolan_empirical_multiclass";
  if (!check_pointer(fn, "x", x) || !check_pointer(fn, "y", y) ||
      !check_pointer(fn, "risk_out", risk_out) || !check_pointer(fn, "errors_out", errors_out) ||
      !check_shape(fn, n, d) || !check_range(fn, "k", k, 1, n, "n") ||
      !check_elements(fn, "n * (k - 1)", static_cast<std::int64_t>(n) * (k - 1),
                      sizeof(void*) + sizeof(double)) ||
      !check_coordinates(fn, x, n, d)) {
    return MIRTOLAN_INVALID_ARGUMENT;
  }
  int classes = 0;
  if (!check_class_labels(fn, y, n, &classes)) return MIRTOLAN_INVALID_ARGUMENT;

  const std::size_t un = static_cast<std::size_t>(n);
  make_points pts(x, y, n, d);
  std::vector<int> label(un);
  for (std::size_t i = 0; i < un; ++i) label[i] = static_cast<int>(y[i]);
  std::vector<int> votes(static_cast<std::size_t>(classes), 0);
  std::vector<int> voters(static_cast<std::size_t>(k));
  std::vector<double> loss(un);
  // Observation i's loss from its k - 1 nearest others (near[t - 1].idx for voter t).
  auto vote = [&](int i, const Near* near) {
    voters[0] = label[static_cast<std::size_t>(i)];
    for (int t = 1; t < k; ++t)
      voters[static_cast<std::size_t>(t)] = label[static_cast<std::size_t>(near[t - 1].idx)];
    int most = 0;
    for (int c : voters) most = std::max(most, ++votes[static_cast<std::size_t>(c)]);
    const bool wins = votes[static_cast<std::size_t>(voters[0])] == most;
    // |T|: each class at the top counted once (its count is cleared when first met).
    int tied = 0;
    for (int c : voters) {
      int& v = votes[static_cast<std::size_t>(c)];
      if (v == most) ++tied;
      v = 0;
    }
    loss[static_cast<std::size_t>(i)] = wins ? 1.0 - 1.0 / tied : 1.0;
  };
  progress_total(n);
  if (k >= 2) {
    // The lists are streamed, one at a time, never stored.
    for_each_nearest(pts.points, n, d, k - 1, 1, 0, n, std::function<void()>(),
                     [&](int, int i, const Near* near) {
                       vote(i, near);
                       poll(1);
                     });
  } else {
    for (int i = 0; i < n; ++i) {
      vote(i, nullptr);
      poll(1);
    }
  }
  double total = 0.0;
  for (std::size_t i = 0; i < un; ++i) total = total + loss[i];
  for (std::size_t i = 0; i < un; ++i) errors_out[i] = loss[i];
  *risk_out = total / n;
  return MIRTOLAN_OK;
}

}  // namespace
}  // namespace mirtolan

extern "C" {

MIRTOLAN_API int mirtolan_empirical_multiclass(const double* x, const double* y, int n, int d,
                                               int k, double* risk_out, double* errors_out) {
  return mirtolan::guarded("mirtolan_empirical_multiclass", risk_out, [&] {
    return mirtolan::call_empirical_multiclass(x, y, n, d, k, risk_out, errors_out);
  });
}

}  // extern "C"
