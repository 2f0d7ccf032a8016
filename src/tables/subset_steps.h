// Three steps of the subset-count recursions, shared by the literal counts (kNN_pondere_Weights)
// and their faster twin (Vote_counts), which must agree bit for bit.
#ifndef MIRTOLAN_TABLES_SUBSET_STEPS_H
#define MIRTOLAN_TABLES_SUBSET_STEPS_H

#include <algorithm>

namespace mirtolan {
namespace subset_steps {

// Entries 0 .. n-1 ascending, moving nothing when they already are non-decreasing (the order of
// equal values does not matter to any count).
inline void sort_step(double* w, int n) {
  for (int i = 0; i + 1 < n; ++i) {
    if (w[i] > w[i + 1]) {
      std::sort(w, w + n);
      return;
    }
  }
}

// The whole range as one subset: its sum in extended precision, in index order, from 0.
inline long double full_sum(const double* w, int n) {
  long double s = 0.0L;
  for (int i = 0; i < n; ++i) s += w[i];
  return s;
}

// Whether a sum is above (strict) or at least the threshold, compared in extended precision.
inline bool passes(long double s, double t, bool strict) {
  const long double tt = t;
  return strict ? s > tt : s >= tt;
}

}  // namespace subset_steps
}  // namespace mirtolan

#endif
