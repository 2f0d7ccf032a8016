// The exact multiset bootstrap risk of EBootstrap, reordered so that its cost no longer grows with
// the number m of left-out observations for every observation.
//
// EBootstrap sums, for every observation i, over m, over the rank j on which the k-th vote falls
// and over the number t of left-out observations before rank j, the product of six probabilities.
// Only the last one, the expected error of the vote, depends on i, and it does not depend on m at
// all (its 1/m aside). So the sum over m is done once for the whole sample, as a table over (j, s)
// with s = j - t, the number of sampled observations among ranks 1 .. j:
//
//   W(j, s) = sum over m of  p_m (n - m) / (n (n - 1))  q(m, s)  g_s(m, j),
//
// where p_m is the probability that m observations are left out, q(m, s) the probability that the
// k-th vote falls on the s-th sampled observation, and g_s(m, j) = C(n - j - 1, m - 1 - j + s) /
// C(n - 2, m - 1) the probability that, observation i and rank j aside, a given set of j - s of the
// first j - 1 ranks is exactly the part of them left out. Observation i's contribution is then
//
//   C_i = sum over j, s of  W(j, s)  sum over a' + b' = s - 1 of  C(A_j, a') C(B_j, b') f(s, a' +
//   y_j)
//
// with A_j, B_j the 1-labels and 0-labels among its ranks 1 .. j - 1, y_j the label at rank j and
// f(s, a) the error of a vote of s sampled observations, a of them labelled 1, that share k - s
// extra draws (every spread equally likely). The inner sum depends on (j, A_j, y_j, Y_i) only, so
// it is computed once per such class and shared by every observation that reaches it.
//
// No exponential is evaluated in a loop: p_m, q, g_s and the vote laws come from ratio recurrences
// in extended precision, each step one rational factor (relative error a few units of 2^-64 per
// step). Every sum adds nonnegative terms, so the results are accurate to about 1e-15 relative; the
// export's own log-factorials are rounded to double, which limits the agreement with it (about
// 1e-13 at n = 200, growing like n log n).
//
// The vote of an observation almost always falls within its first few ranks: beyond rank J the
// remaining mass is at most tau(J) = sum over m of p_m / n  P(ranks 1 .. J hold fewer than k
// draws), computed exactly. The sum over j stops at the first depth where tau is below 2^-54 of the
// partial contribution (or below 2^-1080, under the smallest double); observations that need more
// ranks get them, up to the whole list, so the result does not depend on the data's shape.
//
// Neighbour lists are those of EBootstrap (every other observation offered in observation order to
// a heap of n - 1, then sorted), so equidistant neighbours come in the same order as in the export:
// the first J ranks come from the exact k-d tree search, whose order differs from the heap's only
// inside runs of equal distances, and an observation with such a run of both labels among them
// (or across rank J) gets the heap's list instead.
#ifndef MIRTOLAN_BOOTSTRAP_BOOTSTRAP_MULTISET_H
#define MIRTOLAN_BOOTSTRAP_BOOTSTRAP_MULTISET_H

namespace mirtolan {

// The caller has checked every limit (n in 2 .. kMaxBootstrapN, d >= 1, k in 1 .. n - 1, labels
// 0.0/1.0, threads >= 1). Writes *risk_out and errors_out[0 .. n-1] after its last allocation; the
// results are the same bits for every thread count.
void bootstrap_multiset(const double* x, const double* y, int n, int d, int k, int threads,
                        double* risk_out, double* errors_out);

}  // namespace mirtolan

#endif
