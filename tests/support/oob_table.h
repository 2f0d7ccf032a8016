// mirtolan_bootstrap632 for the harnesses (allocation-failure sweep, threads, adversarial inputs,
// fuzzing): one argument record, output buffers with guard cells, and a call through the export.
#ifndef MIRTOLAN_TESTS_SUPPORT_OOB_TABLE_H
#define MIRTOLAN_TESTS_SUPPORT_OOB_TABLE_H

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "mirtolan.h"

namespace mirtolan_test {

// Every argument of mirtolan_bootstrap632; nk may differ from ks.size(), to test its limits.
struct OobCall {
  int rule = MIRTOLAN_OOB_CLASSIFIER;
  int n = 0, d = 0;
  std::vector<double> x, y;
  std::vector<int> ks;
  int nk = 0;
  int threads = 1;
  bool with_errors = true;   // false: errors_out is null
  std::string null_pointer;  // "x", "y", "ks" or "estimates_out" to pass as null
  // Not null: called through mirtolan_bootstrap632_on with this index over x, n and d (x, n and d
  // are then unused).
  const mirtolan_index* index = nullptr;
};

inline std::vector<int> oob_rules() { return {MIRTOLAN_OOB_CLASSIFIER, MIRTOLAN_OOB_REGRESSION}; }
inline const char* oob_rule_name(int rule) {
  return rule == MIRTOLAN_OOB_CLASSIFIER
             ? "classifier"
             : (rule == MIRTOLAN_OOB_REGRESSION ? "regression" : "invalid");
}

// Coordinates in [0, 1), labels of `classes` classes (each present) or responses in [-1, 1).
// Deterministic in the seed.
inline OobCall make_oob_call(int rule, int n, int d, std::vector<int> ks, int threads,
                             std::uint64_t seed, int classes = 3) {
  std::mt19937_64 gen(seed);
  auto uniform = [&gen] { return static_cast<double>(gen() >> 11) * 0x1.0p-53; };
  OobCall c;
  c.rule = rule;
  c.n = n;
  c.d = d;
  c.x.resize(static_cast<std::size_t>(n) * static_cast<std::size_t>(d));
  for (double& v : c.x) v = uniform();
  c.y.resize(static_cast<std::size_t>(n));
  if (rule == MIRTOLAN_OOB_CLASSIFIER) {
    for (std::size_t i = 0; i < c.y.size(); ++i)
      c.y[i] = i < static_cast<std::size_t>(classes) ? static_cast<double>(i)
                                                     : static_cast<double>(gen() % classes);
  } else {
    for (double& v : c.y) v = 2.0 * uniform() - 1.0;
  }
  c.ks = std::move(ks);
  c.nk = static_cast<int>(c.ks.size());
  c.threads = threads;
  return c;
}

// estimates_out and errors_out with a guard cell on each side and a known filling inside, sized
// from the vectors held (never from an n or nk the call must reject).
class OobOutputs {
 public:
  static constexpr double kGuard = -98765.25;
  static constexpr double kFill = -4321.125;

  explicit OobOutputs(const OobCall& c) {
    const std::size_t nk = c.ks.size();
    estimates_.assign(nk * 5 + 2, kFill);
    errors_.assign(c.y.size() * nk + 2, kFill);
    reset();
  }
  void reset() {
    for (std::vector<double>* v : {&estimates_, &errors_}) {
      std::fill(v->begin(), v->end(), kFill);
      v->front() = v->back() = kGuard;
    }
  }
  double* estimates() { return estimates_.data() + 1; }
  double* errors() { return errors_.data() + 1; }
  bool guards_intact() const {
    for (const std::vector<double>* v : {&estimates_, &errors_})
      if (!(v->front() == kGuard && v->back() == kGuard)) return false;
    return true;
  }
  bool untouched() const { return inside_untouched(estimates_) && inside_untouched(errors_); }
  bool errors_untouched() const { return inside_untouched(errors_); }
  std::vector<double> estimate_values() const {
    return std::vector<double>(estimates_.begin() + 1, estimates_.end() - 1);
  }
  std::vector<double> error_values() const {
    return std::vector<double>(errors_.begin() + 1, errors_.end() - 1);
  }
  std::vector<unsigned char> bytes() const {
    std::vector<unsigned char> b;
    for (const std::vector<double>* v : {&estimates_, &errors_}) {
      const unsigned char* p = reinterpret_cast<const unsigned char*>(v->data() + 1);
      b.insert(b.end(), p, p + (v->size() - 2) * sizeof(double));
    }
    return b;
  }

 private:
  static bool inside_untouched(const std::vector<double>& v) {
    for (std::size_t i = 1; i + 1 < v.size(); ++i)
      if (!(v[i] == kFill)) return false;
    return true;
  }
  std::vector<double> estimates_, errors_;
};

inline int call_oob(const OobCall& c, OobOutputs& out) {
  auto pick = [&c](const char* name, const void* p) {
    return c.null_pointer == name ? nullptr : p;
  };
  if (c.index != nullptr)
    return mirtolan_bootstrap632_on(c.index, c.rule,
                                    static_cast<const double*>(pick("y", c.y.data())),
                                    static_cast<const int*>(pick("ks", c.ks.data())), c.nk,
                                    c.null_pointer == "estimates_out" ? nullptr : out.estimates(),
                                    c.with_errors ? out.errors() : nullptr, c.threads);
  return mirtolan_bootstrap632(c.rule, static_cast<const double*>(pick("x", c.x.data())),
                               static_cast<const double*>(pick("y", c.y.data())), c.n, c.d,
                               static_cast<const int*>(pick("ks", c.ks.data())), c.nk,
                               c.null_pointer == "estimates_out" ? nullptr : out.estimates(),
                               c.with_errors ? out.errors() : nullptr, c.threads);
}

}  // namespace mirtolan_test

#endif
