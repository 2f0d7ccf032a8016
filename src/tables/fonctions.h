// The exact bootstrap's probability functions: binomial coefficients, multiset counts, the
// hypergeometric law, the law of how many of c extra draws fall into a group of boxes (every
// multiset of draws equally likely), its upper tail, and the law of the number of observations a
// bootstrap sample leaves out. One table of ln(1!) .. ln((2n)!) in double; logarithms and
// exponentials of the intermediate values in 80-bit extended precision.
#ifndef MIRTOLAN_TABLES_FONCTIONS_H
#define MIRTOLAN_TABLES_FONCTIONS_H

#include <memory>

namespace mirtolan {

class Fonctions {
 public:
  Fonctions() = default;
  explicit Fonctions(int n);  // n >= 1: the table holds 2n entries
  Fonctions(const Fonctions&) = delete;
  Fonctions& operator=(const Fonctions&) = delete;

  // C(n, p) for p >= 0 and n <= 2n of the table; exactly 1 for p = 0 and p = n, 0 for p > n.
  long double comb(int n, int p) const;
  // C(a + b - 1, b): multisets of size b over a kinds (combno(0, 0) = 1, combno(0, b > 0) = 0).
  long double combno(int a, int b) const;
  // P(exactly x of c extra draws fall into the first a of a + b boxes); 0 unless x is a whole
  // number in [0, c].
  long double Pno(int a, int b, int c, double x) const;
  // P(at least x0 of the c draws fall into the first a boxes) as the sum of Pno for x = x0 .. c;
  // x0 is a whole number, possibly negative or larger than c.
  long double Pno_cum(int a, int b, int c, double x0) const;
  // C(a, x) C(b, c - x) / C(a + b, c); callers keep x >= 0 and c - x >= 0.
  long double Phyper(int a, int b, int c, int x) const;
  // P(a bootstrap sample of a draws from a observations leaves exactly x of them out), every
  // multiset equally likely except the one holding every observation once; 1 <= x <= a - 1.
  long double Nhyper(int x, int a) const;

  double* log_fact = nullptr;  // log_fact[j] = ln((j + 1)!), 0 <= j < 2n

 private:
  std::unique_ptr<double[]> table_;
};

}  // namespace mirtolan

#endif
