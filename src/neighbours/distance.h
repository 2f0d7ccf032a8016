// Euclidean distance and powers: the one implementation every distance in the library uses.
#ifndef MIRTOLAN_NEIGHBOURS_DISTANCE_H
#define MIRTOLAN_NEIGHBOURS_DISTANCE_H

#include <cstddef>

#include "frame/points.h"

namespace mirtolan {

// sqrt of the sum over c = 0 .. d-1 of (a[c] - b[c])^2, summed in double in coordinate order.
// d <= 0 gives 0.0. Every distance of the library (tree search, weights, bootstrap) comes from
// here.
inline double distance_coords(const double* a, const double* b, int d) {
  double sum = 0.0;
  for (int c = 0; c < d; ++c) {
    const double diff = a[c] - b[c];
    sum += diff * diff;
  }
  return __builtin_sqrt(sum);
}

// The sums under distance_coords(q, x) for `len` points x at once, their coordinates stored by
// coordinate: x_j[c] = columns[c * stride + j]. Each sums[j] is formed by the very operations of
// distance_coords, in the same order, so __builtin_sqrt(sums[j]) is distance_coords(q, x_j, d)
// bit for bit; the points are only interleaved, which lets the compiler use vector registers.
// The first coordinate's square starts each sum: 0.0 + s is s exactly for every square s (never
// -0.0), so no zeroing pass is needed.
inline void distance_sums(const double* q, const double* columns, std::size_t stride, int d,
                          int len, double* sums) {
  if (d <= 0) {
    for (int j = 0; j < len; ++j) sums[j] = 0.0;
    return;
  }
  {
    const double q0 = q[0];
    for (int j = 0; j < len; ++j) {
      const double diff = q0 - columns[j];
      sums[j] = diff * diff;
    }
  }
  for (int c = 1; c < d; ++c) {
    const double qc = q[c];
    const double* col = columns + static_cast<std::size_t>(c) * stride;
    for (int j = 0; j < len; ++j) {
      const double diff = qc - col[j];
      sums[j] += diff * diff;
    }
  }
}

inline double Distance(const point& a, const point& b, int d) {
  return distance_coords(a.coords, b.coords, d);
}

// x to the integer power e by repeated squaring, products in double in a fixed order.
// Puissance(0, e < 0) is 0.0 (the reciprocal is skipped for x = 0), Puissance(x, 0) is 1.0.
double Puissance(double x, int e);

// x to the real power y: 1.0 for x = 0, otherwise exp(y * log(x)) in double.
double Puissance(double x, double y);

}  // namespace mirtolan

#endif
