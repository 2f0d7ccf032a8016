// The exact bootstrap risk of the unweighted kNN two-class classifier: the expected error rate on
// the observations a bootstrap sample leaves out, where every multiset of n draws is equally likely
// (the one that holds every observation once is excluded). Computed in closed form, by summing
// over the number m of left-out observations, the rank j of the k-th vote, the number t of
// left-out observations before rank j and the number u of those with response 1.
#ifndef MIRTOLAN_BOOTSTRAP_EPSILON_BOOTSTRAP_H
#define MIRTOLAN_BOOTSTRAP_EPSILON_BOOTSTRAP_H

#include <memory>

#include "frame/points.h"
#include "tables/fonctions.h"

namespace mirtolan {

// Largest n whose probabilities all stay finite: C(2n - 1, n), the number of multisets, is about
// e^11356.3 at n = 8196 and exceeds the extended range (about e^11356.5) from n = 8197 on.
constexpr int kMaxBootstrapN = 8196;

// Probability that exactly m of n observations are left out, as the narrowing uses it.
long double bootstrap_probabilite_m(const Fonctions& functions, int n, int m);
// The narrowing of the range 1 .. n - 1 of m by epsilon (both ends written).
void bootstrap_m_range(const Fonctions& functions, int n, double epsilon, int* binf, int* bsup);

// One observation's complete neighbour list: all n - 1 others, nearest first.
struct Point_and_neighbors {
  point* query = nullptr;       // borrowed from the point set
  point** neighbors = nullptr;  // n - 1 entries
  double* distances = nullptr;  // distances[r] = distance from query to neighbors[r]
  std::unique_ptr<point*[]> neighbors_;
  std::unique_ptr<double[]> distances_;
};

class EpsilonBootstrap {
 public:
  EpsilonBootstrap() = default;
  // The whole computation. Reads *n, *d, *k, *epsilon once, builds its own point set from x and y,
  // and writes *risk_out and errors_out[0 .. n-1] after its last allocation. The caller has
  // checked every limit: n in 2 .. kMaxBootstrapN, d >= 1, k in 1 .. n - 1, labels 0.0/1.0,
  // 0 <= epsilon < 1.
  EpsilonBootstrap(const double* x, const double* y, const int* n, const int* d, const int* k,
                   const double* epsilon, double* risk_out, double* errors_out);
  EpsilonBootstrap(const EpsilonBootstrap&) = delete;
  EpsilonBootstrap& operator=(const EpsilonBootstrap&) = delete;

  double calcule_distance(point* a, point* b, int dim) const;
  void search_neighbors(Point_and_neighbors& record, point* pts, int i) const;

  void calcule_Risque();
  double calcul_Part_i();
  void calcule_Binf_Bsup();
  void calcule_Les_1_0(int i, int* ones_out, int* zeros_out) const;
  static int entier(int x);
  // Error of a vote in which each of k sampled observations has exactly one draw, a of them for 1.
  static double single_draw_error(int a, int k, double Yi);
  double calcul_Part_l(int i);
  double calcul_Part_j(int i, int m);
  double calcul_Part_t(int i, int m, int j);
  // Probability that exactly m observations are left out, as the narrowing uses it.
  long double probabilite_m(int m) const;

  double risk = 0.0;
  double epsilon = 0.0;
  double* contributions = nullptr;  // n values, observation i's share of risk
  int n = 0;
  int d = 0;
  int k = 0;
  int Binf = 0;
  int Bsup = 0;
  int* ones = nullptr;   // n - 1 counts for the observation in hand
  int* zeros = nullptr;  // n - 1 counts for the observation in hand
  make_points* points = nullptr;
  Point_and_neighbors* neighborhoods = nullptr;  // n records
  Fonctions* functions = nullptr;

 private:
  // Factors of the current m, set by calcul_Part_l before the sums that use them.
  double p_m_ = 0.0;
  double alpha_m_ = 0.0;
  double beta_m_ = 0.0;

  // Declared so that they are released in the reverse order: the neighbour lists, the arrays,
  // the point set, the probability functions.
  std::unique_ptr<Fonctions> functions_;
  std::unique_ptr<make_points> points_;
  std::unique_ptr<int[]> ones_;
  std::unique_ptr<int[]> zeros_;
  std::unique_ptr<double[]> contributions_;
  std::unique_ptr<Point_and_neighbors[]> neighborhoods_;
};

}  // namespace mirtolan

#endif
