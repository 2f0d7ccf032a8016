// Exact leave-p-out risk of the unweighted kNN classifier (labels 0/1), in closed form.
#ifndef MIRTOLAN_LPO_KNN_NON_PONDERE_H
#define MIRTOLAN_LPO_KNN_NON_PONDERE_H

#include <cstddef>
#include <memory>
#include <vector>

#include "frame/points.h"
#include "lpo/rank_probabilities.h"
#include "neighbours/exact_search.h"
#include "tables/hypergeometrique.h"

namespace mirtolan {

// The per-observation computation of the unweighted classifier, shared by the estimator and the
// grid call. An observation's list enters it only through, for each position i, the number of
// labels of the class opposite to the observation's among its first i neighbours and whether the
// i-th neighbour shares the observation's class.

// Conditional error at position i: the i-th neighbour votes and the other k - 1 voters are drawn
// from the first i - 1, which hold `opposite` labels of the class opposite to the observation's
// (counting the i-th neighbour); `same` tells whether the i-th neighbour shares its class. An
// exactly tied vote (even k) counts as half an error; both terms are summed in extended precision
// and rounded once.
double conditional_error(const HyperGeometrique& hg, int k, int i, int opposite, bool same);

// The first position i in from .. last at which conditional_error can be other than +0.0: before
// it none of the first i neighbours is counted in the opposite class (opposite[i] = 0) and each
// shares the observation's class, and there the vote is certain: the hypergeometric term for no
// opposite voter has the exponent t2 - t3 of two identical expressions, +0.0, so it is
// expl(0) = 1, every other term is 0, and 1 - 1 (plus 0.5 * 0 for even k) is +0.0. last + 1 when
// there is none.
inline int first_possible_error(int from, int last, const int* opposite,
                                const unsigned char* same) {
  int i = from;
  while (i <= last && opposite[i] == 0 && same[i] != 0) ++i;
  return i;
}

// A label as the two tests the counts make, one byte: bit 0 tells whether the response is 1.0 (it
// counts for class 1), bit 1 whether it is not 0.0 (its class, for the same-class test).
inline unsigned char label_bits(double response) {
  return static_cast<unsigned char>((response == 1.0 ? 1 : 0) | (response != 0.0 ? 2 : 0));
}

// label_counts for positions from .. last only (from >= 1), continuing the counts of positions
// 1 .. from - 1 already in opposite and same.
template <class Bits>
inline void label_counts_from(bool y1, int from, int last, Bits bits, int* opposite,
                              unsigned char* same) {
  int count = from > 1 ? opposite[from - 1] : 0;
  for (int i = from; i <= last; ++i) {
    const unsigned r = bits(i);
    const bool class1 = (r & 1u) != 0;
    count += (y1 ? !class1 : class1) ? 1 : 0;
    opposite[i] = count;
    same[i] = y1 == ((r & 2u) != 0) ? 1 : 0;
  }
}

// For i = 1 .. last: opposite[i], the number of the first i neighbours counted in the class
// opposite to the observation's (class 1 when y1, the observation's response not being 0.0), and
// same[i] = 1 when the i-th neighbour is in the observation's class. bits(i) is label_bits of the
// i-th neighbour.
template <class Bits>
inline void label_counts(bool y1, int last, Bits bits, int* opposite, unsigned char* same) {
  label_counts_from(y1, 1, last, bits, opposite, same);
}

// One k's conditional errors memoised by (position i >= k, opposite count, same class) in storage
// the caller owns: size(positions, stride) doubles and as many bytes, the bytes zero before the
// first use, for positions k .. k + positions - 1 and opposite counts below `stride`. A memoised
// value is the computed value itself, so the results do not depend on which observations (or
// which worker) filled an entry. Without storage every error is computed.
class Error_memo {
 public:
  static std::size_t size(int positions, std::size_t stride) {
    return static_cast<std::size_t>(positions) * stride * 2u;
  }
  Error_memo(int k, std::size_t stride, double* values, unsigned char* known)
      : k_(k), stride_(stride), values_(values), known_(known) {}

  double at(const HyperGeometrique& hg, int i, int opposite, bool same) {
    if (values_ == nullptr) return conditional_error(hg, k_, i, opposite, same);
    const std::size_t key =
        (static_cast<std::size_t>(i - k_) * stride_ + static_cast<std::size_t>(opposite)) * 2u +
        (same ? 1u : 0u);
    if (known_[key] == 0) {
      values_[key] = conditional_error(hg, k_, i, opposite, same);
      known_[key] = 1;
    }
    return values_[key];
  }

 private:
  int k_;
  std::size_t stride_;
  double* values_;
  unsigned char* known_;
};

// err[i] for i = k .. last: the conditional errors of one observation for k (the memo's), from
// label_counts' rows. The value for (k, p) is then rank_weighted_sum(err + k, probabilities, p)
// with rank_probabilities' weights; it reads a prefix of these errors, so one pass up to the
// largest p serves every smaller one.
inline void errors_by_position(const HyperGeometrique& hg, Error_memo& memo, int k, int last,
                               const int* opposite, const unsigned char* same, double* err) {
  for (int i = k; i <= last; ++i) err[i] = memo.at(hg, i, opposite[i], same[i] != 0);
}

// One observation's value for (k, p) from its list (neighbour i at nb[i - 1], k + p - 1 of them),
// y1 telling whether its own response is not 0.0: label_counts, errors_by_position and
// rank_weighted_sum with rank_probabilities' weights P. opposite, same and err: k + p entries of
// scratch each.
double binary_value(const HyperGeometrique& hg, Error_memo& memo, int k, int p, bool y1,
                    point* const* nb, const double* P, int* opposite, unsigned char* same,
                    double* err);

// The estimator's errors and risk (kNN_non_pondere) bit for bit, with the lists streamed
// (for_each_literal) instead of stored: each observation's value is formed from its list as it
// comes, and the risk sums the values in observation order afterwards. Beyond its outputs it keeps
// n values and the search's own space. Writes errors_out and then *risk_out at the end.
void knn_non_pondere_streamed(point* points, int n, int d, int k, int p, double* risk_out,
                              double* errors_out);

// For each observation j: the probability that the majority vote of its k nearest training
// observations misclassifies it, given that j is in a uniformly drawn test set of size p. An
// exactly tied vote (even k) counts as half an error. The risk is the mean over observations.
// Requires n >= 2, k >= 1, p >= 1, k + p <= n; the caller validates. This form keeps every list
// (n (k + p - 1) entries) so that one position of one list can be read afterwards (_k_impaire,
// _k_paire); the export computes the same bits with the lists streamed (knn_non_pondere_streamed).
class kNN_non_pondere {
 public:
  kNN_non_pondere() = default;
  kNN_non_pondere(point* points, int n, int d, int k, int p, double* errors_out);
  kNN_non_pondere(const kNN_non_pondere&) = delete;
  kNN_non_pondere& operator=(const kNN_non_pondere&) = delete;

  void calcule_erreur();
  double erreur_total(int row, const double* probabilities) const;
  // The conditional error at position i of row's list, c0 and c1 counting the labels 0 and 1 among
  // its first i neighbours (conditional_error; the two names are the odd and even k cases).
  void _k_impaire(int row, int i, int c0, int c1, double& err) const;
  void _k_paire(int row, int i, int c0, int c1, double& err) const;

  point* points = nullptr;
  // The neighbour lists: the literal k-d tree search's lists bit for bit (Exact_search).
  Exact_search* lists = nullptr;
  HyperGeometrique* hypergeometric = nullptr;
  int k = 0;
  int d = 0;
  int p = 0;
  int n = 0;
  double risk = 0.0;
  double* errors = nullptr;

 private:
  double error_at(int row, int i, int c0, int c1) const;

  // Conditional errors already computed in this call, by (position, opposite count, same class).
  mutable std::vector<double> memo_;
  mutable std::vector<unsigned char> known_;
  // One observation's label counts and errors by position, k + p entries each.
  mutable std::vector<int> opposite_;
  mutable std::vector<unsigned char> same_;
  mutable std::vector<double> err_;
  std::unique_ptr<HyperGeometrique> hypergeometric_;
  std::unique_ptr<double[]> errors_;
  std::unique_ptr<Exact_search> lists_;
};

}  // namespace mirtolan

#endif
