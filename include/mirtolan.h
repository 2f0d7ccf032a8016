/*
 * mirtolan.h - exact resampling risks of k-nearest-neighbour rules, in closed form.
 *
 * Mirtolan judges kNN rules by resampling without drawing a single resample: the exact
 * leave-p-out cross-validation risk (classifier unweighted, matrix-weighted, power-weighted;
 * regression unweighted and matrix-weighted), the empirical (resubstitution) risk, an exact
 * bootstrap risk, and each observation's nearest neighbours.
 *
 * This header is the whole interface. It includes nothing but <stddef.h>.
 *
 * Conventions shared by every function below
 * -------------------------------------------
 *  1. Data `x` holds n observations of d coordinates, observation-major: observation i is elements
 *     i*d ... i*d + d - 1. Responses `y` hold n doubles in the same order.
 *  2. A weight matrix `w` holds n*n doubles, row-major: row i (elements i*n ... i*n + n - 1) holds
 *     the weights used when observation i is predicted; element m is the weight of observation m
 *     (0-based position in `x`) as a neighbour of i.
 *  3. Class labels are exactly 0.0 and 1.0. Any other label is rejected by the classifiers. The
 *     multi-class functions (mirtolan_empirical_multiclass, MIRTOLAN_GRID_NP_MULTICLASS) take
 *     classes 0, 1, ..., C - 1 instead.
 *  4. Every risk function writes one double to `*risk_out` and n doubles to `errors_out` (one value
 *     per observation, in the order of `x`), and nothing else. Inputs are never written.
 *  5. Neighbours: an observation is never its own neighbour; an exact duplicate of it is, at
 *     distance 0. Equidistant neighbours have no secondary key: which of them are kept, and in
 *     which order, follows the library's fixed k-d tree search (the same on every machine and every
 *     run).
 *  6. Error channel. Every function validates everything it reads before writing any output. On
 *     failure it writes nothing, except NaN to `*risk_out` where it has one (so a host that checks
 *     nothing still sees a failure), and records a status and a message for the calling thread: see
 *     mirtolan_last_status() and mirtolan_last_error(). No C++ exception ever leaves the library.
 *     Rejected: null pointers; n < 2; d < 1; sizes whose products do not fit in memory arithmetic;
 *     NaN or infinite coordinates, or coordinates so far apart that a squared difference overflows;
 *     k and p outside each function's limits; labels other than 0.0/1.0 for the classifiers;
 *     non-finite responses for regression; NaN weights.
 *  7. Two forms of every computation. The thirteen "legacy" functions (knn_..., EBootstrap) take
 *     every argument by pointer and return nothing, for hosts such as R's .C. Each has a checked
 *     twin mirtolan_<name> with const inputs, scalars by value and a status result. The legacy form
 *     checks its scalar pointers and then calls the twin, so the two always agree.
 *  8. Threads: the library starts no threads (except the grid functions, mirtolan_bootstrap632,
 *     mirtolan_bootstrap_multiset, mirtolan_knn_index_threaded and the index functions when asked
 *     to), takes no locks and keeps nothing between calls but the neighbour index a caller makes
 *     and frees; calls on different threads never interfere. The status of a call is kept per
 *     thread.
 *  9. Arithmetic is fixed: results are bit-for-bit the same on every x86-64 build, with 80-bit
 *     extended precision where the closed forms need it.
 */
#ifndef MIRTOLAN_H
#define MIRTOLAN_H

#include <stddef.h>

#if defined(MIRTOLAN_BUILDING)
#define MIRTOLAN_API __attribute__((visibility("default")))
#else
#define MIRTOLAN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define MIRTOLAN_VERSION_MAJOR 0
#define MIRTOLAN_VERSION_MINOR 1
#define MIRTOLAN_VERSION_PATCH 0

/* Status codes returned by the checked functions and by mirtolan_last_status(). */
#define MIRTOLAN_OK 0               /* success; every output written */
#define MIRTOLAN_INVALID_ARGUMENT 1 /* rejected before any output was written */
#define MIRTOLAN_OUT_OF_MEMORY 2    /* an allocation failed; everything built so far was released */
#define MIRTOLAN_INTERNAL_ERROR 3   /* an unexpected failure; nothing was written */
#define MIRTOLAN_INTERRUPTED 4      /* the thread's progress handler asked to stop; nothing was
                                       written, everything built so far was released */

/* ===================================================================================== */
/* Error channel and version                                                             */
/* ===================================================================================== */

/* Status of the last call of this library on the calling thread (MIRTOLAN_OK ... ). */
MIRTOLAN_API int mirtolan_last_status(void);

/* Message of the last call on the calling thread: names the function, the argument, its value and
 * the limit, e.g. "knn_index: k = 5 must be between 1 and n - 1 = 3". Empty after a success.
 * The text lives in thread-local storage and stays valid until the thread's next call. */
MIRTOLAN_API const char* mirtolan_last_error(void);

/* Library version as "major.minor.patch". */
MIRTOLAN_API const char* mirtolan_version(void);

/* mirtolan_last_status() for hosts that can only pass pointers (R's .C): *status receives it. */
MIRTOLAN_API void mirtolan_status(int* status);

/* ===================================================================================== */
/* Progress and cancellation                                                             */
/* ===================================================================================== */

/* A host's progress handler: `done` of `total` pieces of the running call are finished (total is
 * 0 while unknown; pieces are observations, or observations times grid cells, and done may pass
 * total slightly when a call has several stages). Return 0 to go on, any other value to stop the
 * call: it then returns MIRTOLAN_INTERRUPTED with the message "<function>: interrupted", writes
 * nothing (NaN to *risk_out where it has one, as on every failure) and releases everything. */
typedef int (*mirtolan_progress_fn)(void* user, double done, double total);

/* mirtolan_set_progress: installs fn (NULL removes it) for the calling thread only; every later
 * call of the library on this thread, the legacy forms included, then calls fn(user, ...) from
 * this thread: at the call's first check for cancellation (before any long work), then at most
 * about every 50 ms. fn runs while the call is in progress: it must not call this library. Work
 * is checked for cancellation between observations and inside the long counting loops, also on
 * the grid functions' worker threads (which never call fn themselves: the calling thread reports
 * for them), so a call stops within a few milliseconds of fn's non-zero return. Short calls (the
 * empirical risks, a neighbour search of a few hundred observations) may finish without a check.
 * Other threads' calls are not affected; a handler installed on a thread stays until it is
 * replaced or removed. Results are bit-for-bit the same with and without a handler. Always
 * returns MIRTOLAN_OK (and leaves the status of the last call as it was). */
MIRTOLAN_API int mirtolan_set_progress(mirtolan_progress_fn fn, void* user);

/* ===================================================================================== */
/* Neighbour index                                                                       */
/* ===================================================================================== */

/* knn_index: the k nearest other observations of every observation.
 *   x             n*d coordinates (convention 1)
 *   n, d, k       n >= 2, d >= 1, 1 <= k <= n - 1
 *   indices_out   n*k ints: element i*k + j is the 1-based number of observation i's (j+1)-th
 *                 nearest other observation
 *   distances_out n*k doubles: the Euclidean distance to that neighbour, ascending within each i
 * Nothing else is written; on failure nothing at all. */
MIRTOLAN_API int mirtolan_knn_index(const double* x, int n, int d, int k, int* indices_out,
                                    double* distances_out);
MIRTOLAN_API void knn_index(double* x, int* n, int* d, int* k, int* indices_out,
                            double* distances_out);

/* mirtolan_knn_index_threaded: mirtolan_knn_index on several threads, with the same lists.
 *   x, n, d, k, indices_out, distances_out   as for mirtolan_knn_index
 *   threads       1 ... 1024 workers (std::thread; 1 = the calling thread only). The output is
 *                 bit-for-bit that of mirtolan_knn_index, ties included, for every thread count.
 *                 The tree's top levels are built, and the queries answered, on that many
 *                 threads; they all end before the call returns.
 * Returns MIRTOLAN_OK, or a failure status with nothing written (mirtolan_last_error() says
 * why). */
MIRTOLAN_API int mirtolan_knn_index_threaded(const double* x, int n, int d, int k,
                                             int* indices_out, double* distances_out,
                                             int threads);

/* ===================================================================================== */
/* Exact leave-p-out risks                                                               */
/* ===================================================================================== */
/* Leave-p-out averages, over all C(n, p) ways of setting p observations aside as a test set, the
 * test-set loss of the rule trained on the other n - p. The value is computed in closed form from
 * each observation's k + p - 1 nearest neighbours; no split is enumerated.
 * Limits common to all five: n >= 2, d >= 1, k >= 1, p >= 1, k + p <= n.
 * errors_out[i] is observation i's expected loss when it is in the test set; *risk_out is the mean
 * of the n values. */

/* knn_NP_binaire: unweighted kNN classifier, labels 0.0/1.0, loss = misclassification.
 *   x, y          n*d coordinates and n labels, each exactly 0.0 or 1.0 (convention 1)
 *   n, d, k, p    n >= 2, d >= 1, k >= 1, p >= 1, k + p <= n
 *   risk_out      the leave-p-out risk: the mean of the n values in errors_out
 *   errors_out    n doubles: element i is the probability that observation i is misclassified by
 *                 the majority vote of its k nearest training observations, over the test sets of
 *                 size p that contain it
 * The vote of the k nearest training observations decides. For even k a vote of k/2 against k/2 is
 * a tie and counts exactly one half of an error, for every p: the value is the tie probability
 * times 1/2 plus the probability of a wrong majority. Odd k never ties. */
MIRTOLAN_API int mirtolan_knn_NP_binaire(const double* x, const double* y, int n, int d, int k,
                                         int p, double* risk_out, double* errors_out);
MIRTOLAN_API void knn_NP_binaire(double* x, double* y, int* n, int* d, int* k, int* p,
                                 double* risk_out, double* errors_out);

/* knn_Pondere_binaire: weighted kNN classifier with the caller's weight matrix w.
 *   x, y          n*d coordinates and n labels, each exactly 0.0 or 1.0 (convention 1)
 *   w             n*n weights (convention 2): w[i*n + m] is the weight of observation m's vote when
 *                 i is classified, looked up by m's number, not its rank. Any sign; +-infinity
 *                 allowed; NaN rejected. The diagonal is never read.
 *   n, d, k, p    n >= 2, d >= 1, k >= 1, p >= 1, k + p <= n, and for k >= 2 also
 *                 k + p - 2 <= 99999 and C(k + p - 2, k - 1) <= 2^40 = 1099511627776 (the number
 *                 of neighbour subsets counted; e.g. k = p = 22 is accepted, k = p = 23 is not)
 *   risk_out      the leave-p-out risk: the mean of the n values in errors_out
 *   errors_out    n doubles: element i is the probability that observation i is misclassified by
 *                 the weighted vote of its k nearest training observations, over the test sets of
 *                 size p that contain it
 * A class-1 neighbour votes +w, a class-0 neighbour -w; a positive total predicts class 1, a
 * negative one class 0, and a total of exactly 0 is a tie that counts one half of an error (k = 1:
 * the sign of the single voter's weight; weight 0 is a tie). Ties are found by exact floating-point
 * comparison: with integer (or otherwise exactly summed) weights every tie is seen; with other
 * reals a sum that is 0 only in exact arithmetic may fall on either side.
 * Infinite weights outrank every finite one and are equal among themselves: a vote holding
 * infinitely weighted voters goes to the sign of their signed count (+inf voters minus -inf
 * voters) and, when that count is 0, is decided by the finite weights alone.
 * The cost grows with the number of neighbour subsets that the counting cannot cut short. The
 * signed votes take their sign from the neighbours' classes, so with neighbours of both classes
 * (the usual case, whatever the weights) it approaches C(k + p - 2, k - 1) per observation and
 * test-set rank: n = 1000, d = 5, k = 5, p = 10 with power weights takes about 20 ms, k = 9,
 * p = 10 about 0.3 s, and n = 30, k = 14, p = 16 (C(28, 13) = 3.7e7 subsets) several seconds.
 * Calls whose C(k + p - 2, k - 1) exceeds 2^40 are rejected. */
MIRTOLAN_API int mirtolan_knn_Pondere_binaire(const double* x, const double* y, const double* w,
                                              int n, int d, int k, int p, double* risk_out,
                                              double* errors_out);
MIRTOLAN_API void knn_Pondere_binaire(double* x, double* y, double* w, int* n, int* d, int* k,
                                      int* p, double* risk_out, double* errors_out);

/* knn_Puissance_binaire: weighted kNN classifier with weights from the distance.
 *   x, y          n*d coordinates and n labels, each exactly 0.0 or 1.0 (convention 1)
 *   power         e = power truncated toward zero (2.7 gives 2, -1.5 gives -1); NaN, +-infinity
 *                 and values whose truncation does not fit an int are rejected
 *   n, d, k, p, risk_out, errors_out   as for knn_Pondere_binaire, with the same limits
 * The weight of observation m in the vote for i is 1 / dist(i, m)^e (the integer power by repeated
 * squaring): e > 0 favours near neighbours, e = 0 gives the plain majority vote (the values of
 * knn_NP_binaire up to rounding), e < 0 makes the weight dist^|e|, growing with distance.
 * A neighbour at distance 0 (an exact duplicate) weighs +infinity for e > 0, so it outranks every
 * other voter as described for knn_Pondere_binaire (duplicates of opposite classes cancel by
 * count), and 0 for e < 0 (the limit of dist^|e|). Powers that overflow or underflow give weights
 * 0 or +infinity in the same way. Voting, ties and cost as for knn_Pondere_binaire, plus n*n
 * distances. */
MIRTOLAN_API int mirtolan_knn_Puissance_binaire(const double* x, const double* y, double power,
                                                int n, int d, int k, int p, double* risk_out,
                                                double* errors_out);
MIRTOLAN_API void knn_Puissance_binaire(double* x, double* y, double* power, int* n, int* d,
                                        int* k, int* p, double* risk_out, double* errors_out);

/* knn_NP_regression: kNN regression (mean of the k nearest training responses), squared loss.
 *   x, y          n*d coordinates and n responses, every response finite (convention 1)
 *   n, d, k, p    n >= 2, d >= 1, k >= 1, p >= 1, k + p <= n
 *   risk_out      the leave-p-out risk: the mean of the n values in errors_out
 *   errors_out    n doubles: element i is the expected squared difference between y[i] and the mean
 *                 of the responses of its k nearest training observations, over the test sets of
 *                 size p that contain it
 * The value is formed from the expanded square y^2 - 2 y E[mean] + E[mean^2]: when it is small
 * against the squared responses it carries an absolute rounding error of a few units of
 * 1e-16 * max y^2 (it may then come out slightly negative). */
MIRTOLAN_API int mirtolan_knn_NP_regression(const double* x, const double* y, int n, int d, int k,
                                            int p, double* risk_out, double* errors_out);
MIRTOLAN_API void knn_NP_regression(double* x, double* y, int* n, int* d, int* k, int* p,
                                    double* risk_out, double* errors_out);

/* knn_P_regression: weighted kNN regression, squared loss.
 *   x, y          n*d coordinates and n responses, every response finite (convention 1)
 *   w             n*n weights (convention 2), every weight finite (NaN and +-infinity rejected):
 *                 w[i*n + m] multiplies y[m] when m is among the k nearest training observations
 *                 of i; looked up by m's number, not its rank. The diagonal is never read.
 *   n, d, k, p    n >= 2, d >= 1, k >= 1, p >= 1, k + p <= n
 *   risk_out      the leave-p-out risk: the mean of the n values in errors_out
 *   errors_out    n doubles: element i is the expected squared difference between y[i] and the
 *                 prediction sum of w[i*n + m] * y[m] over i's k nearest training observations m,
 *                 over the test sets of size p that contain it
 * Weights are used as given, not normalised: weights 1/k give the mean (the values of
 * knn_NP_regression to within about ten units in the last place of y[i]^2 + errors_out[i]: the
 * two round at different points), weights 1 the sum, a zero row the prediction 0. As for
 * knn_NP_regression the value comes from an expanded square and, when small against the squared
 * terms, carries an absolute rounding error of a few units of 1e-16 times their size (it may come
 * out slightly negative). Weights or responses so large that
 * squared products overflow give infinite or NaN values; they are not rejected. */
MIRTOLAN_API int mirtolan_knn_P_regression(const double* x, const double* y, const double* w, int n,
                                           int d, int k, int p, double* risk_out,
                                           double* errors_out);
MIRTOLAN_API void knn_P_regression(double* x, double* y, double* w, int* n, int* d, int* k, int* p,
                                   double* risk_out, double* errors_out);

/* ===================================================================================== */
/* Empirical (resubstitution) risks                                                      */
/* ===================================================================================== */
/* Every observation is predicted by the rule trained on the whole sample: its k voters are itself
 * and its k - 1 nearest other observations (convention 5), so k = 1 means every observation votes
 * alone for itself.
 *   x, y         convention 1; y: labels 0.0/1.0 for the three _binaire_emp, finite values for the
 *                three _regression_emp
 *   w            (knn_Pondere_binaire_emp, knn_P_regression_emp) n*n weights, convention 2; any
 *                value but NaN (zero, negative and infinite weights are used as given)
 *   power        (knn_Puissance_..._emp) the weight of voter j when i is predicted is
 *                (dist(i, j) + 0.01)^(-e), e = power truncated toward zero; |e| <= 2147483647,
 *                NaN and infinities rejected. For e > 0 nearer voters weigh more: the own weight
 *                and that of a duplicate is 100^e (at e = 1 a voter at distance 0.99 weighs 1,
 *                so the own class wins every two-voter vote unless a duplicate disagrees).
 *                e = 0 (any power in (-1, 1)) gives every vote weight 1; e < 0 makes farther
 *                voters weigh more.
 *                Weights overflow to infinity (e >= 155 for the own weight) or underflow to 0
 *                for large |e|, which can make shares NaN (below).
 *   n, d, k      n >= 2, d >= 1, 1 <= k <= n - 1
 *   risk_out     1 double; errors_out: n doubles
 * Classification: the class-1 share s of i's vote is (weight of its class-1 voters) / (weight of
 * all its voters), every weight 1 for knn_NP_binaire_emp; errors_out[i] = s for a class-0
 * observation, 1 - s for a class-1 one (the share of the vote against its class). The risk is the
 * proportion misclassified: a share above 1/2 counts 1, exactly 1/2 (a tied vote) counts 1/2.
 * Regression: errors_out[i] = (y[i] - m_i)^2, m_i the mean (weighted mean) of the k voters'
 * responses; the risk is the mean of the n values. Weighted regression computes m_i as
 * sum(w * y) / sum(w), so even at k = 1 errors_out[i] may be a rounding residual of order
 * (y[i] * 2^-52)^2 rather than exactly 0; the unweighted rule gives exactly 0 there.
 * A quotient that is not a number: zero total vote weight (e.g. zeros in w), or infinite weights
 * (infinity / infinity, +infinity plus -infinity) make s, or m_i, NaN, and so errors_out[i]; such
 * an observation adds nothing to the classification risk (neither above nor equal to 1/2) and
 * makes the regression risk NaN. Nothing is rejected for it; the call succeeds. Likewise finite
 * responses or weights so large that a sum overflows give infinite or NaN values, not a rejection.
 * knn_NP_*_emp, the w forms with a matrix of ones and the power forms with e = 0 give bit-identical
 * outputs on the same data and k. */
MIRTOLAN_API int mirtolan_knn_NP_binaire_emp(const double* x, const double* y, int n, int d, int k,
                                             double* risk_out, double* errors_out);
MIRTOLAN_API void knn_NP_binaire_emp(double* x, double* y, int* n, int* d, int* k,
                                     double* risk_out, double* errors_out);
MIRTOLAN_API int mirtolan_knn_Pondere_binaire_emp(const double* x, const double* y,
                                                  const double* w, int n, int d, int k,
                                                  double* risk_out, double* errors_out);
MIRTOLAN_API void knn_Pondere_binaire_emp(double* x, double* y, double* w, int* n, int* d, int* k,
                                          double* risk_out, double* errors_out);
MIRTOLAN_API int mirtolan_knn_Puissance_binaire_emp(const double* x, const double* y, double power,
                                                    int n, int d, int k, double* risk_out,
                                                    double* errors_out);
MIRTOLAN_API void knn_Puissance_binaire_emp(double* x, double* y, double* power, int* n, int* d,
                                            int* k, double* risk_out, double* errors_out);
MIRTOLAN_API int mirtolan_knn_NP_regression_emp(const double* x, const double* y, int n, int d,
                                                int k, double* risk_out, double* errors_out);
MIRTOLAN_API void knn_NP_regression_emp(double* x, double* y, int* n, int* d, int* k,
                                        double* risk_out, double* errors_out);
MIRTOLAN_API int mirtolan_knn_P_regression_emp(const double* x, const double* y, const double* w,
                                               int n, int d, int k, double* risk_out,
                                               double* errors_out);
MIRTOLAN_API void knn_P_regression_emp(double* x, double* y, double* w, int* n, int* d, int* k,
                                       double* risk_out, double* errors_out);
MIRTOLAN_API int mirtolan_knn_Puissance_regression_emp(const double* x, const double* y,
                                                       double power, int n, int d, int k,
                                                       double* risk_out, double* errors_out);
MIRTOLAN_API void knn_Puissance_regression_emp(double* x, double* y, double* power, int* n, int* d,
                                               int* k, double* risk_out, double* errors_out);

/* mirtolan_empirical_multiclass: the empirical risk of the unweighted kNN classifier with any
 * number of classes.
 *   x             n*d coordinates (convention 1)
 *   y             n class labels: integer-valued doubles 0, 1, ..., C - 1, where C = the largest
 *                 label + 1 and 1 <= C <= n (classes need not all occur). Any other value
 *                 (fractional, negative, NaN, infinite, >= n) is rejected with status
 *                 MIRTOLAN_INVALID_ARGUMENT and a message naming y, its position and its value.
 *   n, d, k       n >= 2, d >= 1, 1 <= k <= n
 *   risk_out      the mean of the n values in errors_out (NaN on failure)
 *   errors_out    n doubles: errors_out[i] is observation i's loss
 * The voters of observation i are i itself and its k - 1 nearest other observations, equidistant
 * ones ranked by observation number (as in mirtolan_lpo_grid, not convention 5). The classes with
 * the most votes form the tied set T; the loss is 1 - [y[i] in T] / |T|: 0 for a clear win, 1 for a
 * loss, 1 - 1/|T| for a tie that includes the true class (1/2 for a two-class tie, as the binary
 * rules count it). k = 1: every loss is 0. Cost: the neighbour search for k - 1, then O(n k).
 * Returns MIRTOLAN_OK, or a failure status with nothing written but NaN in *risk_out. */
MIRTOLAN_API int mirtolan_empirical_multiclass(const double* x, const double* y, int n, int d,
                                               int k, double* risk_out, double* errors_out);

/* ===================================================================================== */
/* Exact bootstrap                                                                       */
/* ===================================================================================== */
/* EBootstrap: the exact out-of-bag risk of the unweighted kNN classifier (labels 0.0/1.0),
 * computed in closed form, without drawing a single sample.
 *
 * The model (read this before comparing with a simulated bootstrap):
 *   A sample is a MULTISET of n draws from the n observations: which observations, and how many
 *   times each, the order ignored. Every multiset is equally likely, except that the one holding
 *   every observation exactly once (it leaves nothing out) is excluded: C(2n - 1, n) - 1 samples.
 *   This is NOT the ordinary bootstrap, in which every SEQUENCE of n draws (n^n of them) is
 *   equally likely and a multiset therefore weighs its multinomial coefficient. Here samples with
 *   few distinct observations are far more likely: about half of the observations are left out
 *   on average (about n(n - 1)/(2n - 1)), against about 36.8% in the ordinary bootstrap, and m
 *   observations are left out with probability C(n, m) C(n - 1, m) / (C(2n - 1, n) - 1) (n = 5:
 *   20, 60, 40, 5 in 125 for m = 1 .. 4). The risks of the two models differ (by about 0.003 to
 *   0.01 at n = 50); do not use one for the other.
 *   A left-out observation is classified from the sample: its other observations are walked
 *   nearest first, each sampled one taken as many times as it was drawn, until k draws; each draw
 *   votes for its label. More than k/2 votes for 1 predict 1, fewer predict 0, exactly k/2 counts
 *   as half an error. The risk is the expectation over samples of the mean error over the m
 *   left-out observations.
 *   x          n*d coordinates (convention 1)
 *   y          n labels, each exactly 0.0 or 1.0
 *   n, d, k    2 <= n <= 8196, d >= 1, 1 <= k <= n - 1
 *   epsilon    0 <= epsilon < 1 (NaN rejected): the total probability of numbers m of left-out
 *              observations that may be dropped from the sum, least probable extremes first (at
 *              least one value of m is always kept). 0 gives the exact value; a positive epsilon
 *              a value no larger, and smaller by less than epsilon, for a lower cost.
 *   risk_out   receives the risk, the sum of the contributions (NaN on failure)
 *   errors_out n doubles: errors_out[i] is observation i's contribution, the expectation of its
 *              error (when left out) divided by m. Untouched on failure.
 * Limits and cost:
 *   1. n <= 8196 because C(2n - 1, n), the number of samples, must stay inside the 80-bit extended
 *      range (about e^11356.5): it is e^11356.3 at n = 8196 and overflows at n = 8197, after which
 *      every probability would be meaningless. Up to the limit every probability is finite and
 *      the law of m sums to 1 within about 5e-10 (1e-13 below n = 50); larger n is rejected.
 *   2. The limit is one of range, not of time. Every term is evaluated once per distinct case
 *      rather than once per observation (with the same operations in the same order as the
 *      term-by-term sum, so the same bits): the cost grows like n^3 for a fixed k and like n^4
 *      when k grows with n (n^5 at worst, if nearly every observation shows its own pattern of
 *      labels along its neighbour list). Measured on one x86-64 core (Release, d = 2, random
 *      labels, epsilon = 0): k = 3: n = 15: 0.3 ms, n = 30: 1.4 ms, n = 50: 5 ms, n = 60: 8 ms,
 *      n = 120: 36 ms, n = 250: 0.18 s, n = 500: 1.0 s; k = 9: n = 30: 4 ms, n = 60: 22 ms;
 *      k = n/2: n = 30: 4.5 ms, n = 60: 65 ms, n = 120: 0.9 s. mirtolan_bootstrap_multiset
 *      computes the same risk (epsilon = 0, to about 1e-13) in a small fraction of that. Memory
 *      is about 2 n^2 bytes (the label pattern of every observation's neighbour list), up to
 *      32 MB of per-m sums and cached probabilities, plus 32 n k + 12 k^2 bytes of tables.
 *   3. Equal distances keep no secondary key: the order of equidistant neighbours follows the
 *      library's heap rules (as for knn_index), which can change the vote. */
MIRTOLAN_API int mirtolan_EBootstrap(const double* x, const double* y, int n, int d, int k,
                                     double epsilon, double* risk_out, double* errors_out);
MIRTOLAN_API void EBootstrap(double* x, double* y, int* n, int* d, int* k, double* epsilon,
                             double* risk_out, double* errors_out);

/* mirtolan_bootstrap_multiset: the risk of EBootstrap (the same multiset model, epsilon = 0) by a
 * reordered sum that is far cheaper from a few dozen observations on: the sum over the number m of
 * left-out observations is done once for the whole sample instead of once per observation, every
 * probability comes from ratio recurrences in 80-bit precision instead of exponentials, and each
 * observation's sum stops at the depth of its neighbour list beyond which the probability mass
 * left is below 2^-54 of its partial sum (or below 2^-1080), by an exact bound on that mass.
 *   x, y, n, d, k  as for EBootstrap (2 <= n <= 8196, 1 <= k <= n - 1, labels 0.0/1.0)
 *   risk_out       receives the risk, the sum of the contributions (NaN on failure)
 *   errors_out     n doubles: observation i's contribution. Untouched on failure.
 *   threads        1 ... 1024 workers (std::thread; 1 = the calling thread only); the results are
 *                  bit-for-bit the same for every thread count.
 * Accuracy: every sum adds nonnegative terms, each value is within a few units of 1e-16 relative
 * of the model's exact rational value (checked against exact rational arithmetic up to n = 400).
 * It is NOT bit-identical to EBootstrap, whose log-factorials are rounded to double, which costs
 * EBootstrap about 1e-13 relative at n = 100 and 1e-12 at n = 150 to 200: the two agree to 1e-12
 * relative up to n = 120 (tested), and the difference beyond is EBootstrap's.
 * Neighbour lists: the same as EBootstrap's, equidistant neighbours included (its heap order, not
 * the observation-number order of the grid functions), so that the two compute the same risk on
 * tied data: the first ranks come from the library's exact k-d tree search, and an observation
 * whose first ranks hold equal distances with both labels gets EBootstrap's heap-sorted list.
 * Cost: the k-d tree search for about 2k + 60 neighbours, about n k^2 for the law of the vote and
 * k n J + (n + J^2) k^2 / 2 for the sums, J that depth; an observation whose nearest labels all
 * agree with its own walks further (up to its whole list: n log n for the heap). Measured on one
 * core (Release, d = 2, random labels): n = 800: 11 ms (k = 3), 22 ms (k = 15); n = 2000, k = 15:
 * 70 ms; n = 8196: 0.13 s (k = 5), 0.21 s (k = 15). Tie-heavy data cost more (integer grid
 * 0..9, n = 800, k = 15: about 75 ms). The law of the vote costs about n k^2 / 2 and the vote
 * errors k^3 / 6, so k in the hundreds at the largest n takes seconds to minutes. Memory: n^2 / 8
 * bytes for the label patterns, about 64 n k bytes of tables and up to 32 MB of shared sums. */
MIRTOLAN_API int mirtolan_bootstrap_multiset(const double* x, const double* y, int n, int d, int k,
                                             double* risk_out, double* errors_out, int threads);

/* ===================================================================================== */
/* Leave-p-out risks over a grid of k and p                                              */
/* ===================================================================================== */
/* mirtolan_lpo_grid: the leave-p-out risks of one rule for every k of ks and every p of ps, from
 * ONE neighbour search for the largest k + p - 1, optionally for a range of observations only and
 * on several threads. Choosing k (and p) from such a grid costs about one export call, not nk*np.
 *   rule        MIRTOLAN_GRID_NP_BINAIRE (the rule of knn_NP_binaire: labels 0.0/1.0),
 *               MIRTOLAN_GRID_NP_REGRESSION (the rule of knn_NP_regression: finite responses) or
 *               MIRTOLAN_GRID_NP_MULTICLASS (the unweighted classifier with any number of
 *               classes: below). The weighted rules are in mirtolan_lpo_grid_weighted; any other
 *               value is rejected.
 *   x, y, n, d  as for the exports (conventions 1 and 3)
 *   ks, nk      nk >= 1 values of k; ps, np: np >= 1 values of p. Every pair must satisfy the
 *               leave-p-out limits k >= 1, p >= 1, k + p <= n. Values may repeat, in any order.
 *   risks_out   nk*np doubles: risks_out[a*np + b] = (1/n) * the sum, over the observations
 *               obs_begin .. obs_end - 1, of their value for k = ks[a], p = ps[b]. With the whole
 *               range (0, n) this is the leave-p-out risk; the values of disjoint ranges add up to
 *               it (up to rounding), so a host can split one job across processes or machines
 *               (mirtolan_lpo_grid_tol's exact sums combine to the same bits instead).
 *   errors_out  NULL, or (obs_end - obs_begin)*nk*np doubles: element
 *               ((i - obs_begin)*nk + a)*np + b is observation i's value (its expected loss when it
 *               is in the test set) for ks[a], ps[b].
 *   obs_begin, obs_end  0 <= obs_begin <= obs_end <= n; only these observations are searched and
 *               evaluated (the search still looks among all n).
 *   threads     1 ... 1024 workers (std::thread; 1 = the calling thread only). The results are
 *               bit-for-bit the same for every thread count. With threads > 1 the classifier also
 *               starts one short-lived helper that forms its probability tables while the search
 *               tree is built (a few milliseconds), so up to threads + 1 threads may run at once.
 *               With mirtolan_lpo_grid_weighted, mirtolan_bootstrap632,
 *               mirtolan_bootstrap_multiset and mirtolan_knn_index_threaded, these are the only
 *               functions of the library that start threads; they all end before the call
 *               returns.
 * Differences from the exports, on purpose:
 *  1. Equidistant neighbours are ranked by observation number (the lower 0-based position first),
 *     so the list for any m is a prefix of the list for every larger m, and one search serves the
 *     whole grid. The exports follow the k-d tree's offering order instead (convention 5), so on
 *     data with tied distances the two may use different neighbours. On data without tied
 *     distances the lists are the same.
 *  2. The classifier's values are formed with the same operations in the same order as
 *     knn_NP_binaire: bit-for-bit equal to it when the lists are the same.
 *  3. Regression takes each observation's neighbours' responses relative to its own response y_i
 *     and sums them with weights tabulated once per (k, p) and rank, in double, O(k + p) per
 *     observation and grid cell after the search, instead of the export's O((k + p)^2 * p) pair
 *     sums. It agrees with knn_NP_regression to about 1e-12 of y_i^2 + max y_r^2 (the squares the
 *     export's value cancels; measured about 1e-15), not bit for bit, and is the more accurate of
 *     the two where the responses share a large offset: within about (k + p + 15) * 2^-54 *
 *     max (y_r - y_i)^2 of the exact expectation, y_r over the first k + p - 1 neighbours.
 * The multi-class rule, MIRTOLAN_GRID_NP_MULTICLASS:
 *  a. Labels y are integer-valued doubles 0, 1, ..., C - 1 with C = the largest label + 1,
 *     1 <= C <= n (classes need not all occur). Any other value (fractional, negative, NaN,
 *     infinite, >= n) is rejected with status MIRTOLAN_INVALID_ARGUMENT and a message naming y,
 *     its position and value. Every k + p - 1 must also be at most 16000 (the closed form's sums
 *     of binomial products stay inside the 80-bit range).
 *  b. The k nearest training observations vote; the classes with the most votes form the tied
 *     set T, and observation i's loss is 1 - [y[i] in T] / |T| (a tie that includes the true class
 *     costs 1 - 1/|T|). Its value is the expected loss over the test sets of size p that contain
 *     it, computed exactly: given that the k-th training neighbour sits at rank r (the binary
 *     rule's position probabilities), the other k - 1 voters are a uniform subset of ranks
 *     1 .. r - 1, whose class counts follow the multivariate hypergeometric law; the probability
 *     that the true class wins or ties with t others is summed by a recursion over the classes
 *     present among the first r neighbours, in 80-bit extended precision.
 *  c. With labels 0/1 the values and risks are bit-for-bit those of MIRTOLAN_GRID_NP_BINAIRE:
 *     wherever at most two classes occur among an observation and its first r neighbours, the
 *     binary rule's own operations are used.
 *  d. Cost: the search as for the binary rule, then per observation and rank r the losses of
 *     every k of the grid that reads rank r, computed together once per distinct state (r, the
 *     true class's count, whether rank r holds the true class, rank r's class count and the
 *     multiset of the other counts; class numbers do not matter) per worker and reused. A new
 *     state costs, for each possible number a of true-class votes, one pass over the classes
 *     present with about (voters) x min(count, a) x (ties) operations. Measured on one core
 *     (d = 5, k = 1 ... 25, p in {1, 10}, random labels: the hardest case for reuse): n = 10^4
 *     with ten classes about 3 times the binary rule on the same points, n = 10^5 with three
 *     classes about 1.3 times. Extra memory: a memo of up to 12 MB per worker (256 MB in all
 *     beyond 21 workers), and per worker 4 C bytes of counts and 32 k min(C, k) bytes of scratch.
 * Returns MIRTOLAN_OK, or a failure status with nothing written (mirtolan_last_error() says
 * why). */
#define MIRTOLAN_GRID_NP_BINAIRE 0
#define MIRTOLAN_GRID_NP_REGRESSION 1
#define MIRTOLAN_GRID_NP_MULTICLASS 5
MIRTOLAN_API int mirtolan_lpo_grid(int rule, const double* x, const double* y, int n, int d,
                                   const int* ks, int nk, const int* ps, int np, double* risks_out,
                                   double* errors_out, int obs_begin, int obs_end, int threads);

/* mirtolan_lpo_grid_tol: mirtolan_lpo_grid with a certified tolerance on the depth of the search
 * and risks that are the same bits however the observations are split into ranges and threads.
 * Arguments as for mirtolan_lpo_grid (same rules, limits, output layout, range and threads), and:
 *   tol         0 <= tol < 1 (NaN rejected). For the classifiers (MIRTOLAN_GRID_NP_BINAIRE and
 *               MIRTOLAN_GRID_NP_MULTICLASS), an observation's value for (k, p) is the sum over the
 *               ranks q = k .. k + p - 1 of its list of P(q) * L(q): P(q) the probability that the
 *               k-th nearest training observation has rank q, L(q) in [0, 1] the conditional loss.
 *               For each cell the largest ranks whose probabilities P(q), as the library computes
 *               them, sum to at most tol are left out (the tail is summed in 80-bit precision with
 *               a margin for its rounding; at least rank k is kept), and the search goes only as
 *               deep as the kept ranks of the whole grid reach. The bound: the part left out of
 *               each observation's value is at most tol, so each value, and each risk, is below
 *               the exact one by at most tol (plus, against the tol = 0 value in doubles, the
 *               rounding of the additions left out: half an ulp of the value each). The probability
 *               of the k-th training neighbour being beyond rank R falls fast once R passes about
 *               k n / (n - p): with p = n/2 and k <= 50, tol = 1e-17 keeps about 2k + O(sqrt k)
 *               ranks instead of p, whatever n. tol = 0 keeps every rank: errors_out holds
 *               mirtolan_lpo_grid's values bit for bit. MIRTOLAN_GRID_NP_REGRESSION takes
 *               tol = 0 only (any other is rejected): its squared losses have no bound, so no cut
 *               is certified without a bound on the responses.
 *   risks_out   nk*np doubles: (1/n) * (the EXACT sum of the values of obs_begin .. obs_end - 1,
 *               rounded once to the nearest double). The bits do not depend on threads. They may
 *               differ in the last bits from mirtolan_lpo_grid's risks, which add the values in
 *               observation order (those stay as they are).
 *   sums_out    NULL, or nk*np*MIRTOLAN_SUM_WORDS 64-bit words: cell c's exact sum of values at
 *               c*MIRTOLAN_SUM_WORDS, as integers: words 0 .. 66 are digits, the sum being the sum
 *               of word[i] * 2^(32 i - 1074), then the counts of +inf, -inf and NaN values. To
 *               combine ranges (threads, processes, machines), add their sums word by word as
 *               64-bit integers (exact for up to 2^31 ranges, in any order and grouping), then
 *               round with mirtolan_sum_round and multiply by 1.0/n: the result is the risk of
 *               one call over the union of the ranges, bit for bit.
 *   depth_out   NULL, or receives the depth searched: the largest k + (ranks kept) - 1 of the grid
 *               (the largest k + p - 1 when tol = 0).
 * Cost: the rank probabilities of every cell (O(p) each) when tol > 0, then the search and the
 * values at the depth kept. Returns MIRTOLAN_OK, or a failure status with nothing written. */
#define MIRTOLAN_SUM_WORDS 70
MIRTOLAN_API int mirtolan_lpo_grid_tol(int rule, const double* x, const double* y, int n, int d,
                                       const int* ks, int nk, const int* ps, int np, double tol,
                                       double* risks_out, double* errors_out, long long* sums_out,
                                       int* depth_out, int obs_begin, int obs_end, int threads);

/* mirtolan_sum_round: out[c] := sums c*MIRTOLAN_SUM_WORDS .. (the exact sums of
 * mirtolan_lpo_grid_tol, or several of them added word by word) rounded once to the nearest
 * double, ties to even; +-inf beyond the double range; NaN if a NaN or both infinities were
 * added, else an infinity added gives that infinity. count >= 0 sums (at most 2^30). Returns
 * MIRTOLAN_OK, or a failure status with nothing written. */
MIRTOLAN_API int mirtolan_sum_round(const long long* sums, int count, double* out);

/* mirtolan_lpo_grid_weighted: mirtolan_lpo_grid for the weighted rules, with the same output
 * layout, range and thread semantics, from ONE neighbour search for the largest k + p - 1.
 *   rule        MIRTOLAN_GRID_PONDERE_BINAIRE (the rule of knn_Pondere_binaire: labels 0.0/1.0,
 *               weights from the matrix w), MIRTOLAN_GRID_PUISSANCE_BINAIRE (the rule of
 *               knn_Puissance_binaire: labels 0.0/1.0, weights from power) or
 *               MIRTOLAN_GRID_P_REGRESSION (the rule of knn_P_regression: finite responses, weights
 *               from w), or MIRTOLAN_GRID_PONDERE_BINAIRE_EXACT /
 *               MIRTOLAN_GRID_PUISSANCE_BINAIRE_EXACT (the two classifiers with exact vote
 *               counts, below). Any other value, the unweighted rules included, is rejected.
 *   x, y, n, d  as for the exports (conventions 1 and 3)
 *   w           the n*n weight matrix (convention 2) for the matrix rules: no NaN for the
 *               classifiers, every weight finite for regression. Ignored, and may be NULL, for
 *               the power rules.
 *   power       for the power rules only (ignored otherwise): as for knn_Puissance_binaire,
 *               truncated toward zero to an int; NaN and values outside the int range are
 *               rejected.
 *   ks, nk, ps, np, risks_out, errors_out, obs_begin, obs_end, threads
 *               as for mirtolan_lpo_grid. Every (k, p) pair must also meet the limits of the
 *               corresponding export: for the classifiers, k + p - 2 <= 99,999 and
 *               C(k + p - 2, k - 1) <= 2^40 whenever k >= 2; for the exact classifiers also
 *               C(k + p - 1, ceil((k - 1) / 2)) <= 2^24 whenever k >= 3 (the subsets one count
 *               holds, about 150 + 2k bytes each per thread: 200 MB for k = 15, p = 14).
 * Differences from the exports, on purpose:
 *  1. Equidistant neighbours are ranked by observation number, as in mirtolan_lpo_grid (its
 *     difference 1); on data without tied distances the lists are the same as the exports'.
 *  2. Each observation's value is computed by the exports' own code, with the same operations in
 *     the same order, and the risk sums the values in observation order: with the whole range
 *     (0, n) and the same lists, values and risks are bit-for-bit those of the export, for every
 *     rule but the two _EXACT ones (item 3). Regression therefore keeps the export's cost,
 *     O((k + p)^2 * p) per observation and grid cell after the search; the classifiers count each
 *     observation's votes once per k, up to the largest p, and every p of the grid reads a prefix
 *     of those counts.
 *  3. The two _EXACT rules, which no export has, decide every comparison of a vote sum with zero
 *     on the exact sum of the weights (the exports, and the two rules above, add them in double,
 *     so a sum within rounding of zero may fall on the wrong side or miss an exact tie), and
 *     divide by the exact C(q - 1, k - 1). Their counts
 *     are the mathematical counts of the vote rule for any weights, integer or real; wherever no
 *     vote sum lies within rounding of zero, which is every vote on integer weights of moderate
 *     size and nearly every vote on real ones, their values and risks are bit-for-bit those of
 *     MIRTOLAN_GRID_PONDERE_BINAIRE / MIRTOLAN_GRID_PUISSANCE_BINAIRE. Infinite weights follow
 *     the same rule as there: a nonzero signed count of infinite voters decides, otherwise the
 *     finite voters do. Cost per observation and k, for all p of the grid at once: about
 *     C(k + p, floor(k / 2) + 1) steps for k >= 3 (meet in the middle over sorted sums of half
 *     the voters; k = 5, p = 100: about 4e5), O((k + p) log(k + p)) for k = 2, where the other
 *     rules spend up to C(k + p - 2, k - 1) per rank. Rows with infinite weights count every
 *     subset size up to k, at most k times the cost. Measured on one thread, n = 1000, d = 5,
 *     k = 5, p = 100: 40 to 60 times faster than the export; but where k is large and p small,
 *     the other rules' pruned recursion wins (k = 15, p = 14: about 3 times slower than them).
 * Returns MIRTOLAN_OK, or a failure status with nothing written (mirtolan_last_error() says why);
 * like mirtolan_lpo_grid, it writes no NaN to risks_out on failure. */
#define MIRTOLAN_GRID_PONDERE_BINAIRE 2
#define MIRTOLAN_GRID_PUISSANCE_BINAIRE 3
#define MIRTOLAN_GRID_P_REGRESSION 4
#define MIRTOLAN_GRID_PONDERE_BINAIRE_EXACT 6
#define MIRTOLAN_GRID_PUISSANCE_BINAIRE_EXACT 7
MIRTOLAN_API int mirtolan_lpo_grid_weighted(int rule, const double* x, const double* y,
                                            const double* w, double power, int n, int d,
                                            const int* ks, int nk, const int* ps, int np,
                                            double* risks_out, double* errors_out, int obs_begin,
                                            int obs_end, int threads);

/* ===================================================================================== */
/* Ordinary bootstrap: Err(1), .632 and .632+                                            */
/* ===================================================================================== */
/* mirtolan_bootstrap632: Efron's bootstrap estimators of the prediction error of the kNN rule,
 * computed exactly, without drawing a sample, for every k of ks from ONE neighbour search.
 *
 * The model: the ORDINARY bootstrap. A sample is n independent draws, each uniform over the n
 * observations (every sequence of draws equally likely; an observation is left out with
 * probability (1 - 1/n)^n, about 36.8%). This is not the multiset model of EBootstrap. A drawn
 * observation votes as many times as it was drawn: the k nearest draws from x_i vote, walking i's
 * neighbour list and taking each observation's copies together; equidistant neighbours are ranked
 * by observation number (the lower 0-based position first), as in mirtolan_lpo_grid.
 *   rule        MIRTOLAN_OOB_CLASSIFIER: y holds class labels 0, 1, ..., C - 1 as integer-valued
 *               doubles (C = the largest label + 1, 1 <= C <= n; a fractional, negative, NaN,
 *               infinite or >= n label is rejected). The k votes elect the classes with the largest
 *               count, the tie set T; observation i's loss is 1 - [y_i in T] / |T| (two classes: a
 *               tie costs 1/2).
 *               MIRTOLAN_OOB_REGRESSION: finite responses; the loss is the squared error of the
 *               mean of the k votes.
 *   x, y, n, d  as for the exports (convention 1), n >= 2
 *   ks, nk      1 <= nk <= n values of k, each 1 <= k <= n (repeats and any order allowed)
 *   estimates_out  nk*5 doubles: element a*5 + 0 ... 4 for k = ks[a] is
 *               0: Err(1) = (1/n) sum_i E[loss_i | i not drawn] (Efron 1983: the leave-one-out
 *                  bootstrap error);
 *               1: err, the apparent error: the resubstitution rule, i itself and its k - 1 nearest
 *                  others vote;
 *               2: gamma, the no-information rate: classifier sum_c p_c (1 - q_c), p_c the share
 *                  of class c in y, q_c the share of resubstitution predictions of class c (a tied
 *                  prediction gives 1/|T| to each tied class); regression
 *                  (1/n^2) sum_i sum_j (y_i - yhat_j)^2, yhat the resubstitution prediction;
 *               3: .632 = 0.368 err + 0.632 Err(1);
 *               4: .632+ (Efron and Tibshirani 1997): Err1' = min(Err(1), gamma), relative
 *                  overfitting rate R = (Err1' - err) / (gamma - err) when Err1' > err and
 *                  gamma > err, else 0; w = 0.632 / (1 - 0.368 R); (1 - w) err + w Err1'.
 *   errors_out  NULL, or n*nk doubles: element i*nk + a is E[loss_i | i not drawn] for ks[a].
 *   threads     1 ... 1024 workers (std::thread; 1 = the calling thread only); the results are
 *               bit-for-bit the same for every thread count. They all end before the call returns.
 * The law used. Given that i is not drawn, the n draws are iid uniform over its N = n - 1 others.
 * The k-th nearest draw sits at rank r with a draws nearer (ranks 1 ... r - 1 receive a < k draws,
 * rank r at least k - a) with probability
 *     P(r, a) = Bin(n, (r - 1)/N)(a) * P[Bin(n - a, 1/(N - r + 1)) >= k - a],
 * the same for every observation and tabulated once per call. Given (r, a), the a nearer draws fall
 * iid uniformly on ranks 1 ... r - 1 (their classes multinomial over those ranks' class shares;
 * for regression their mean has the mean and variance of those ranks' responses) and rank r casts
 * the other k - a votes. The probabilities are formed in 80-bit extended precision in log space
 * (no table grows with n beyond max k), so n is limited only by memory.
 * Truncation bound: ranks are used only up to the depth R_k where P(fewer than k draws on ranks
 * 1 ... R_k) < 5e-18, and terms P(r, a) whose binomial factor is below 2.5e-18 / (R_k k) are
 * dropped: the neglected probability is below 1e-17 per observation, so each E[loss_i | i not
 * drawn] is low by less than 1e-17 (classifier) or 1e-17 (max y - min y)^2 (regression). The search
 * finds max over ks of max(R_k, k - 1) neighbours (at most n - 1). For n = 10^6: R_k = 40 for
 * k = 1, 65 for k = 10, 104 for k = 30, 212 for k = 100 (R_k hardly changes with n beyond a few
 * thousand). The rounding of the probabilities themselves is of order 1e-16 relative.
 * Cost: one neighbour search for that depth; the law's tables once per call (about
 * R_k min(k, 25 sqrt(R_k)) terms per k); then per observation O(R) for every distinct k together:
 * regression from the first two moments of the votes, two classes by look-ups of the expected vote
 * loss given (rank r, count of i's class on ranks 1 ... r - 1, whether rank r shares it), which
 * each worker computes once per such triple for all k at once. Measured (one thread, d = 5,
 * uniform data, two classes or regression): 1.0x knn_index for the same neighbours with one k,
 * about 1.15x with k = 1 ... 30 at n = 10^5, 1.0x to 1.4x at n = 10^6 (three runs on a loaded
 * machine; bench/run-peers.sh oob). With three or more classes the
 * expected loss given rank r depends on the state (count of i's class and of rank r's class on
 * ranks 1 ... r - 1, the other classes' counts as a sorted list); each worker computes it once per
 * state met, for every k together: for each cap on the other classes' votes a recursion over the
 * classes present gives, for every number of draws at once, the chance that none exceeds the cap
 * and how many reach it, O(A^3 c^2) per state for c such classes and A the largest a kept at rank
 * r, then O(a) per (k, a): slower when states are many (many classes, large k). Measured (one
 * thread, uniform labels): n = 2000, three classes, k = 1 ... 10: 0.4 s; n = 20000, five classes,
 * k = 1 ... 10: 5 s; standardised data/iris.csv, k = 1 ... 40: 0.6 s (bench/oob_bench.cpp,
 * BM_Bootstrap632_classes, for ten classes). Memory: 24 n u bytes of
 * per-observation values for u distinct k, plus per worker 16 (R + 1)^2 u bytes for the two-class
 * look-ups, or a table of states of at most 2^20 entries, when that fits in
 * max(128 MB / workers, 2 MB) (otherwise losses are recomputed as they are met, more slowly).
 * Returns MIRTOLAN_OK, or a failure status with nothing written (mirtolan_last_error() says
 * why). */
#define MIRTOLAN_OOB_CLASSIFIER 0
#define MIRTOLAN_OOB_REGRESSION 1
MIRTOLAN_API int mirtolan_bootstrap632(int rule, const double* x, const double* y, int n, int d,
                                       const int* ks, int nk, double* estimates_out,
                                       double* errors_out, int threads);

/* ===================================================================================== */
/* Reusable neighbour index                                                              */
/* ===================================================================================== */
/* A handle that holds a copy of one data set's coordinates and the search tree built over them,
 * made once and then read by any number of calls: each grid call, range of observations or
 * neighbour query taking it skips the copy of x and the tree's construction (at n = 10^6, d = 2
 * the construction is most of the cost of a call over a short range of observations).
 *
 * Thread safety: the calls taking a `const mirtolan_index*` only read it; any number of them may
 * run at once on the same handle, from any threads, each with its own outputs (every call makes
 * its own scratch). mirtolan_index_free must not run while another call uses the handle.
 * Handles: a null handle is rejected (MIRTOLAN_INVALID_ARGUMENT, "index is a null pointer"), and
 * so is one whose marker field does not say it is live. mirtolan_index_free clears that marker,
 * but a freed handle's memory may be reused: a freed handle is caught only while its memory still
 * holds the cleared marker, and using one is a fault of the caller, as for any freed pointer.
 * Responses: the calls take y for the handle's n observations, in the order of the x it was made
 * from. The library cannot see the length of y: a shorter array is read past its end. */
typedef struct mirtolan_index mirtolan_index;

/* mirtolan_index_new: copies x (n*d coordinates, convention 1; n >= 2, d >= 1, coordinates checked
 * as for every function) and builds the search tree on `threads` (1 ... 1024) threads; the tree,
 * and so every result, is the same for every thread count. *out receives the handle (nothing is
 * written on failure). Memory: 8 n d bytes for the copy, about 8 n d + 12 n bytes for the tree in
 * its order, and 40 n bytes of point records. Release it with mirtolan_index_free. */
MIRTOLAN_API int mirtolan_index_new(const double* x, int n, int d, int threads,
                                    mirtolan_index** out);

/* mirtolan_index_free: releases a handle made by mirtolan_index_new. NULL is accepted and does
 * nothing (MIRTOLAN_OK); a handle whose marker says it is not live is rejected and left alone. */
MIRTOLAN_API int mirtolan_index_free(mirtolan_index* index);

/* mirtolan_lpo_grid_on: mirtolan_lpo_grid (same rules, limits, output layout, range and threads)
 * on the index's data, y the n responses (see above). Bit for bit the results of mirtolan_lpo_grid
 * over the x the index was made from, for every rule, range and thread count. Per call it still
 * checks y and forms 40 n bytes of point records (O(n)), but builds no tree. */
MIRTOLAN_API int mirtolan_lpo_grid_on(const mirtolan_index* index, int rule, const double* y,
                                      const int* ks, int nk, const int* ps, int np,
                                      double* risks_out, double* errors_out, int obs_begin,
                                      int obs_end, int threads);

/* mirtolan_lpo_grid_tol_on: mirtolan_lpo_grid_tol on the index's data, bit for bit its results
 * (risks, values, exact sums and depth). A host that splits the observations into ranges, each
 * served by its own index (on other processes or machines), adds the ranges' sums_out word by
 * word and rounds them with mirtolan_sum_round: the risks of one call over all n, bit for bit. */
MIRTOLAN_API int mirtolan_lpo_grid_tol_on(const mirtolan_index* index, int rule, const double* y,
                                          const int* ks, int nk, const int* ps, int np, double tol,
                                          double* risks_out, double* errors_out,
                                          long long* sums_out, int* depth_out, int obs_begin,
                                          int obs_end, int threads);

/* mirtolan_bootstrap632_on: mirtolan_bootstrap632 (same rules, limits, outputs and threads) on the
 * index's data, y the n responses; bit for bit its results over the x the index was made from. */
MIRTOLAN_API int mirtolan_bootstrap632_on(const mirtolan_index* index, int rule, const double* y,
                                          const int* ks, int nk, double* estimates_out,
                                          double* errors_out, int threads);

/* mirtolan_knn_on: the k nearest other observations of the observations obs_begin .. obs_end - 1
 * (0 <= obs_begin <= obs_end <= n), equidistant ones ranked by observation number (the lower
 * 0-based position first, as in mirtolan_lpo_grid; knn_index follows the tree's offering order
 * instead, convention 5, and agrees wherever distances do not tie).
 *   k             1 <= k <= n - 1
 *   indices_out   (obs_end - obs_begin)*k ints: element (i - obs_begin)*k + j is the 1-based number
 *                 of observation i's (j+1)-th nearest other observation
 *   distances_out as many doubles: the Euclidean distances, ascending within each i (the same bits
 *                 as knn_index's)
 *   threads       1 ... 1024 workers; the results are the same for every count. */
MIRTOLAN_API int mirtolan_knn_on(const mirtolan_index* index, int k, int* indices_out,
                                 double* distances_out, int obs_begin, int obs_end, int threads);

#ifdef __cplusplus
}
#endif

#endif /* MIRTOLAN_H */
