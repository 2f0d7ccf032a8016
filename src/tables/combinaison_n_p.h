// Binomial coefficients C(n, p) from a table of ln(1!) .. ln(size!) in 80-bit extended precision,
// with exact shortcuts for the trivial cases.
#ifndef MIRTOLAN_TABLES_COMBINAISON_N_P_H
#define MIRTOLAN_TABLES_COMBINAISON_N_P_H

#include <memory>

namespace mirtolan {

class Combinaison_N_P {
 public:
  Combinaison_N_P() = default;
  explicit Combinaison_N_P(int size);  // size >= 2: entries 0 and 1 are always written
  Combinaison_N_P(const Combinaison_N_P&) = delete;
  Combinaison_N_P& operator=(const Combinaison_N_P&) = delete;

  // C(n, p), also kept in last_value. 0 when n < p, n < 0 or p < 0; exactly 1 for p = 0 or p = n;
  // exactly n for p = 1 or n - p = 1; otherwise expl of the log difference, the exponent rounded
  // to double first (so not an exact integer in general). Requires n <= size in the general case.
  long double Combinaison(int n, int p);

  long double last_value = 0.0L;
  long double* log_fact = nullptr;  // log_fact[j] = ln((j + 1)!)

 private:
  std::unique_ptr<long double[]> table_;
};

}  // namespace mirtolan

#endif
