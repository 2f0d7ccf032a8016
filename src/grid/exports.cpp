// mirtolan_lpo_grid: leave-p-out risks over a grid of k and p from one neighbour search.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "frame/exact_sum.h"
#include "frame/guard.h"
#include "frame/points.h"
#include "frame/status.h"
#include "frame/validate.h"
#include "grid/lpo_grid.h"
#include "grid/lpo_grid_multiclass.h"
#include "lpo/knn_multiclass.h"
#include "lpo/rank_probabilities.h"
#include "lpo/weighted_checks.h"
#include "neighbours/index.h"
#include "tables/hypergeometrique.h"

namespace mirtolan {
namespace {

// The limit is spelled again as the text "1024" in check_grid_shape's message, so the two have to
// change together.
constexpr int kMaxThreads = 1024;

// The shape of a grid call, shared by both grid functions: the data's shape, the grid's sizes, the
// range of observations and the thread count.
bool check_grid_shape(const char* fn, int n, int d, int nk, int np, int obs_begin, int obs_end,
                      int threads) {
  // The order of the chain matters: n is validated before it serves as an upper limit, and
  // obs_begin before it becomes the lower limit of obs_end. obs_begin == obs_end is accepted and
  // means an empty range.
  return check_shape(fn, n, d) && check_range(fn, "nk", nk, 1, n, "n") &&
         check_range(fn, "np", np, 1, n, "n") &&
         check_range(fn, "obs_begin", obs_begin, 0, n, "n") &&
         check_range(fn, "obs_end", obs_end, obs_begin, n, "n") &&
         check_range(fn, "threads", threads, 1, kMaxThreads, "1024");
}

// The sizes a grid call allocates (cells, per-observation values, neighbour lists up to the largest
// k + p - 1) fit in memory arithmetic, and the coordinates are usable.
// x null: the coordinates of an index, checked when it was made.
bool check_grid_extent(const char* fn, const double* x, int n, int d, int nk, int np, int obs_begin,
                       int obs_end, std::int64_t largest) {
  const std::int64_t cells = static_cast<std::int64_t>(nk) * np;
  const std::int64_t span = static_cast<std::int64_t>(obs_end) - obs_begin;
  // The coordinate scan comes last because it alone reads data, n * d values of it; the size
  // checks before it cost nothing. A neighbour list entry is counted as one pointer plus one
  // double.
  return check_elements(fn, "nk * np", cells, sizeof(double)) &&
         check_elements(fn, "(obs_end - obs_begin) * nk * np", span * cells, sizeof(double)) &&
         check_elements(fn, "(obs_end - obs_begin) * (largest k + p - 1)", span * largest,
                        sizeof(void*) + sizeof(double)) &&
         (x == nullptr || check_coordinates(fn, x, n, d));
}

// The point records of one call: a copy of x with y, or an index's coordinates with y.
class Call_points {
 public:
  // Exactly one of the two owners is filled, and points aliases its memory, so the records live
  // only as long as this object. With an index, x, n and d are not read, which is why the caller
  // may pass a null x.
  Call_points(const mirtolan_index* index, const double* x, const double* y, int n, int d) {
    if (index != nullptr) {
      shared_ = index->points_with(y);
      points = shared_.get();
    } else {
      own_.reset(new make_points(x, y, n, d));
      points = own_->points;
    }
  }
  point* points = nullptr;

 private:
  std::unique_ptr<make_points> own_;
  std::unique_ptr<point[]> shared_;
};

// The four unweighted grid functions. tolerance: false for mirtolan_lpo_grid (tol, sums_out and
// depth_out unused: every rank kept, the risks summed in observation order); true for
// mirtolan_lpo_grid_tol (ranks cut at tol, the risks summed exactly). index: null for the forms
// that take x, n and d; else the handle of the _on forms (x, n and d are then the index's).
int call_lpo_grid(const char* fn, bool tolerance, const mirtolan_index* index, int rule,
                  const double* x, const double* y, int n, int d, const int* ks, int nk,
                  const int* ps, int np, double tol, double* risks_out, double* errors_out,
                  std::int64_t* sums_out, int* depth_out, int obs_begin, int obs_end, int threads) {
  // This has to come before every check: the _on exports pass 0 for n and d, which check_shape
  // would refuse. Clearing x makes check_grid_extent skip the coordinate scan.
  if (index != nullptr) {
    x = nullptr;
    n = index->n;
    d = index->d;
  }
  // Unknown rules have to stop here, because further down whatever is neither multi-class nor
  // binary is handled as regression.
  if (rule != MIRTOLAN_GRID_NP_BINAIRE && rule != MIRTOLAN_GRID_NP_REGRESSION &&
      rule != MIRTOLAN_GRID_NP_MULTICLASS) {
    set_status(MIRTOLAN_INVALID_ARGUMENT,
               "%s: rule = %d is not a supported rule (MIRTOLAN_GRID_NP_BINAIRE = 0, "
               "MIRTOLAN_GRID_NP_REGRESSION = 1, MIRTOLAN_GRID_NP_MULTICLASS = 5)",
               fn, rule);
    return MIRTOLAN_INVALID_ARGUMENT;
  }
  // The optional outputs errors_out, sums_out and depth_out are not tested, so a null there does
  // not fail the call. The pointer tests precede the loops below, which read ks and ps.
  if ((index == nullptr && !check_pointer(fn, "x", x)) || !check_pointer(fn, "y", y) ||
      !check_pointer(fn, "ks", ks) || !check_pointer(fn, "ps", ps) ||
      !check_pointer(fn, "risks_out", risks_out) ||
      !check_grid_shape(fn, n, d, nk, np, obs_begin, obs_end, threads)) {
    return MIRTOLAN_INVALID_ARGUMENT;
  }
  // The negated form also rejects a NaN tol. 0 is allowed and keeps all ranks.
  if (tolerance && !(tol >= 0.0 && tol < 1.0)) {
    set_status(MIRTOLAN_INVALID_ARGUMENT, "%s: tol = %g is outside [0, 1)", fn, tol);
    return MIRTOLAN_INVALID_ARGUMENT;
  }
  if (tolerance && rule == MIRTOLAN_GRID_NP_REGRESSION && tol != 0.0) {
    // Its values are not probability-weighted sums of bounded losses: no cut is certified.
    set_status(MIRTOLAN_INVALID_ARGUMENT,
               "%s: tol = %g must be 0 for MIRTOLAN_GRID_NP_REGRESSION (its squared losses are "
               "unbounded, so leaving ranks out has no bound)",
               fn, tol);
    return MIRTOLAN_INVALID_ARGUMENT;
  }
  // Every pair is checked before certified_length sees it and before the sums for largest are
  // formed. Since k + p - 1 <= n - 1 then holds, those sums stay within int. Duplicate entries in
  // ks or ps are accepted and simply give equal cells.
  for (int a = 0; a < nk; ++a) {
    for (int b = 0; b < np; ++b) {
      if (!check_lpo_kp(fn, n, ks[a], ps[b])) return MIRTOLAN_INVALID_ARGUMENT;
    }
  }
  // The ranks each cell keeps: all p, or the certified cut at tol.
  std::vector<int> lengths(static_cast<std::size_t>(nk) * static_cast<std::size_t>(np));
  // The hypergeometric table is built only when there is something to cut; with tol = 0 each cell
  // keeps its full p.
  if (tolerance && tol > 0.0) {
    const HyperGeometrique hg(n);
    for (int a = 0; a < nk; ++a)
      for (int b = 0; b < np; ++b)
        lengths[static_cast<std::size_t>(a) * np + b] = certified_length(hg, n, ks[a], ps[b], tol);
  } else {
    for (int a = 0; a < nk; ++a)
      for (int b = 0; b < np; ++b) lengths[static_cast<std::size_t>(a) * np + b] = ps[b];
  }
  // The depth of the neighbour search, taken after the cut: a cell with k = 3 and p = 10 needs 3 +
  // 10 - 1 = 12 neighbours, but only 3 + 4 - 1 = 6 if the tolerance keeps 4 ranks. The deepest
  // cell decides for the whole grid, since all cells share one search.
  std::int64_t largest = 1;
  for (int a = 0; a < nk; ++a)
    for (int b = 0; b < np; ++b)
      largest = std::max<std::int64_t>(largest,
                                       ks[a] + lengths[static_cast<std::size_t>(a) * np + b] - 1);
  // Runs before the point records are made, so an oversized request is answered with a status
  // instead of a failed allocation.
  if (!check_grid_extent(fn, x, n, d, nk, np, obs_begin, obs_end, largest)) {
    return MIRTOLAN_INVALID_ARGUMENT;
  }
  // The extras only borrow: lengths belongs to this function and the tree to the index, so both
  // have to outlive the grid call below. Without a tolerance the cut, the exact summation and the
  // sums output keep their defaults.
  Grid_extras extras;
  if (index != nullptr) extras.tree = index->tree.get();
  if (tolerance) {
    extras.lengths = lengths.data();
    extras.exact = true;
    extras.sums = sums_out;
  }
  // The limit is compared with the depth after the cut, so a positive tol can admit a grid whose
  // full k + p - 1 would be refused.
  if (rule == MIRTOLAN_GRID_NP_MULTICLASS) {
    // Beyond this list length the closed form's sums of binomial products could leave the
    // extended range.
    if (largest > kMulticlassMaxRank) {
      set_status(MIRTOLAN_INVALID_ARGUMENT,
                 "%s: k + p - 1 = %lld exceeds %d, the largest the multi-class rule accepts", fn,
                 static_cast<long long>(largest), kMulticlassMaxRank);
      return MIRTOLAN_INVALID_ARGUMENT;
    }
    int classes = 0;
    // Has to pass before the labels are converted: it guarantees integers in 0 .. n - 1, so the
    // casts to int lose nothing. It also supplies the class count that the grid function needs.
    if (!check_class_labels(fn, y, n, &classes)) return MIRTOLAN_INVALID_ARGUMENT;
    Call_points pts(index, x, y, n, d);
    std::unique_ptr<int[]> labels(new int[static_cast<std::size_t>(n)]);
    for (int i = 0; i < n; ++i) labels[static_cast<std::size_t>(i)] = static_cast<int>(y[i]);
    // Written only after the last check, so a rejected call leaves *depth_out as it was. The value
    // is the common search depth, not a depth per cell.
    if (depth_out != nullptr) *depth_out = static_cast<int>(largest);
    lpo_grid_multiclass(pts.points, labels.get(), classes, n, d, ks, nk, ps, np, obs_begin, obs_end,
                        threads, risks_out, errors_out, extras);
    return MIRTOLAN_OK;
  }
  // Multi-class calls have returned by now, so a rule that is not binary is regression here. That
  // choice sets both the test on y and the rule passed to lpo_grid.
  const bool classifier = rule == MIRTOLAN_GRID_NP_BINAIRE;
  if (classifier ? !check_labels(fn, y, n)
                 : !check_finite(fn, "y", y, static_cast<std::size_t>(n))) {
    return MIRTOLAN_INVALID_ARGUMENT;
  }
  Call_points pts(index, x, y, n, d);
  if (depth_out != nullptr) *depth_out = static_cast<int>(largest);
  lpo_grid(classifier ? Grid_rule::classifier : Grid_rule::regression, pts.points, n, d, ks, nk, ps,
           np, obs_begin, obs_end, threads, risks_out, errors_out, extras);
  return MIRTOLAN_OK;
}

// Three flags derived from rule steer the checks: whether weights come from the n * n matrix w or
// from power, whether y holds labels or responses, and whether the exact variant is wanted. The
// input a rule does not use is ignored, so w may be null for the power rules. There is no index
// form and no tolerance here.
int call_lpo_grid_weighted(int rule, const double* x, const double* y, const double* w,
                           double power, int n, int d, const int* ks, int nk, const int* ps, int np,
                           double* risks_out, double* errors_out, int obs_begin, int obs_end,
                           int threads) {
  const char* fn = "mirtolan_lpo_grid_weighted";
  if (rule != MIRTOLAN_GRID_PONDERE_BINAIRE && rule != MIRTOLAN_GRID_PUISSANCE_BINAIRE &&
      rule != MIRTOLAN_GRID_P_REGRESSION && rule != MIRTOLAN_GRID_PONDERE_BINAIRE_EXACT &&
      rule != MIRTOLAN_GRID_PUISSANCE_BINAIRE_EXACT) {
    set_status(
        MIRTOLAN_INVALID_ARGUMENT,
        "%s: rule = %d is not a supported rule (MIRTOLAN_GRID_PONDERE_BINAIRE = 2, "
        "MIRTOLAN_GRID_PUISSANCE_BINAIRE = 3, MIRTOLAN_GRID_P_REGRESSION = 4, "
        "MIRTOLAN_GRID_PONDERE_BINAIRE_EXACT = 6, MIRTOLAN_GRID_PUISSANCE_BINAIRE_EXACT = 7)",
        fn, rule);
    return MIRTOLAN_INVALID_ARGUMENT;
  }
  // Of the five rules, 2 and 6 are matrix classifiers, 3 and 7 are power classifiers, and 4 is the
  // matrix regression, the one rule that is not a classifier.
  const bool matrix =
      rule != MIRTOLAN_GRID_PUISSANCE_BINAIRE && rule != MIRTOLAN_GRID_PUISSANCE_BINAIRE_EXACT;
  const bool classifier = rule != MIRTOLAN_GRID_P_REGRESSION;
  const bool exact =
      rule == MIRTOLAN_GRID_PONDERE_BINAIRE_EXACT || rule == MIRTOLAN_GRID_PUISSANCE_BINAIRE_EXACT;
  // check_power_truncates_to_int guards the cast of power to int near the end; converting a double
  // whose truncated value does not fit is undefined in C++. The n * n test applies to the power
  // rules as well, though they take no matrix.
  if (!check_pointer(fn, "x", x) || !check_pointer(fn, "y", y) ||
      (matrix && !check_pointer(fn, "w", w)) || !check_pointer(fn, "ks", ks) ||
      !check_pointer(fn, "ps", ps) || !check_pointer(fn, "risks_out", risks_out) ||
      !check_grid_shape(fn, n, d, nk, np, obs_begin, obs_end, threads) ||
      (!matrix && !check_power_truncates_to_int(fn, power)) ||
      !check_elements(fn, "n * n", static_cast<std::int64_t>(n) * n, sizeof(double))) {
    return MIRTOLAN_INVALID_ARGUMENT;
  }
  std::int64_t largest = 1;
  for (int a = 0; a < nk; ++a) {
    for (int b = 0; b < np; ++b) {
      // check_lpo_kp comes first, so the later tests see only valid pairs and ks[a] + ps[b] - 1
      // below stays at most n - 1. The count width matters to classifiers alone, the exact parts
      // to the two exact rules.
      if (!check_lpo_kp(fn, n, ks[a], ps[b]) ||
          (classifier && !check_count_width(fn, ks[a], ps[b])) ||
          (exact && !check_exact_parts(fn, ks[a], ps[b]))) {
        return MIRTOLAN_INVALID_ARGUMENT;
      }
      // No ranks are cut in the weighted grid, so the depth is the full k + p - 1 of the deepest
      // cell.
      if (ks[a] + ps[b] - 1 > largest) largest = ks[a] + ps[b] - 1;
    }
  }
  if (!check_grid_extent(fn, x, n, d, nk, np, obs_begin, obs_end, largest)) {
    return MIRTOLAN_INVALID_ARGUMENT;
  }
  const std::size_t nn = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
  if (classifier ? !check_labels(fn, y, n)
                 : !check_finite(fn, "y", y, static_cast<std::size_t>(n))) {
    return MIRTOLAN_INVALID_ARGUMENT;
  }
  // A classifier tolerates infinite weights and refuses only NaN, while regression needs every
  // weight finite. The scan reads n * n entries, so it waits until the cheaper checks have passed.
  if (matrix && (classifier ? !check_not_nan(fn, "w", w, nn) : !check_finite(fn, "w", w, nn))) {
    return MIRTOLAN_INVALID_ARGUMENT;
  }
  make_points pts(x, y, n, d);
  // The starting value serves MIRTOLAN_GRID_P_REGRESSION, the one accepted rule without a case of
  // its own. A newly accepted rule needs a case here, or it would silently run as regression.
  Weighted_grid_rule r = Weighted_grid_rule::matrix_regression;
  switch (rule) {
    case MIRTOLAN_GRID_PONDERE_BINAIRE:
      r = Weighted_grid_rule::matrix_classifier;
      break;
    case MIRTOLAN_GRID_PUISSANCE_BINAIRE:
      r = Weighted_grid_rule::power_classifier;
      break;
    case MIRTOLAN_GRID_PONDERE_BINAIRE_EXACT:
      r = Weighted_grid_rule::matrix_classifier_exact;
      break;
    case MIRTOLAN_GRID_PUISSANCE_BINAIRE_EXACT:
      r = Weighted_grid_rule::power_classifier_exact;
      break;
    default:
      break;
  }
  // The exponent is power truncated toward zero, as knn_Puissance_binaire takes it.
  const int exponent = matrix ? 0 : static_cast<int>(power);
  // Whichever weight source the rule does not use is passed neutrally: a null w for the power
  // rules, exponent 0 for the matrix rules.
  lpo_grid_weighted(r, pts.points, matrix ? w : nullptr, exponent, n, d, ks, nk, ps, np, obs_begin,
                    obs_end, threads, risks_out, errors_out);
  return MIRTOLAN_OK;
}

}  // namespace
}  // namespace mirtolan

extern "C" {

// The plain form: no index and no tolerance, so the 0.0 and the two nulls only fill parameters
// that call_lpo_grid leaves unused in this mode.
MIRTOLAN_API int mirtolan_lpo_grid(int rule, const double* x, const double* y, int n, int d,
                                   const int* ks, int nk, const int* ps, int np, double* risks_out,
                                   double* errors_out, int obs_begin, int obs_end, int threads) {
  return mirtolan::guarded("mirtolan_lpo_grid", nullptr, [&] {
    return mirtolan::call_lpo_grid("mirtolan_lpo_grid", false, nullptr, rule, x, y, n, d, ks, nk,
                                   ps, np, 0.0, risks_out, errors_out, nullptr, nullptr, obs_begin,
                                   obs_end, threads);
  });
}

MIRTOLAN_API int mirtolan_lpo_grid_tol(int rule, const double* x, const double* y, int n, int d,
                                       const int* ks, int nk, const int* ps, int np, double tol,
                                       double* risks_out, double* errors_out, long long* sums_out,
                                       int* depth_out, int obs_begin, int obs_end, int threads) {
  // The pointer cast below reads the caller's long long array as std::int64_t, which on some
  // platforms is long, a distinct type of the same size; the assertion pins that size.
  static_assert(sizeof(long long) == sizeof(std::int64_t), "sums are 64-bit words");
  return mirtolan::guarded("mirtolan_lpo_grid_tol", nullptr, [&] {
    return mirtolan::call_lpo_grid("mirtolan_lpo_grid_tol", true, nullptr, rule, x, y, n, d, ks, nk,
                                   ps, np, tol, risks_out, errors_out,
                                   reinterpret_cast<std::int64_t*>(sums_out), depth_out, obs_begin,
                                   obs_end, threads);
  });
}

// Rounds count sums, each kSumWords words long and laid out as sums_out has them, to one double
// each. It does not divide: to get a risk from the added sums of several ranges, the caller still
// multiplies by 1.0 / n, as reduce_exact does. A count of 0 writes nothing, but both pointers must
// still be non-null.
MIRTOLAN_API int mirtolan_sum_round(const long long* sums, int count, double* out) {
  return mirtolan::guarded("mirtolan_sum_round", nullptr, [&] {
    const char* fn = "mirtolan_sum_round";
    if (!mirtolan::check_pointer(fn, "sums", sums) || !mirtolan::check_pointer(fn, "out", out) ||
        !mirtolan::check_range(fn, "count", count, 0, 1 << 30, "2^30")) {
      return MIRTOLAN_INVALID_ARGUMENT;
    }
    const std::int64_t* words = reinterpret_cast<const std::int64_t*>(sums);
    for (int c = 0; c < count; ++c)
      out[c] = mirtolan::round_sum(words + static_cast<std::size_t>(c) * mirtolan::kSumWords);
    return MIRTOLAN_OK;
  });
}

MIRTOLAN_API int mirtolan_lpo_grid_weighted(int rule, const double* x, const double* y,
                                            const double* w, double power, int n, int d,
                                            const int* ks, int nk, const int* ps, int np,
                                            double* risks_out, double* errors_out, int obs_begin,
                                            int obs_end, int threads) {
  return mirtolan::guarded("mirtolan_lpo_grid_weighted", nullptr, [&] {
    return mirtolan::call_lpo_grid_weighted(rule, x, y, w, power, n, d, ks, nk, ps, np, risks_out,
                                            errors_out, obs_begin, obs_end, threads);
  });
}

// The index has to be checked here, because call_lpo_grid takes a null index to mean the form with
// x and would then complain about x. The zeros for n and d are replaced by the index's own values.
MIRTOLAN_API int mirtolan_lpo_grid_on(const mirtolan_index* index, int rule, const double* y,
                                      const int* ks, int nk, const int* ps, int np,
                                      double* risks_out, double* errors_out, int obs_begin,
                                      int obs_end, int threads) {
  return mirtolan::guarded("mirtolan_lpo_grid_on", nullptr, [&] {
    const char* fn = "mirtolan_lpo_grid_on";
    if (!mirtolan::check_index(fn, index)) return MIRTOLAN_INVALID_ARGUMENT;
    return mirtolan::call_lpo_grid(fn, false, index, rule, nullptr, y, 0, 0, ks, nk, ps, np, 0.0,
                                   risks_out, errors_out, nullptr, nullptr, obs_begin, obs_end,
                                   threads);
  });
}

// Combines both variations: the shape and tree come from the index, and the ranks are cut at tol
// with exact sums. Apart from the source of the points it follows the same path as
// mirtolan_lpo_grid_tol.
MIRTOLAN_API int mirtolan_lpo_grid_tol_on(const mirtolan_index* index, int rule, const double* y,
                                          const int* ks, int nk, const int* ps, int np, double tol,
                                          double* risks_out, double* errors_out,
                                          long long* sums_out, int* depth_out, int obs_begin,
                                          int obs_end, int threads) {
  return mirtolan::guarded("mirtolan_lpo_grid_tol_on", nullptr, [&] {
    const char* fn = "mirtolan_lpo_grid_tol_on";
    if (!mirtolan::check_index(fn, index)) return MIRTOLAN_INVALID_ARGUMENT;
    return mirtolan::call_lpo_grid(fn, true, index, rule, nullptr, y, 0, 0, ks, nk, ps, np, tol,
                                   risks_out, errors_out, reinterpret_cast<std::int64_t*>(sums_out),
                                   depth_out, obs_begin, obs_end, threads);
  });
}

}  // extern "C"
