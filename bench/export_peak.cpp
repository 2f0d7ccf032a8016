// One call of one export on uniform data (n x d in [0, 1), labels that follow the position,
// real responses), then one line: the export, its sizes, the call's wall time, the process's
// resident memory before the call (the input made) and its peak (getrusage), in MB. Run once per
// process, so the peak is the call's own; bench/export_memory.sh runs it against two builds of
// the library side by side.
//
//   export_peak NAME n d k p [grid]
// grid: integer coordinates 0 .. 9 instead (every list ties and is replayed on the literal tree).
// NAME: NP_binaire, NP_regression, Puissance_binaire, Pondere_binaire, P_regression,
// NP_binaire_emp, NP_regression_emp, Puissance_binaire_emp, Pondere_binaire_emp,
// P_regression_emp, Puissance_regression_emp, empirical_multiclass (k voters, p unused),
// grid_binaire, grid_regression
// (mirtolan_lpo_grid with the one cell (k, p), one thread).
//
// Not built by CMake; against a build directory B of the library:
//   g++ -O2 -std=c++17 -Iinclude bench/export_peak.cpp -LB -lmirtolan -Wl,-rpath,B -o export_peak
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "mirtolan.h"

namespace {

double peak_mb() {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// The current resident size, from /proc (ru_maxrss is the peak only).
double resident_mb() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return -1.0;
  long pages = 0, resident = 0;
  const int got = std::fscanf(f, "%ld %ld", &pages, &resident);
  std::fclose(f);
  if (got != 2) return -1.0;
  return static_cast<double>(resident) * 4096.0 / (1024.0 * 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6 && !(argc == 7 && std::strcmp(argv[6], "grid") == 0)) {
    std::fprintf(stderr, "usage: %s NAME n d k p [grid]\n", argv[0]);
    return 2;
  }
  const std::string name = argv[1];
  const int n = std::atoi(argv[2]), d = std::atoi(argv[3]), k = std::atoi(argv[4]),
            p = std::atoi(argv[5]);
  std::mt19937_64 gen(20261223u);
  std::vector<double> x(static_cast<std::size_t>(n) * d);
  for (double& v : x) v = static_cast<double>(gen() >> 11) * 0x1.0p-53;
  if (argc == 7)
    for (double& v : x) v = static_cast<double>(static_cast<int>(v * 10.0));
  std::normal_distribution<double> noise(0.0, 1.0);
  std::vector<double> labels(static_cast<std::size_t>(n)), values(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const double* xi = &x[static_cast<std::size_t>(i) * d];
    labels[static_cast<std::size_t>(i)] =
        xi[0] + 0.5 * xi[d > 1 ? 1 : 0] - 0.75 + 0.3 * noise(gen) > 0.0 ? 1.0 : 0.0;
    values[static_cast<std::size_t>(i)] = 3.0 * xi[0] - xi[d - 1] + noise(gen);
  }
  std::vector<double> w;
  const bool weighted = name == "Pondere_binaire" || name == "P_regression" ||
                        name == "Pondere_binaire_emp" || name == "P_regression_emp";
  if (weighted) {
    w.resize(static_cast<std::size_t>(n) * n);
    for (double& v : w) v = static_cast<double>(gen() >> 11) * 0x1.0p-53;
  }
  std::vector<double> errors(static_cast<std::size_t>(n));
  // Touch the outputs so that they count in the memory before the call.
  for (double& e : errors) e = 0.0;
  double risk = 0.0;
  const double before = resident_mb();
  const auto t0 = std::chrono::steady_clock::now();
  int st = -1;
  const double* X = x.data();
  const double* L = labels.data();
  const double* V = values.data();
  double* E = errors.data();
  if (name == "NP_binaire") st = mirtolan_knn_NP_binaire(X, L, n, d, k, p, &risk, E);
  if (name == "NP_regression") st = mirtolan_knn_NP_regression(X, V, n, d, k, p, &risk, E);
  if (name == "Puissance_binaire")
    st = mirtolan_knn_Puissance_binaire(X, L, 2.0, n, d, k, p, &risk, E);
  if (name == "Pondere_binaire")
    st = mirtolan_knn_Pondere_binaire(X, L, w.data(), n, d, k, p, &risk, E);
  if (name == "P_regression") st = mirtolan_knn_P_regression(X, V, w.data(), n, d, k, p, &risk, E);
  if (name == "NP_binaire_emp") st = mirtolan_knn_NP_binaire_emp(X, L, n, d, k, &risk, E);
  if (name == "NP_regression_emp") st = mirtolan_knn_NP_regression_emp(X, V, n, d, k, &risk, E);
  if (name == "Puissance_binaire_emp")
    st = mirtolan_knn_Puissance_binaire_emp(X, L, 2.0, n, d, k, &risk, E);
  if (name == "Puissance_regression_emp")
    st = mirtolan_knn_Puissance_regression_emp(X, V, 1.0, n, d, k, &risk, E);
  if (name == "Pondere_binaire_emp")
    st = mirtolan_knn_Pondere_binaire_emp(X, L, w.data(), n, d, k, &risk, E);
  if (name == "P_regression_emp")
    st = mirtolan_knn_P_regression_emp(X, V, w.data(), n, d, k, &risk, E);
  if (name == "empirical_multiclass") st = mirtolan_empirical_multiclass(X, L, n, d, k, &risk, E);
  if (name == "grid_binaire" || name == "grid_regression") {
    const int rule =
        name == "grid_binaire" ? MIRTOLAN_GRID_NP_BINAIRE : MIRTOLAN_GRID_NP_REGRESSION;
    st = mirtolan_lpo_grid(rule, X, name == "grid_binaire" ? L : V, n, d, &k, 1, &p, 1, &risk,
                           nullptr, 0, n, 1);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (st != MIRTOLAN_OK) {
    std::fprintf(stderr, "%s: status %d: %s\n", name.c_str(), st, mirtolan_last_error());
    return 1;
  }
  std::printf("%-24s%s n=%d d=%d k=%d p=%d  %.3f s  before %.1f MB  peak %.1f MB  beyond %.1f MB\n",
              name.c_str(), argc == 7 ? " grid" : "", n, d, k, p, seconds, before, peak_mb(),
              peak_mb() - before);
  return 0;
}
