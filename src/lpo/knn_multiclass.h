// Leave-p-out loss of the kNN classifier with any number of classes, one observation and one rank
// at a time: the arithmetic that the multi-class grid rule runs for every list it is handed.
//
// Classes are 0 .. C - 1. The k voters are the k nearest training observations; the classes with
// the largest count form the tied set T and the loss of an observation of class y is
// 1 - [y in T] / |T| (with two classes: an error is 1, a tie 1/2, as for the binary rule).
//
// Given that the k-th nearest training observation sits at rank r of the observation's list, the
// other k - 1 voters are a uniform (k - 1)-subset of ranks 1 .. r - 1 (the test set is uniform), so
// their class counts follow the multivariate hypergeometric law of the class counts c_j among those
// r - 1 neighbours, and rank r adds one vote for its own class z. Writing e_j = [j = z], v_j for
// the drawn voters of class j and a = v_y + e_y for the votes of the true class,
//
//   P(y in T, |T| = 1 + t) = sum over v_y of C(c_y, v_y) / C(r - 1, k - 1)
//                            * N_t(a, k - 1 - v_y),
//
// where N_t(a, R) is the number of ways to draw R voters from the other classes (sum of
// prod_j C(c_j, v_j) over sum_j v_j = R) with every v_j + e_j <= a and exactly t of them equal to
// a. N_t is formed by a dynamic programme over the other classes present among ranks 1 .. r (a
// class absent there can neither win nor tie, since a >= 1): state (voters drawn so far, ties so
// far), one class at a time, each bounded by its cap min(c_j, a - e_j). The loss is
// 1 - sum_t P(y in T, |T| = 1 + t) / (1 + t), summed in 80-bit extended precision and rounded once.
// For a given a, one pass yields N_t(a, R) for every R of a band, so all the k that read rank r
// (R = k - 1 - v_y) are served by one pass per value of a.
//
// Every term is a positive product of binomial coefficients, bounded by 2^(r - 1): below
// kMulticlassMaxRank no sum can leave the extended range, and no cancellation occurs.
//
// When the true class and at most one other class occur among ranks 1 .. r, the vote is a
// two-class vote and the loss is computed with the binary classifier's own operations (its
// conditional_error of lpo/knn_non_pondere.h), so two-class data give that rule's values bit for
// bit.
#ifndef MIRTOLAN_LPO_KNN_MULTICLASS_H
#define MIRTOLAN_LPO_KNN_MULTICLASS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tables/hypergeometrique.h"

namespace mirtolan {

// Largest list length k + p - 1 the multi-class closed form accepts (see above: 2^16000 stays
// inside the 80-bit range, whose largest value is about 2^16384).
constexpr int kMulticlassMaxRank = 16000;

// Scratch space and a memo of conditional losses for one worker.
// Everything is allocated by the constructor: loss() never allocates (the grid calls it on its
// workers). A memoised value is the value itself, computed from the state's canonical form, so
// results do not depend on which observations were seen before.
class Multiclass_vote {
 public:
  // k_max: the largest k asked for; classes: C; list_max: the longest list of k passed to
  // losses(); r_max: the largest rank passed to set_rank(); memo_bytes: the memo's budget (at
  // most 2^16 entries are kept, at least 1024).
  Multiclass_vote(const HyperGeometrique& hg, int k_max, int classes, int list_max, int r_max,
                  std::size_t memo_bytes = std::size_t{12} << 20);
  Multiclass_vote(const Multiclass_vote&) = delete;
  Multiclass_vote& operator=(const Multiclass_vote&) = delete;

  // The state at rank r of one observation of class y: counts[j] holds the count of class j among
  // ranks 1 .. r - 1 for every class listed in present[0 .. n_present - 1] (and 0 for every other
  // class), z is the class of rank r.
  void set_rank(int r, int y, int z, const int* counts, const int* present, int n_present);
  // out[j] := the expected loss given that rank r (of set_rank) holds the ks[j]-th nearest
  // training observation, for j < m; ks ascending and distinct, 1 <= ks[j] <= r, m <= list_max.
  // The memo is keyed by the state and r, not by the list: every call for one r on one object
  // must pass the same list (the grid's list for rank r is fixed).
  void losses(const int* ks, int m, double* out);

 private:
  // The multi-class recursion for the state of set_rank, every k of the list at once: for each
  // number of votes a of the true class, one pass over the other classes serves every k.
  void dp_losses(const int* ks, int m, double* out);

  // Every key word is a rank, a k or a count, all at most kMulticlassMaxRank: 16 bits each.
  static constexpr int kKeyWords = 19;
  struct Entry {
    std::uint16_t len;
    std::uint16_t words[kKeyWords];
  };

  const HyperGeometrique& hg_;
  // The canonical state of set_rank: binary or not, and the DP inputs.
  int r_ = 0, cy_ = 0, ey_ = 0, q_ = 0;
  bool binary_ = false;
  int opposite_ = 0;
  std::vector<int> c_, e_;  // the other classes, rank r's class first, then ascending counts
  std::vector<int> cap_;
  std::uint16_t key_[kKeyWords];
  int key_len_ = 0;  // 0: the state does not fit a memo key
  std::uint64_t key_hash_ = 0;
  // The programme's two layers, (k_max) x (t bound + 1), and one class's binomial row.
  std::vector<long double> layer_a_, layer_b_, row_, share_, inverse_;
  // 1 / C(r - 1, k - 1) for rank r's list, kept by rank once formed (when the table is small).
  std::vector<long double> inverse_by_rank_;
  std::vector<unsigned char> inverse_known_;
  int t_dim_ = 0;
  // The memo: entries and, list_max values apart, their losses; a power of two of entries.
  std::vector<Entry> memo_;
  std::vector<double> memo_values_;
  std::size_t memo_mask_ = 0, stride_ = 0;
};

}  // namespace mirtolan

#endif
