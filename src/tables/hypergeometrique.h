// Hypergeometric probabilities from a table of ln(1!) .. ln(N!), all in 80-bit extended precision.
#ifndef MIRTOLAN_TABLES_HYPERGEOMETRIQUE_H
#define MIRTOLAN_TABLES_HYPERGEOMETRIQUE_H

#include <memory>

namespace mirtolan {

class HyperGeometrique {
 public:
  HyperGeometrique() = default;
  explicit HyperGeometrique(int N);  // N >= 2
  HyperGeometrique(const HyperGeometrique&) = delete;
  HyperGeometrique& operator=(const HyperGeometrique&) = delete;

  // P(exactly X marked among C drawn without replacement from A marked and B unmarked).
  // 0 outside the support. Requires A + B <= N.
  long double calcule(int A, int B, int C, int X) const;
  // P(at most K marked) as the running sum of calcule(.., x) for x = 0 .. K, capped at 1.
  long double repartition(int A, int B, int C, int K) const;

  long double* log_fact = nullptr;  // log_fact[j - 1] = ln(j!)

 private:
  long double LF(int j) const { return log_fact[j - 1]; }
  std::unique_ptr<long double[]> table_;
};

}  // namespace mirtolan

#endif
