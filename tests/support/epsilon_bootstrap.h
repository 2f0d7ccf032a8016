// The exact bootstrap risk of the unweighted kNN two-class classifier evaluated literally: for
// every observation, the sum over the number m of left-out observations, the rank j of the k-th
// vote, the number t of left-out observations before rank j and the number u of those with
// response 1, term by term (every multiset of n draws equally likely, the one that holds every
// observation once excluded). The library computes the same bits once per distinct case
// (bootstrap/bootstrap_fast.h); this is its oracle. Header-only; used by the tests alone.
#ifndef MIRTOLAN_TESTS_SUPPORT_EPSILON_BOOTSTRAP_H
#define MIRTOLAN_TESTS_SUPPORT_EPSILON_BOOTSTRAP_H

#include <cstddef>
#include <memory>

#include "bootstrap/bootstrap_terms.h"
#include "frame/points.h"
#include "neighbours/distance.h"
#include "neighbours/heap.h"
#include "tables/fonctions.h"

namespace mirtolan {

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
  static int entier(int x) { return mirtolan::entier(x); }
  // Error of a vote in which each of k sampled observations has exactly one draw, a of them for 1
  // (the library's own, which the fast evaluation shares).
  static double single_draw_error(int a, int k, double Yi) {
    return mirtolan::single_draw_error(a, k, Yi);
  }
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

inline EpsilonBootstrap::EpsilonBootstrap(const double* x, const double* y, const int* n_in,
                                          const int* d_in, const int* k_in,
                                          const double* epsilon_in, double* risk_out,
                                          double* errors_out) {
  n = *n_in;
  d = *d_in;
  k = *k_in;
  Binf = 1;
  epsilon = *epsilon_in;
  Bsup = n - 1;

  const std::size_t nn = static_cast<std::size_t>(n);
  contributions_.reset(new double[nn]());
  contributions = contributions_.get();
  zeros_.reset(new int[nn - 1]());
  zeros = zeros_.get();
  ones_.reset(new int[nn - 1]());
  ones = ones_.get();
  neighborhoods_.reset(new Point_and_neighbors[nn]);
  neighborhoods = neighborhoods_.get();

  functions_.reset(new Fonctions(n));
  functions = functions_.get();
  points_.reset(new make_points(x, y, n, d));
  points = points_.get();

  for (int i = 0; i < n; ++i) search_neighbors(neighborhoods[i], points->points, i);

  calcule_Risque();

  // Every allocation is behind us: the outputs are written only now.
  *risk_out = risk;
  for (std::size_t i = 0; i < nn; ++i) errors_out[i] = contributions[i];
}

inline double EpsilonBootstrap::calcule_distance(point* a, point* b, int dim) const {
  return distance_coords(a->coords, b->coords, dim);
}

inline void EpsilonBootstrap::search_neighbors(Point_and_neighbors& record, point* pts,
                                               int i) const {
  const int m = n - 1;
  Heap heap(m);
  record.query = &pts[i];
  record.distances_.reset(new double[static_cast<std::size_t>(m)]);
  record.distances = record.distances_.get();
  record.neighbors_.reset(new point*[static_cast<std::size_t>(m)]);
  record.neighbors = record.neighbors_.get();
  // Offered in observation order, the query skipped by position: a duplicate of it is kept, and
  // equidistant neighbours come out in the order the heap's rules give for this offering order.
  for (int j = 0; j < n; ++j) {
    if (j == i) continue;
    heap.maketas(&pts[j], calcule_distance(record.query, &pts[j], d));
  }
  heap.sort();
  for (int r = 0; r < m; ++r) {
    record.neighbors[r] = heap.candidats[r].pt;
    record.distances[r] = heap.candidats[r].dist;
  }
}

inline void EpsilonBootstrap::calcule_Risque() { risk = calcul_Part_i(); }

inline double EpsilonBootstrap::calcul_Part_i() {
  calcule_Binf_Bsup();
  double total = 0.0;
  for (int i = 1; i <= n; ++i) {
    calcule_Les_1_0(i, ones, zeros);
    contributions[i - 1] = calcul_Part_l(i);
    total += contributions[i - 1];
  }
  return total;
}

inline long double EpsilonBootstrap::probabilite_m(int m) const {
  return bootstrap_probabilite_m(*functions, n, m);
}

inline void EpsilonBootstrap::calcule_Binf_Bsup() {
  bootstrap_m_range(*functions, n, epsilon, &Binf, &Bsup);
}

inline void EpsilonBootstrap::calcule_Les_1_0(int i, int* ones_out, int* zeros_out) const {
  point* const* nb = neighborhoods[i - 1].neighbors;
  if (nb[0]->response == 1.0) {
    ones_out[0] = 1;
    zeros_out[0] = 0;
  } else {
    ones_out[0] = 0;
    zeros_out[0] = 1;
  }
  for (int r = 1; r <= n - 2; ++r) {
    if (nb[r]->response == 1.0) {
      ones_out[r] = ones_out[r - 1] + 1;
      zeros_out[r] = zeros_out[r - 1];
    } else {
      ones_out[r] = ones_out[r - 1];
      zeros_out[r] = zeros_out[r - 1] + 1;
    }
  }
}

inline double EpsilonBootstrap::calcul_Part_l(int i) {
  double sum = 0.0;
  for (int m = Binf; m <= Bsup; ++m) {
    p_m_ = static_cast<double>(functions->Nhyper(m, n));
    alpha_m_ = static_cast<double>(m) / static_cast<double>(n);
    beta_m_ = static_cast<double>(n - m) / (static_cast<double>(n) - 1.0);
    sum += calcul_Part_j(i, m);
  }
  return sum;
}

inline double EpsilonBootstrap::calcul_Part_j(int i, int m) {
  double sum = 0.0;
  for (int j = 1; j <= n - 1; ++j) {
    if (j + m >= k) sum += calcul_Part_t(i, m, j);
  }
  return sum;
}

inline double EpsilonBootstrap::calcul_Part_t(int i, int m, int j) {
  const Fonctions& F = *functions;
  const double Yi = neighborhoods[i - 1].query->response;
  const double y = neighborhoods[i - 1].neighbors[j - 1]->response;
  const int ones_j = ones[j - 1];
  const int zeros_j = zeros[j - 1];
  // Observations before rank j among the sample and the left-out ones, by response.
  const int A = static_cast<int>(static_cast<double>(ones_j) - y);
  const int B = static_cast<int>(static_cast<double>(zeros_j) - 1.0 + y);
  const double md = static_cast<double>(m);
  const int half = entier(k);

  // t counts the left-out observations among ranks 1 .. j - 1. Below m + j - n the other ranks
  // cannot hold the rest of them; above m + j - k the extra draws cannot reach k votes; below
  // j - k the sampled ranks up to j would already hold more than k draws without any extra draw,
  // so the k-th vote falls before rank j (c < 0): such terms have probability 0 and are skipped.
  int t_lo = 0;
  if (m + j - n > t_lo) t_lo = m + j - n;
  if (j - k > t_lo) t_lo = j - k;
  int t_hi = m - 1 < j - 1 ? m - 1 : j - 1;
  if (m + j - k < t_hi) t_hi = m + j - k;

  double sum = 0.0;
  for (int t = t_lo; t <= t_hi; ++t) {
    const double h = static_cast<double>(F.Phyper(j - 1, n - j - 1, m - 1, t));

    // The k-th vote falls on rank j: the sampled ranks up to j hold at least k draws while those
    // before j hold fewer. The difference of the two tails is taken in extended precision.
    double q;
    if (j == 1) {
      q = static_cast<double>(F.Pno_cum(1 - t, n - m - 1 + t, m, static_cast<double>(t + k - 1)));
    } else {
      q = static_cast<double>(
          F.Pno_cum(j - t, n - m - j + t, m, static_cast<double>(k - j + t)) -
          F.Pno_cum(j - t - 1, n - m - j + t + 1, m, static_cast<double>(k - j + t + 1)));
    }

    // Expected error of the vote given t, averaged over u (left-out observations with response 1
    // before rank j), divided by m.
    double e = 0.0;
    int u_lo = static_cast<int>(static_cast<double>(t - zeros_j + 1) - y);
    if (u_lo < 0) u_lo = 0;
    const int u_hi = A < t ? A : t;
    for (int u = u_lo; u <= u_hi; ++u) {
      const double P_u = static_cast<double>(F.Phyper(A, B, t, u));
      const int a = ones_j - u;
      const int b = zeros_j - t + u;
      const int c = k - j + t;  // extra draws inside the k votes
      double f;
      if (c == 0) {
        f = single_draw_error(a, k, Yi);
      } else {
        // The c extra draws spread over the a + b sampled observations, every spread equally
        // likely; cum is the probability that the votes for 1 reach ceil(k / 2).
        const long double cum = F.Pno_cum(a, b, c, static_cast<double>(half - ones_j + u));
        if (k % 2 != 0) {
          f = Yi == 1.0 ? static_cast<double>(1.0L - cum) : static_cast<double>(cum);
        } else {
          const long double tie = F.Pno(a, b, c, static_cast<double>(k / 2 - ones_j + u));
          const double g = Yi == 1.0 ? static_cast<double>(1.0L - cum) : static_cast<double>(cum);
          f = Yi == 1.0 ? static_cast<double>(static_cast<long double>(g) + 0.5L * tie)
                        : static_cast<double>(static_cast<long double>(g) - 0.5L * tie);
        }
      }
      e = e + (f * P_u) / md;
    }

    sum += ((((p_m_ * alpha_m_) * beta_m_) * h) * q) * e;
  }
  return sum;
}

}  // namespace mirtolan

#endif
