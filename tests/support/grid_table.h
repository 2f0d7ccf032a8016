// mirtolan_lpo_grid and mirtolan_lpo_grid_weighted for the harnesses (allocation-failure sweep,
// threads, adversarial inputs, fuzzing): one argument record, output buffers with guard cells, and
// a call through the export.
#ifndef MIRTOLAN_TESTS_SUPPORT_GRID_TABLE_H
#define MIRTOLAN_TESTS_SUPPORT_GRID_TABLE_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "mirtolan.h"

namespace mirtolan_test {

// Every argument of mirtolan_lpo_grid; the vectors hold the data, the scalars are passed as they
// stand (nk and np may differ from the vector sizes, to test their limits).
struct GridCall {
  int rule = MIRTOLAN_GRID_NP_BINAIRE;
  bool weighted = false;  // called through mirtolan_lpo_grid_weighted
  int n = 0, d = 0;
  std::vector<double> x, y, w;
  double power = 2.0;
  std::vector<int> ks, ps;
  int nk = 0, np = 0;
  int obs_begin = 0, obs_end = 0;
  int threads = 1;
  bool with_errors = true;  // false: errors_out is null
  // Below 0: called through mirtolan_lpo_grid (or _weighted); else through mirtolan_lpo_grid_tol
  // with this tol (the unweighted rules only), its sums and depth outputs left null.
  double tol = -1.0;
  // Pointer arguments to pass as null ("x", "y", "w", "ks", "ps", "risks_out").
  std::string null_pointer;
  // Not null (unweighted rules): called through mirtolan_lpo_grid_on (or mirtolan_lpo_grid_tol_on)
  // with this index, made by make_grid_index from x, n and d; the call's x, n and d are unused.
  const mirtolan_index* index = nullptr;
};

// An index over c's data, made on c.threads threads; released when it goes out of scope.
class GridIndex {
 public:
  explicit GridIndex(const GridCall& c) {
    status_ = mirtolan_index_new(c.x.data(), c.n, c.d, c.threads, &index_);
  }
  GridIndex(const GridIndex&) = delete;
  GridIndex& operator=(const GridIndex&) = delete;
  ~GridIndex() { mirtolan_index_free(index_); }
  int status() const { return status_; }
  const mirtolan_index* get() const { return index_; }

 private:
  mirtolan_index* index_ = nullptr;
  int status_ = MIRTOLAN_INTERNAL_ERROR;
};

inline bool grid_weighted_rule(int rule) {
  return rule == MIRTOLAN_GRID_PONDERE_BINAIRE || rule == MIRTOLAN_GRID_PUISSANCE_BINAIRE ||
         rule == MIRTOLAN_GRID_P_REGRESSION || rule == MIRTOLAN_GRID_PONDERE_BINAIRE_EXACT ||
         rule == MIRTOLAN_GRID_PUISSANCE_BINAIRE_EXACT;
}
inline bool grid_classifier_rule(int rule) {
  return rule == MIRTOLAN_GRID_NP_BINAIRE || rule == MIRTOLAN_GRID_PONDERE_BINAIRE ||
         rule == MIRTOLAN_GRID_PUISSANCE_BINAIRE || rule == MIRTOLAN_GRID_NP_MULTICLASS ||
         rule == MIRTOLAN_GRID_PONDERE_BINAIRE_EXACT ||
         rule == MIRTOLAN_GRID_PUISSANCE_BINAIRE_EXACT;
}
inline const char* grid_rule_name(int rule) {
  switch (rule) {
    case MIRTOLAN_GRID_NP_BINAIRE:
      return "classifier";
    case MIRTOLAN_GRID_NP_REGRESSION:
      return "regression";
    case MIRTOLAN_GRID_PONDERE_BINAIRE:
      return "weighted_classifier";
    case MIRTOLAN_GRID_PUISSANCE_BINAIRE:
      return "power_classifier";
    case MIRTOLAN_GRID_P_REGRESSION:
      return "weighted_regression";
    case MIRTOLAN_GRID_NP_MULTICLASS:
      return "multiclass";
    case MIRTOLAN_GRID_PONDERE_BINAIRE_EXACT:
      return "weighted_classifier_exact";
    case MIRTOLAN_GRID_PUISSANCE_BINAIRE_EXACT:
      return "power_classifier_exact";
    default:
      return "invalid";
  }
}
// Every rule of the two grid functions.
inline std::vector<int> grid_rules() {
  return {MIRTOLAN_GRID_NP_BINAIRE,
          MIRTOLAN_GRID_NP_REGRESSION,
          MIRTOLAN_GRID_PONDERE_BINAIRE,
          MIRTOLAN_GRID_PUISSANCE_BINAIRE,
          MIRTOLAN_GRID_P_REGRESSION,
          MIRTOLAN_GRID_NP_MULTICLASS,
          MIRTOLAN_GRID_PONDERE_BINAIRE_EXACT,
          MIRTOLAN_GRID_PUISSANCE_BINAIRE_EXACT};
}

// Coordinates in [0, 1), labels with both classes (four for the multi-class rule) or responses in
// [-1, 1), weights in (0, 1] for the weighted rules, power 2, the whole range of observations.
// Deterministic in the seed.
inline GridCall make_grid_call(int rule, int n, int d, std::vector<int> ks, std::vector<int> ps,
                               int threads, std::uint64_t seed) {
  std::mt19937_64 gen(seed);
  auto uniform = [&gen] { return static_cast<double>(gen() >> 11) * 0x1.0p-53; };
  GridCall c;
  c.rule = rule;
  c.weighted = grid_weighted_rule(rule);
  c.n = n;
  c.d = d;
  const std::size_t un = static_cast<std::size_t>(n);
  c.x.resize(un * static_cast<std::size_t>(d));
  for (double& v : c.x) v = uniform();
  c.y.resize(un);
  if (rule == MIRTOLAN_GRID_NP_MULTICLASS) {
    for (double& v : c.y) v = static_cast<double>(gen() % 4u);
    c.y[0] = 0.0;
    c.y[un - 1] = 3.0;
  } else if (grid_classifier_rule(rule)) {
    for (double& v : c.y) v = static_cast<double>(gen() & 1u);
    c.y[0] = 0.0;
    c.y[un - 1] = 1.0;
  } else {
    for (double& v : c.y) v = 2.0 * uniform() - 1.0;
  }
  if (c.weighted) {
    c.w.resize(un * un);
    for (double& v : c.w) v = 1.0 - uniform();
  }
  c.ks = std::move(ks);
  c.ps = std::move(ps);
  c.nk = static_cast<int>(c.ks.size());
  c.np = static_cast<int>(c.ps.size());
  c.obs_begin = 0;
  c.obs_end = n;
  c.threads = threads;
  return c;
}

// risks_out and errors_out with a guard cell on each side and a known filling inside. Sized from
// the vectors and the range actually held, never from a size the call must reject.
class GridOutputs {
 public:
  static constexpr double kGuard = -98765.25;
  static constexpr double kFill = -4321.125;

  explicit GridOutputs(const GridCall& c) {
    const std::size_t cells = c.ks.size() * c.ps.size();
    const long span = std::max(0L, std::min<long>(c.obs_end, c.n) - std::max(c.obs_begin, 0));
    risks_.assign(cells + 2, kFill);
    errors_.assign(static_cast<std::size_t>(span) * cells + 2, kFill);
    reset();
  }
  void reset() {
    for (std::vector<double>* v : {&risks_, &errors_}) {
      std::fill(v->begin(), v->end(), kFill);
      v->front() = v->back() = kGuard;
    }
  }
  double* risks() { return risks_.data() + 1; }
  double* errors() { return errors_.data() + 1; }
  bool guards_intact() const {
    for (const std::vector<double>* v : {&risks_, &errors_})
      if (!(v->front() == kGuard && v->back() == kGuard)) return false;
    return true;
  }
  bool untouched() const {
    for (const std::vector<double>* v : {&risks_, &errors_})
      for (std::size_t i = 1; i + 1 < v->size(); ++i)
        if (!((*v)[i] == kFill)) return false;
    return true;
  }
  bool errors_untouched() const {
    for (std::size_t i = 1; i + 1 < errors_.size(); ++i)
      if (!(errors_[i] == kFill)) return false;
    return true;
  }
  std::vector<double> risk_values() const {
    return std::vector<double>(risks_.begin() + 1, risks_.end() - 1);
  }
  std::vector<double> error_values() const {
    return std::vector<double>(errors_.begin() + 1, errors_.end() - 1);
  }
  // Both arrays as bytes, for bit-for-bit comparisons.
  std::vector<unsigned char> bytes() const {
    std::vector<unsigned char> b;
    for (const std::vector<double>* v : {&risks_, &errors_}) {
      const unsigned char* p = reinterpret_cast<const unsigned char*>(v->data() + 1);
      b.insert(b.end(), p, p + (v->size() - 2) * sizeof(double));
    }
    return b;
  }

 private:
  std::vector<double> risks_, errors_;
};

inline int call_grid(const GridCall& c, GridOutputs& out) {
  auto pick = [&c](const char* name, const void* p) {
    return c.null_pointer == name ? nullptr : p;
  };
  const double* x = static_cast<const double*>(pick("x", c.x.data()));
  const double* y = static_cast<const double*>(pick("y", c.y.data()));
  const int* ks = static_cast<const int*>(pick("ks", c.ks.data()));
  const int* ps = static_cast<const int*>(pick("ps", c.ps.data()));
  double* risks = c.null_pointer == "risks_out" ? nullptr : out.risks();
  double* errors = c.with_errors ? out.errors() : nullptr;
  if (c.weighted) {
    const double* w = static_cast<const double*>(pick("w", c.w.data()));
    return mirtolan_lpo_grid_weighted(c.rule, x, y, w, c.power, c.n, c.d, ks, c.nk, ps, c.np, risks,
                                      errors, c.obs_begin, c.obs_end, c.threads);
  }
  if (c.index != nullptr) {
    if (c.tol >= 0.0) {
      constexpr std::size_t kCells = 16;
      long long sums[kCells * MIRTOLAN_SUM_WORDS];
      const bool with_sums = c.ks.size() * c.ps.size() <= kCells;
      const int st = mirtolan_lpo_grid_tol_on(c.index, c.rule, y, ks, c.nk, ps, c.np, c.tol, risks,
                                              errors, with_sums ? sums : nullptr, nullptr,
                                              c.obs_begin, c.obs_end, c.threads);
      if (st != MIRTOLAN_OK || !with_sums || risks == nullptr) return st;
      for (int cell = 0; cell < c.nk * c.np; ++cell) {
        double rounded = 0.0;
        if (mirtolan_sum_round(sums + cell * MIRTOLAN_SUM_WORDS, 1, &rounded) != MIRTOLAN_OK ||
            !((1.0 / c.n) * rounded == risks[cell]))
          return MIRTOLAN_INTERNAL_ERROR;
      }
      return st;
    }
    return mirtolan_lpo_grid_on(c.index, c.rule, y, ks, c.nk, ps, c.np, risks, errors, c.obs_begin,
                                c.obs_end, c.threads);
  }
  if (c.tol >= 0.0) {
    // The exact sums too, when the cells held fit a buffer on the stack (no allocation here: the
    // allocation sweep arms every one); an accepted call's risks must be them rounded.
    constexpr std::size_t kCells = 16;
    long long sums[kCells * MIRTOLAN_SUM_WORDS];
    const bool with_sums = c.ks.size() * c.ps.size() <= kCells;
    const int st = mirtolan_lpo_grid_tol(c.rule, x, y, c.n, c.d, ks, c.nk, ps, c.np, c.tol, risks,
                                         errors, with_sums ? sums : nullptr, nullptr, c.obs_begin,
                                         c.obs_end, c.threads);
    if (st != MIRTOLAN_OK || !with_sums || risks == nullptr) return st;
    for (int cell = 0; cell < c.nk * c.np; ++cell) {
      double rounded = 0.0;
      if (mirtolan_sum_round(sums + cell * MIRTOLAN_SUM_WORDS, 1, &rounded) != MIRTOLAN_OK ||
          !((1.0 / c.n) * rounded == risks[cell]))
        return MIRTOLAN_INTERNAL_ERROR;
    }
    return st;
  }
  return mirtolan_lpo_grid(c.rule, x, y, c.n, c.d, ks, c.nk, ps, c.np, risks, errors, c.obs_begin,
                           c.obs_end, c.threads);
}

// mirtolan_knn_on for the harnesses: the k nearest of obs_begin .. obs_end - 1 into the caller's
// buffers of (obs_end - obs_begin) * k entries.
inline int call_knn_on(const mirtolan_index* index, int k, std::vector<int>& indices,
                       std::vector<double>& distances, int obs_begin, int obs_end, int threads) {
  return mirtolan_knn_on(index, k, indices.data(), distances.data(), obs_begin, obs_end, threads);
}

// The name of the function call_grid calls for c.
inline const char* grid_function(const GridCall& c) {
  if (c.index != nullptr) return c.tol >= 0.0 ? "mirtolan_lpo_grid_tol_on" : "mirtolan_lpo_grid_on";
  return c.weighted ? "mirtolan_lpo_grid_weighted"
                    : (c.tol >= 0.0 ? "mirtolan_lpo_grid_tol" : "mirtolan_lpo_grid");
}

// A tolerance mirtolan_lpo_grid_tol accepts for the rule (0 for regression), or -1 for the rules
// it does not take.
inline double grid_tolerance_for(int rule) {
  if (rule == MIRTOLAN_GRID_NP_REGRESSION) return 0.0;
  return rule == MIRTOLAN_GRID_NP_BINAIRE || rule == MIRTOLAN_GRID_NP_MULTICLASS ? 1e-9 : -1.0;
}

}  // namespace mirtolan_test

#endif
