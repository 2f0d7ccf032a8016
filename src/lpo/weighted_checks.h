// Argument checks of the weighted classifiers, shared by their exports and the grid call. Each
// records the message on the error channel and returns false.
#ifndef MIRTOLAN_LPO_WEIGHTED_CHECKS_H
#define MIRTOLAN_LPO_WEIGHTED_CHECKS_H

namespace mirtolan {

// C(k + p - 2, k - 1) <= 2^40 and k + p - 2 <= 99,999 for k >= 2 (the subset counts are exact).
bool check_count_width(const char* fn, int k, int p);

// For the exact vote counts (Subset_sum_counts): C(k + p - 1, (k - 1) - (k - 1) / 2) <= 2^24, the
// number of subsets of a list of k + p - 1 neighbours that one count sorts and holds (about 150 + 2
// k bytes each).
bool check_exact_parts(const char* fn, int k, int p);

// power is not NaN and truncates toward zero to a value of int, INT_MIN included: the weighted
// rules use that exponent as it is. (The empirical risks negate theirs and accept one less.)
bool check_power_truncates_to_int(const char* fn, double power);

}  // namespace mirtolan

#endif
