// Digests of the leave-p-out and empirical exports' outputs (the multi-class one included) over
// many calls, one line per call (export, data, n, d, k, p, status, a hash of *risk_out and
// errors_out), then the number of calls and a hash of all lines: run it against two builds of the
// library and compare the outputs to show that a change leaves every bit of every result alone.
// Data: tie-free (uniform doubles), an integer grid (coordinates 0 .. 3, ties everywhere), heavy
// duplication (a few distinct points repeated) and coordinates rounded to 0.01 (some lists tie,
// most not), sizes on both sides of the search's sample of 256 observations.
//
// Not built by CMake; against a build directory B of the library:
//   g++ -O2 -std=c++17 -Iinclude bench/export_digest.cpp -LB -lmirtolan -Wl,-rpath,B -o digest
//   ./digest > digests.txt
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "mirtolan.h"

namespace {

std::uint64_t fnv(const void* data, std::size_t bytes, std::uint64_t h = 1469598103934665603ull) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < bytes; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

enum class Kind { tie_free, grid, duplicates, rounded };
const char* kind_name(Kind k) {
  return k == Kind::tie_free  ? "tie_free"
         : k == Kind::grid    ? "grid"
         : k == Kind::rounded ? "rounded"
                              : "duplicates";
}

struct Data {
  std::vector<double> x, labels, values, classes, w;
};

Data make(Kind kind, int n, int d, unsigned seed, bool with_w) {
  std::mt19937_64 g(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Data s;
  s.x.resize(static_cast<std::size_t>(n) * d);
  std::vector<double> distinct(static_cast<std::size_t>(7) * d);
  for (double& v : distinct) v = std::floor(u(g) * 5.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < d; ++j) {
      double& v = s.x[static_cast<std::size_t>(i) * d + j];
      if (kind == Kind::tie_free) v = u(g);
      if (kind == Kind::grid) v = std::floor(u(g) * 4.0);
      if (kind == Kind::duplicates) v = distinct[(static_cast<std::size_t>(g() % 7)) * d + j];
      if (kind == Kind::rounded) v = std::floor(u(g) * 100.0) / 100.0;
    }
  s.labels.resize(static_cast<std::size_t>(n));
  s.values.resize(static_cast<std::size_t>(n));
  s.classes.resize(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    s.labels[static_cast<std::size_t>(i)] = (g() & 1u) ? 1.0 : 0.0;
    s.classes[static_cast<std::size_t>(i)] = static_cast<double>(g() % 4);
    s.values[static_cast<std::size_t>(i)] =
        kind == Kind::tie_free ? u(g) * 4.0 - 1.0 : std::floor(u(g) * 3.0);
  }
  if (with_w) {
    s.w.resize(static_cast<std::size_t>(n) * n);
    for (double& v : s.w) v = (g() % 9 == 0) ? 0.0 : u(g) * 2.0;
  }
  return s;
}

}  // namespace

int main() {
  std::uint64_t all = 1469598103934665603ull;
  long calls = 0;
  const struct {
    int n, d;
  } sizes[] = {{9, 1}, {17, 2}, {40, 3}, {120, 2}, {300, 3}, {700, 2}, {2000, 4}};
  const int kps[][2] = {{1, 1}, {2, 3}, {3, 5}, {4, 2}, {7, 4}};
  for (Kind kind : {Kind::tie_free, Kind::grid, Kind::duplicates, Kind::rounded}) {
    for (const auto& sz : sizes) {
      for (unsigned seed = 1; seed <= 3; ++seed) {
        const bool with_w = sz.n <= 700;
        const Data s = make(kind, sz.n, sz.d, seed * 7919u + static_cast<unsigned>(sz.n), with_w);
        std::vector<double> errors(static_cast<std::size_t>(sz.n));
        for (const auto& kp : kps) {
          const int k = kp[0], p = kp[1];
          if (k + p > sz.n) continue;
          auto record = [&](const char* name, int st, double risk, int pp) {
            std::uint64_t h = fnv(&risk, sizeof risk);
            h = fnv(errors.data(), errors.size() * sizeof(double), h);
            char line[256];
            std::snprintf(line, sizeof line, "%s %s n=%d d=%d k=%d p=%d seed=%u st=%d %016llx\n",
                          name, kind_name(kind), sz.n, sz.d, k, pp, seed, st,
                          static_cast<unsigned long long>(h));
            std::fputs(line, stdout);
            all = fnv(line, std::strlen(line), all);
            ++calls;
            std::fill(errors.begin(), errors.end(), -7.0);
          };
          const double* x = s.x.data();
          const double* yl = s.labels.data();
          const double* yv = s.values.data();
          const int n = sz.n, d = sz.d;
          double risk = -7.0;
          int st;
          st = mirtolan_knn_NP_binaire(x, yl, n, d, k, p, &risk, errors.data());
          record("NP_binaire", st, risk, p);
          st = mirtolan_knn_NP_regression(x, yv, n, d, k, p, &risk, errors.data());
          record("NP_regression", st, risk, p);
          for (double power : {1.0, 2.0, -1.0}) {
            st = mirtolan_knn_Puissance_binaire(x, yl, power, n, d, k, p, &risk, errors.data());
            record(power == 1.0   ? "Puissance_binaire1"
                   : power == 2.0 ? "Puissance_binaire2"
                                  : "Puissance_binaire-1",
                   st, risk, p);
          }
          if (with_w) {
            st = mirtolan_knn_Pondere_binaire(x, yl, s.w.data(), n, d, k, p, &risk, errors.data());
            record("Pondere_binaire", st, risk, p);
            st = mirtolan_knn_P_regression(x, yv, s.w.data(), n, d, k, p, &risk, errors.data());
            record("P_regression", st, risk, p);
          }
          // The empirical rules, k as the number of voters.
          const int ke = k + p - 1 < n ? k + p - 1 : k;
          st = mirtolan_knn_NP_binaire_emp(x, yl, n, d, ke, &risk, errors.data());
          record("NP_binaire_emp", st, risk, 0);
          st = mirtolan_knn_NP_regression_emp(x, yv, n, d, ke, &risk, errors.data());
          record("NP_regression_emp", st, risk, 0);
          st = mirtolan_knn_Puissance_binaire_emp(x, yl, 2.0, n, d, ke, &risk, errors.data());
          record("Puissance_binaire_emp", st, risk, 0);
          st = mirtolan_knn_Puissance_regression_emp(x, yv, 1.0, n, d, ke, &risk, errors.data());
          record("Puissance_regression_emp", st, risk, 0);
          st = mirtolan_empirical_multiclass(x, s.classes.data(), n, d, ke, &risk, errors.data());
          record("empirical_multiclass", st, risk, 0);
          st = mirtolan_empirical_multiclass(x, s.classes.data(), n, d, n, &risk, errors.data());
          record("empirical_multiclass_k=n", st, risk, 0);
          if (with_w) {
            st =
                mirtolan_knn_Pondere_binaire_emp(x, yl, s.w.data(), n, d, ke, &risk, errors.data());
            record("Pondere_binaire_emp", st, risk, 0);
            st = mirtolan_knn_P_regression_emp(x, yv, s.w.data(), n, d, ke, &risk, errors.data());
            record("P_regression_emp", st, risk, 0);
          }
        }
      }
    }
  }
  std::printf("calls %ld digest %016llx\n", calls, static_cast<unsigned long long>(all));
  return 0;
}
