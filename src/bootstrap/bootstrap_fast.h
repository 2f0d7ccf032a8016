// The exact bootstrap risk computed once per distinct case instead of once per observation.
//
// EpsilonBootstrap, the literal evaluation (kept by the tests as the oracle of this one, in
// tests/support/epsilon_bootstrap.h), evaluates, for every observation i, the same sum over m
// (left-out count), j (rank of the k-th vote) and t (left-out observations before rank j). Almost
// everything in it is shared: the factors of m, the probability h of t and the probability q that
// the k-th vote falls on rank j do not depend on i at all, and the expected error e depends on i
// only through the label of i, the label at rank j and the number of 1-labels among ranks 1 .. j.
// This class computes each shared value once, with the very same floating-point operations on the
// very same operands, in the same order, so its risk and contributions are bit for bit those of
// EpsilonBootstrap:
//   - per m: the narrowing, p_m, alpha_m, beta_m as there;
//   - per (m, s) with s = j - t: the upper tails G(s) = Pno_cum(s, n - m - s, m, k - s), of which
//     q is the difference G(s) - G(s - 1) (G(1) alone for j = 1);
//   - per (m, j, t): h and the product ((p_m alpha_m) beta_m) h) q, formed left to right as there
//     before it multiplies e;
//   - per (s, a, label of i): the vote's expected error f, which depends on nothing else (the
//     extra draws number k - s, the sampled ranks up to j hold s - a zeros and a ones);
//   - per (m, j, label class): the whole sum over t, which is then added to every observation
//     that shares the class, in observation order, exactly where EpsilonBootstrap adds it.
//   - once per call: the binomial coefficients C(a, a - r), r < k, that the probabilities P_u of
//     the sum over u read, and their logarithms, so each P_u costs one expl;
//   - per (j, pair, t, u) and block of values of m: P_u itself, which does not depend on m. The
//     values of m are taken in blocks with j outside and m inside, each m keeping its own
//     part_j, so every sum still adds its terms in EpsilonBootstrap's order.
// Nothing is skipped: every term EpsilonBootstrap adds, including the zero sums of empty t
// ranges, is added here too. Memory: 2 n^2 bytes for the key of every (rank, observation), the
// f table (at most 3 (k + 1)(k + 2) / 2 doubles, rows built on first use), the coefficients
// (at most n k pairs of long doubles), up to 2^22 doubles of part_j for a block of m, up to
// 2^22 cached P_u (none when (2n + 2) k^2 exceeds that), and O(n) more.
#ifndef MIRTOLAN_BOOTSTRAP_BOOTSTRAP_FAST_H
#define MIRTOLAN_BOOTSTRAP_BOOTSTRAP_FAST_H

namespace mirtolan {

// The whole computation, with EpsilonBootstrap's contract: the caller has checked every limit
// (n in 2 .. kMaxBootstrapN, d >= 1, k in 1 .. n - 1, labels 0.0/1.0, 0 <= epsilon < 1). Writes
// *risk_out and errors_out[0 .. n-1] after its last allocation.
void bootstrap_risk_fast(const double* x, const double* y, int n, int d, int k, double epsilon,
                         double* risk_out, double* errors_out);

}  // namespace mirtolan

#endif
