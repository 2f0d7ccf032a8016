// Shared helpers of the test suites: reproducible random data, ULP distances in extended and
// double precision, and access to the shared library as a host sees it.
#ifndef MIRTOLAN_TESTS_SUPPORT_TESTING_H
#define MIRTOLAN_TESTS_SUPPORT_TESTING_H

#include <dlfcn.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace mirtolan_test {

// Uniform doubles in [0, 1) from the raw output of a fixed-seed generator (the same on every
// standard library).
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : gen_(seed) {}
  double uniform() { return static_cast<double>(gen_() >> 11) * 0x1.0p-53; }
  double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
  int below(int bound) { return static_cast<int>(gen_() % static_cast<std::uint64_t>(bound)); }
  std::vector<double> doubles(std::size_t count, double lo = 0.0, double hi = 1.0) {
    std::vector<double> v(count);
    for (double& x : v) x = uniform(lo, hi);
    return v;
  }
  std::vector<double> labels(std::size_t count) {
    std::vector<double> v(count);
    for (double& x : v) x = static_cast<double>(gen_() & 1u);
    return v;
  }

 private:
  std::mt19937_64 gen_;
};

// Relative difference |a - b| / max(|a|, |b|, tiny), for oracle comparisons.
inline double relative_difference(double a, double b) {
  const double scale = std::fmax(std::fmax(std::fabs(a), std::fabs(b)), 1e-300);
  return std::fabs(a - b) / scale;
}

// Distance in units in the last place between two extended-precision values of one sign.
inline long double ulps(long double a, long double b) {
  if (a == b) return 0.0L;
  const long double scale = std::fmax(std::fabs(a), std::fabs(b));
  int e = 0;
  std::frexp(scale, &e);
  return std::fabs(a - b) / std::ldexp(1.0L, e - 64);
}

inline bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The shared library opened by path, as R and Python open it.
class SharedLibrary {
 public:
  SharedLibrary() : handle_(dlopen(MIRTOLAN_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL)) {
    if (handle_ == nullptr) throw std::runtime_error(std::string("dlopen: ") + dlerror());
  }
  ~SharedLibrary() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;
  template <class F>
  F symbol(const char* name) const {
    void* s = dlsym(handle_, name);
    if (s == nullptr) throw std::runtime_error(std::string("dlsym: ") + name);
    F f;
    std::memcpy(&f, &s, sizeof f);
    return f;
  }

 private:
  void* handle_;
};

}  // namespace mirtolan_test

#endif
