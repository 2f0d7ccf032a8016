// The ordinary bootstrap of the kNN rules in closed form: the leave-one-out bootstrap error Err(1),
// the apparent error, the no-information rate and the .632 and .632+ estimators (Efron 1983;
// Efron and Tibshirani 1997), for any number of classes and for regression.
//
// A sample is n independent draws, each uniform over the n observations. Seen from an observation
// i that was not drawn, the n draws are iid uniform over its N = n - 1 others, ranked by (distance,
// observation number). With S_r the number of draws on ranks 1 .. r, the k-th nearest draw sits at
// rank r with a draws nearer exactly when S_{r-1} = a < k and rank r holds at least k - a draws:
//
//   P(r, a) = Bin(n, (r - 1)/N)(a) * P[Bin(n - a, 1/(N - r + 1)) >= k - a],
//
// the same for every observation (given S_{r-1} = a, the other n - a draws are uniform over ranks
// r .. N). Given (r, a), the a nearer draws are iid uniform over ranks 1 .. r - 1 and rank r
// supplies the other k - a votes. Steele and Patterson (2000) decompose the kNN bootstrap error the
// same way, by the rank of the k-th nearest distinct point.
#ifndef MIRTOLAN_BOOTSTRAP_ORDINARY_BOOTSTRAP_H
#define MIRTOLAN_BOOTSTRAP_ORDINARY_BOOTSTRAP_H

#include <cstddef>
#include <vector>

#include "frame/points.h"
#include "neighbours/exact_search.h"

namespace mirtolan {

// The neglected probability of the law below, per observation: ranks beyond the depth plus the
// (r, a) terms too small to keep stay below this together.
constexpr long double kOobNeglected = 1e-17L;

// ln(n! / (n - a)!) and ln(a!) for a = 0 .. top, in extended precision (running sums of logl).
struct Oob_logs {
  Oob_logs(int n, int top);
  std::vector<long double> falling;  // falling[a] = ln n + ln(n - 1) + ... + ln(n - a + 1)
  std::vector<long double> fact;     // fact[a] = ln a!
  int n;
};

// The law P(r, a) of the k-th nearest draw for one k, over ranks 1 .. depth. Row r keeps the a of
// [lo[r], lo[r] + len[r]) whose binomial factor is at least `floor`; the others are dropped.
struct Kth_draw_law {
  int k = 0;
  int depth = 0;               // R: the last rank that can hold the k-th draw, as far as it matters
  long double tail = 0.0L;     // P(S_R < k): the k-th draw lies beyond rank R
  long double dropped = 0.0L;  // an upper bound on the mass of the dropped (r, a) terms
  long double floor = 0.0L;
  std::vector<int> lo, len;        // by rank, 1 .. depth (entry 0 unused)
  std::vector<std::size_t> start;  // where row r begins in p
  std::vector<long double> p;      // P(r, a), row by row
  // Per rank, the sums over the kept a of P(r, a), a P(r, a) and a^2 P(r, a) (for regression).
  std::vector<long double> w0, w1, w2;
};

// The smallest depth R in 1 .. n - 1 with P(S_R < k) below half the neglected bound (or n - 1).
int oob_depth(const Oob_logs& logs, int n, int k);

// The law for one k, 1 <= k <= n, n >= 2 (logs must reach k).
Kth_draw_law kth_draw_law(const Oob_logs& logs, int n, int k);

// Expected loss of observation i given (r, a) when there are at most two classes: the a nearer
// draws vote for i's class with probability pi (a share of ranks 1 .. r - 1), rank r adds k - a
// votes for i's class when `same`, else for the other class. A tied vote costs 1/2.
long double vote_loss_two(const Oob_logs& logs, int k, int a, long double pi, bool same);

// The same for any number of classes, for many (k, a) of one state at once. The state is given by
// its counts on ranks 1 .. r - 1: counts[0] of the observation's class, then (unless `same`, rank
// r sharing that class) rank r's class, then the other classes present; the tie set T of the vote
// costs 1 - [y in T] / |T|. For every cap V on the others' votes (the observation's own votes) a
// backward recursion over the classes, a chain of binomials, gives the chance that the classes
// other than the observation's (and rank r's) share their draws with none above V and j of them
// at V, for every number of draws at once; below V the cap cannot bind, so only the rows from V
// up are formed again. O(A^3 c^2) per state for a up to A and c classes, then O(A) per (k, a).
// The tables are allocated by the constructor; losses() does not allocate.
class Class_vote_losses {
 public:
  // Room for a up to a_top and states of up to `classes` counts.
  Class_vote_losses(int a_top, int classes);
  // The losses for the pairs (ks[t], as[t]), t < q, 0 <= as[t] <= a_top, as[t] < ks[t], into
  // out[t]; the pairs come by ks[t] - as[t] ascending. counts[0 .. nc - 1] as above (nc <=
  // classes), total s >= 1 unless every a is 0.
  void losses(const Oob_logs& logs, const int* counts, int nc, bool same, const int* ks,
              const int* as, int q, long double* out);

 private:
  static std::size_t tri(int a, int m) {
    return static_cast<std::size_t>(a) * static_cast<std::size_t>(a + 1) / 2 +
           static_cast<std::size_t>(m);
  }
  // The recursion for cap V over 0 .. top draws; rows below `from` are the uncapped ones (kept by
  // a call with keep). Returns the last layer, (top + 1) rows of j = 0 .. placed_.
  const long double* capped(int V, int top, int from, bool keep);
  int a_top_, j_top_;
  int J_ = 0, q0_ = 0, placed_ = 0;
  std::vector<long double> py_;    // Bin(a, share of i's class)(my), triangular by a
  std::vector<long double> bin_;   // per other class, Bin(left, its share)(m), triangular by left
  std::vector<long double> free_;  // the uncapped recursion, every layer
  std::vector<long double> g_;     // the recursion's two layers
  // Sums over j weighed by 1 / (1 + j) by (cap, number of draws) (same; uncapped apart), or by
  // 1 / (1 + j [+ 1]) for one cap (not same).
  std::vector<long double> lev_, lev_free_, lv_;
  std::vector<long double> pre_;  // not same: running sums over rank r's draws
};

enum class Oob_rule { classifier, regression };

// Err(1), apparent error, no-information rate, .632 and .632+ for every k of ks:
// estimates[a * 5 + 0 .. 4]; errors (if not null) receives E[loss_i | i not drawn] at i * nk + a.
// Classifier labels are 0 .. classes - 1. The results do not depend on `threads`.
// general_vote: use the any-number-of-classes evaluation even for two classes (for tests).
// tree: a search tree already built over pts' coordinates (mirtolan_index), or null.
void ordinary_bootstrap(Oob_rule rule, const point* pts, int n, int d, int classes, const int* ks,
                        int nk, int threads, double* estimates, double* errors,
                        bool general_vote = false, const Bucket_tree* tree = nullptr);

}  // namespace mirtolan

#endif
