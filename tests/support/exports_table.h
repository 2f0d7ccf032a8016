// One table of the thirteen exports and of the checked entry points without a legacy form (the grid
// functions aside: grid_table.h), the threaded neighbour index among them, for the harnesses that
// must treat every export alike (allocation-failure sweep, threads, adversarial inputs, fuzzing):
// for each export its name, which arguments it reads, its k and p limits, and how to call its
// checked twin and its legacy form from one argument record. A row without a legacy form
// (legacy == nullptr) is called through its checked function for both forms.
//
// The exports are referenced directly: a harness that links proves every export is in the library.
#ifndef MIRTOLAN_TESTS_SUPPORT_EXPORTS_TABLE_H
#define MIRTOLAN_TESTS_SUPPORT_EXPORTS_TABLE_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "mirtolan.h"

namespace mirtolan_test {

enum class Family { index, leave_p_out, empirical, bootstrap };
// labels: 0.0/1.0; classes: class numbers 0, 1, ..., C - 1; values: real responses.
enum class Responses { none, labels, values, classes };

// Every argument any export reads; each export uses the ones its signature names.
struct Args {
  const double* x = nullptr;
  const double* y = nullptr;
  const double* w = nullptr;
  int n = 0, d = 0, k = 0, p = 0;
  double power = 0.0, epsilon = 0.0;
  double* risk = nullptr;
  double* errors = nullptr;
  int* indices = nullptr;
  double* distances = nullptr;
};

// Scalars a legacy call may be asked to pass as null pointers (a bit mask).
enum NullScalar : unsigned {
  kNullN = 1u,
  kNullD = 2u,
  kNullK = 4u,
  kNullP = 8u,
  kNullPower = 16u,
  kNullEpsilon = 32u
};

struct Export {
  // The legacy name (the checked twin is "mirtolan_" + name), or the export's own name when it has
  // no legacy form (legacy is then null and the harnesses call the checked form in its place).
  const char* name;
  Family family;
  Responses responses;
  bool weights;  // reads the n * n matrix w
  bool power;
  bool epsilon;
  int (*checked)(const Args&);
  void (*legacy)(const Args&, unsigned null_scalars);
  // A threaded form has no pointer form: its checked slot runs it on kRowThreads threads and its
  // legacy slot on one, so every harness that calls both forms also compares the thread counts.
  // It takes no scalar pointers.
  bool threaded = false;

  bool takes_p() const { return family == Family::leave_p_out; }
  // The name its messages start with: the legacy name, or the checked name when there is no
  // legacy form.
  std::string message_name() const {
    return legacy != nullptr ? std::string(name) : std::string("mirtolan_") + name;
  }
  bool has_risk() const { return family != Family::index; }
  // Largest k accepted for n observations (and p for leave-p-out).
  int max_k(int n, int p) const {
    return takes_p() ? n - p : (responses == Responses::classes ? n : n - 1);
  }
  bool classifier() const {
    return responses == Responses::labels || responses == Responses::classes;
  }
  // The pointer arguments in signature order.
  std::vector<const char*> pointers() const {
    std::vector<const char*> v{"x"};
    if (responses != Responses::none) v.push_back("y");
    if (weights) v.push_back("w");
    if (has_risk()) {
      v.push_back("risk_out");
      v.push_back("errors_out");
    } else {
      v.push_back("indices_out");
      v.push_back("distances_out");
    }
    return v;
  }
  // The scalar pointers of the legacy form, with their mask bits.
  std::vector<std::pair<const char*, unsigned>> scalars() const {
    std::vector<std::pair<const char*, unsigned>> v;
    if (legacy == nullptr || threaded) return v;
    if (power) v.push_back({"power", kNullPower});
    v.push_back({"n", kNullN});
    v.push_back({"d", kNullD});
    v.push_back({"k", kNullK});
    if (takes_p()) v.push_back({"p", kNullP});
    if (epsilon) v.push_back({"epsilon", kNullEpsilon});
    return v;
  }
};

// Args with the named pointer argument set to null.
inline Args with_null(Args a, const std::string& which) {
  if (which == "x") a.x = nullptr;
  if (which == "y") a.y = nullptr;
  if (which == "w") a.w = nullptr;
  if (which == "risk_out") a.risk = nullptr;
  if (which == "errors_out") a.errors = nullptr;
  if (which == "indices_out") a.indices = nullptr;
  if (which == "distances_out") a.distances = nullptr;
  return a;
}

namespace exports_detail {

// The legacy forms take every input as a non-const pointer and never write it.
inline double* in(const double* v) { return const_cast<double*>(v); }

// Local copies of the scalars, handed out as pointers or as null as the mask asks.
struct Scalars {
  int n, d, k, p;
  double power, epsilon;
  unsigned nulls;
  Scalars(const Args& a, unsigned mask)
      : n(a.n), d(a.d), k(a.k), p(a.p), power(a.power), epsilon(a.epsilon), nulls(mask) {}
  int* N() { return (nulls & kNullN) ? nullptr : &n; }
  int* D() { return (nulls & kNullD) ? nullptr : &d; }
  int* K() { return (nulls & kNullK) ? nullptr : &k; }
  int* P() { return (nulls & kNullP) ? nullptr : &p; }
  double* Power() { return (nulls & kNullPower) ? nullptr : &power; }
  double* Epsilon() { return (nulls & kNullEpsilon) ? nullptr : &epsilon; }
};

}  // namespace exports_detail

// Workers of a threaded row's checked call: more than one, and not a divisor of the usual sizes.
constexpr int kRowThreads = 3;

// The table itself, in the order of the public header.
inline const std::vector<Export>& all_exports() {
  using exports_detail::in;
  using exports_detail::Scalars;
  static const std::vector<Export> table = {
      {"knn_index", Family::index, Responses::none, false, false, false,
       [](const Args& a) { return mirtolan_knn_index(a.x, a.n, a.d, a.k, a.indices, a.distances); },
       [](const Args& a, unsigned m) {
         Scalars s(a, m);
         knn_index(in(a.x), s.N(), s.D(), s.K(), a.indices, a.distances);
       }},
      {"knn_index_threaded", Family::index, Responses::none, false, false, false,
       [](const Args& a) {
         return mirtolan_knn_index_threaded(a.x, a.n, a.d, a.k, a.indices, a.distances,
                                            kRowThreads);
       },
       [](const Args& a, unsigned) {
         mirtolan_knn_index_threaded(a.x, a.n, a.d, a.k, a.indices, a.distances, 1);
       },
       true},
      {"knn_NP_binaire", Family::leave_p_out, Responses::labels, false, false, false,
       [](const Args& a) {
         return mirtolan_knn_NP_binaire(a.x, a.y, a.n, a.d, a.k, a.p, a.risk, a.errors);
       },
       [](const Args& a, unsigned m) {
         Scalars s(a, m);
         knn_NP_binaire(in(a.x), in(a.y), s.N(), s.D(), s.K(), s.P(), a.risk, a.errors);
       }},
      {"knn_Pondere_binaire", Family::leave_p_out, Responses::labels, true, false, false,
       [](const Args& a) {
         return mirtolan_knn_Pondere_binaire(a.x, a.y, a.w, a.n, a.d, a.k, a.p, a.risk, a.errors);
       },
       [](const Args& a, unsigned m) {
         Scalars s(a, m);
         knn_Pondere_binaire(in(a.x), in(a.y), in(a.w), s.N(), s.D(), s.K(), s.P(), a.risk,
                             a.errors);
       }},
      {"knn_Puissance_binaire", Family::leave_p_out, Responses::labels, false, true, false,
       [](const Args& a) {
         return mirtolan_knn_Puissance_binaire(a.x, a.y, a.power, a.n, a.d, a.k, a.p, a.risk,
                                               a.errors);
       },
       [](const Args& a, unsigned m) {
         Scalars s(a, m);
         knn_Puissance_binaire(in(a.x), in(a.y), s.Power(), s.N(), s.D(), s.K(), s.P(), a.risk,
                               a.errors);
       }},
      {"knn_NP_regression", Family::leave_p_out, Responses::values, false, false, false,
       [](const Args& a) {
         return mirtolan_knn_NP_regression(a.x, a.y, a.n, a.d, a.k, a.p, a.risk, a.errors);
       },
       [](const Args& a, unsigned m) {
         Scalars s(a, m);
         knn_NP_regression(in(a.x), in(a.y), s.N(), s.D(), s.K(), s.P(), a.risk, a.errors);
       }},
      {"knn_P_regression", Family::leave_p_out, Responses::values, true, false, false,
       [](const Args& a) {
         return mirtolan_knn_P_regression(a.x, a.y, a.w, a.n, a.d, a.k, a.p, a.risk, a.errors);
       },
       [](const Args& a, unsigned m) {
         Scalars s(a, m);
         knn_P_regression(in(a.x), in(a.y), in(a.w), s.N(), s.D(), s.K(), s.P(), a.risk, a.errors);
       }},
      {"knn_NP_binaire_emp", Family::empirical, Responses::labels, false, false, false,
       [](const Args& a) {
         return mirtolan_knn_NP_binaire_emp(a.x, a.y, a.n, a.d, a.k, a.risk, a.errors);
       },
       [](const Args& a, unsigned m) {
         Scalars s(a, m);
         knn_NP_binaire_emp(in(a.x), in(a.y), s.N(), s.D(), s.K(), a.risk, a.errors);
       }},
      {"knn_Pondere_binaire_emp", Family::empirical, Responses::labels, true, false, false,
       [](const Args& a) {
         return mirtolan_knn_Pondere_binaire_emp(a.x, a.y, a.w, a.n, a.d, a.k, a.risk, a.errors);
       },
       [](const Args& a, unsigned m) {
         Scalars s(a, m);
         knn_Pondere_binaire_emp(in(a.x), in(a.y), in(a.w), s.N(), s.D(), s.K(), a.risk, a.errors);
       }},
      {"knn_Puissance_binaire_emp", Family::empirical, Responses::labels, false, true, false,
       [](const Args& a) {
         return mirtolan_knn_Puissance_binaire_emp(a.x, a.y, a.power, a.n, a.d, a.k, a.risk,
                                                   a.errors);
       },
       [](const Args& a, unsigned m) {
         Scalars s(a, m);
         knn_Puissance_binaire_emp(in(a.x), in(a.y), s.Power(), s.N(), s.D(), s.K(), a.risk,
                                   a.errors);
       }},
      {"knn_NP_regression_emp", Family::empirical, Responses::values, false, false, false,
       [](const Args& a) {
         return mirtolan_knn_NP_regression_emp(a.x, a.y, a.n, a.d, a.k, a.risk, a.errors);
       },
       [](const Args& a, unsigned m) {
         Scalars s(a, m);
         knn_NP_regression_emp(in(a.x), in(a.y), s.N(), s.D(), s.K(), a.risk, a.errors);
       }},
      {"knn_P_regression_emp", Family::empirical, Responses::values, true, false, false,
       [](const Args& a) {
         return mirtolan_knn_P_regression_emp(a.x, a.y, a.w, a.n, a.d, a.k, a.risk, a.errors);
       },
       [](const Args& a, unsigned m) {
         Scalars s(a, m);
         knn_P_regression_emp(in(a.x), in(a.y), in(a.w), s.N(), s.D(), s.K(), a.risk, a.errors);
       }},
      {"knn_Puissance_regression_emp", Family::empirical, Responses::values, false, true, false,
       [](const Args& a) {
         return mirtolan_knn_Puissance_regression_emp(a.x, a.y, a.power, a.n, a.d, a.k, a.risk,
                                                      a.errors);
       },
       [](const Args& a, unsigned m) {
         Scalars s(a, m);
         knn_Puissance_regression_emp(in(a.x), in(a.y), s.Power(), s.N(), s.D(), s.K(), a.risk,
                                      a.errors);
       }},
      {"EBootstrap", Family::bootstrap, Responses::labels, false, false, true,
       [](const Args& a) {
         return mirtolan_EBootstrap(a.x, a.y, a.n, a.d, a.k, a.epsilon, a.risk, a.errors);
       },
       [](const Args& a, unsigned m) {
         Scalars s(a, m);
         EBootstrap(in(a.x), in(a.y), s.N(), s.D(), s.K(), s.Epsilon(), a.risk, a.errors);
       }},
      {"empirical_multiclass", Family::empirical, Responses::classes, false, false, false,
       [](const Args& a) {
         return mirtolan_empirical_multiclass(a.x, a.y, a.n, a.d, a.k, a.risk, a.errors);
       },
       nullptr},
      // One worker: a thread that cannot be started is not a failure (the others do its work),
      // which the allocation sweep would see as an allocation failure that went unreported. The
      // worker counts are compared in bootstrap_multiset_test.
      {"bootstrap_multiset", Family::bootstrap, Responses::labels, false, false, false,
       [](const Args& a) {
         return mirtolan_bootstrap_multiset(a.x, a.y, a.n, a.d, a.k, a.risk, a.errors, 1);
       },
       nullptr},
  };
  return table;
}

// Calls one form of an export and returns its status (the legacy form through the channel).
inline int call_export(const Export& e, const Args& a, bool legacy, unsigned null_scalars = 0) {
  if (!legacy || e.legacy == nullptr) return e.checked(a);
  e.legacy(a, null_scalars);
  return mirtolan_last_status();
}

// A data set an export accepts: coordinates in [0, 1), labels with both classes (four classes for
// the multi-class rule) or responses in [-1, 1), weights in (0, 1], power 2, epsilon 0.
// Deterministic in the seed.
struct Problem {
  int n = 0, d = 0, k = 0, p = 0;
  double power = 2.0, epsilon = 0.0;
  std::vector<double> x, y, w;
};

inline Problem make_problem(const Export& e, int n, int d, int k, int p, std::uint64_t seed) {
  std::mt19937_64 gen(seed);
  auto uniform = [&gen] { return static_cast<double>(gen() >> 11) * 0x1.0p-53; };
  Problem q;
  q.n = n;
  q.d = d;
  q.k = k;
  q.p = e.takes_p() ? p : 0;
  const std::size_t un = static_cast<std::size_t>(n);
  q.x.resize(un * static_cast<std::size_t>(d));
  for (double& v : q.x) v = uniform();
  if (e.responses == Responses::labels) {
    q.y.resize(un);
    for (std::size_t i = 0; i < un; ++i) q.y[i] = static_cast<double>(gen() & 1u);
    q.y[0] = 0.0;
    q.y[un - 1] = 1.0;
  } else if (e.responses == Responses::classes) {
    q.y.resize(un);
    for (std::size_t i = 0; i < un; ++i) q.y[i] = static_cast<double>(gen() % 4u);
    q.y[0] = 0.0;
    q.y[un - 1] = 3.0;
  } else if (e.responses == Responses::values) {
    q.y.resize(un);
    for (double& v : q.y) v = 2.0 * uniform() - 1.0;
  }
  if (e.weights) {
    q.w.resize(un * un);
    for (double& v : q.w) v = 1.0 - uniform();
  }
  return q;
}

// Output buffers with guard cells before and after every array, and a known filling inside, so
// that a harness sees whether anything was written, and whether anything was written out of bounds.
class Outputs {
 public:
  static constexpr double kGuard = -98765.25;
  static constexpr double kFill = -4321.125;
  static constexpr int kGuardInt = -777777;
  static constexpr int kFillInt = -555555;

  Outputs(const Export& e, int n, int k) {
    const std::size_t un = n > 0 ? static_cast<std::size_t>(n) : 0;
    const std::size_t uk = k > 0 ? static_cast<std::size_t>(k) : 0;
    if (e.has_risk()) {
      risk_.assign(3, kFill);
      errors_.assign(un + 2, kFill);
    } else {
      indices_.assign(un * uk + 2, kFillInt);
      distances_.assign(un * uk + 2, kFill);
    }
    reset();
  }

  // Refills every cell (guards and inside) with the known values.
  void reset() {
    for (std::vector<double>* v : {&risk_, &errors_, &distances_}) {
      std::fill(v->begin(), v->end(), kFill);
      if (!v->empty()) v->front() = v->back() = kGuard;
    }
    std::fill(indices_.begin(), indices_.end(), kFillInt);
    if (!indices_.empty()) indices_.front() = indices_.back() = kGuardInt;
  }

  // The record of pointers for a call on problem q.
  Args args(const Problem& q) {
    Args a;
    a.x = q.x.data();
    a.y = q.y.empty() ? nullptr : q.y.data();
    a.w = q.w.empty() ? nullptr : q.w.data();
    a.n = q.n;
    a.d = q.d;
    a.k = q.k;
    a.p = q.p;
    a.power = q.power;
    a.epsilon = q.epsilon;
    fill_pointers(a);
    return a;
  }
  void fill_pointers(Args& a) {
    a.risk = risk_.empty() ? nullptr : risk_.data() + 1;
    a.errors = errors_.empty() ? nullptr : errors_.data() + 1;
    a.indices = indices_.empty() ? nullptr : indices_.data() + 1;
    a.distances = distances_.empty() ? nullptr : distances_.data() + 1;
  }

  bool guards_intact() const {
    for (const std::vector<double>* v : {&risk_, &errors_, &distances_}) {
      if (!v->empty() && !(v->front() == kGuard && v->back() == kGuard)) return false;
    }
    return indices_.empty() || (indices_.front() == kGuardInt && indices_.back() == kGuardInt);
  }
  // Nothing written inside any array, the risk cell excepted (a failure stores NaN there).
  bool untouched_but_risk() const {
    for (const std::vector<double>* v : {&errors_, &distances_}) {
      for (std::size_t i = 1; i + 1 < v->size(); ++i)
        if (!((*v)[i] == kFill)) return false;
    }
    for (std::size_t i = 1; i + 1 < indices_.size(); ++i)
      if (indices_[i] != kFillInt) return false;
    return true;
  }
  bool risk_is_nan() const { return !risk_.empty() && std::isnan(risk_[1]); }
  bool risk_untouched() const { return risk_.empty() || risk_[1] == kFill; }

  // The written values as bytes, for bit-for-bit comparisons.
  std::vector<unsigned char> bytes() const {
    std::vector<unsigned char> b;
    auto add = [&b](const void* p, std::size_t size) {
      const unsigned char* c = static_cast<const unsigned char*>(p);
      b.insert(b.end(), c, c + size);
    };
    if (!risk_.empty()) add(risk_.data() + 1, sizeof(double));
    if (errors_.size() > 2) add(errors_.data() + 1, (errors_.size() - 2) * sizeof(double));
    if (indices_.size() > 2) add(indices_.data() + 1, (indices_.size() - 2) * sizeof(int));
    if (distances_.size() > 2) add(distances_.data() + 1, (distances_.size() - 2) * sizeof(double));
    return b;
  }

  double risk() const { return risk_.empty() ? std::nan("") : risk_[1]; }
  std::vector<double> errors() const {
    return errors_.size() > 2 ? std::vector<double>(errors_.begin() + 1, errors_.end() - 1)
                              : std::vector<double>();
  }
  std::vector<int> indices() const {
    return indices_.size() > 2 ? std::vector<int>(indices_.begin() + 1, indices_.end() - 1)
                               : std::vector<int>();
  }
  std::vector<double> distances() const {
    return distances_.size() > 2 ? std::vector<double>(distances_.begin() + 1, distances_.end() - 1)
                                 : std::vector<double>();
  }

 private:
  std::vector<double> risk_, errors_, distances_;
  std::vector<int> indices_;
};

// GoogleTest prints a parameter by its name.
inline void PrintTo(const Export& e, std::ostream* os) { *os << e.name; }

}  // namespace mirtolan_test

#endif
