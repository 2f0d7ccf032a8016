#include "bootstrap/epsilon_bootstrap.h"

#include <cstddef>

#include "neighbours/distance.h"
#include "neighbours/heap.h"

namespace mirtolan {

// The vote of k observations drawn once each, a of them for class 1 (compared with k/2 in double):
// the error for an observation of response Yi, an exact tie counting one half.
double EpsilonBootstrap::single_draw_error(int a, int k, double Yi) {
  const double ad = static_cast<double>(a);
  const double threshold = static_cast<double>(k) * 0.5;
  if (ad < threshold) return Yi;
  if (ad > threshold) return 1.0 - Yi;
  return 0.5;
}

EpsilonBootstrap::EpsilonBootstrap(const double* x, const double* y, const int* n_in,
                                   const int* d_in, const int* k_in, const double* epsilon_in,
                                   double* risk_out, double* errors_out) {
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

double EpsilonBootstrap::calcule_distance(point* a, point* b, int dim) const {
  return distance_coords(a->coords, b->coords, dim);
}

void EpsilonBootstrap::search_neighbors(Point_and_neighbors& record, point* pts, int i) const {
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

void EpsilonBootstrap::calcule_Risque() { risk = calcul_Part_i(); }

double EpsilonBootstrap::calcul_Part_i() {
  calcule_Binf_Bsup();
  double total = 0.0;
  for (int i = 1; i <= n; ++i) {
    calcule_Les_1_0(i, ones, zeros);
    contributions[i - 1] = calcul_Part_l(i);
    total += contributions[i - 1];
  }
  return total;
}

long double bootstrap_probabilite_m(const Fonctions& functions, int n, int m) {
  // The numerator counts the multisets with n - m distinct observations.
  return (functions.comb(n, n - m) * functions.comb(n - 1, m)) /
         (functions.comb(2 * n - 1, n) - 1.0L);
}

void bootstrap_m_range(const Fonctions& functions, int n, double epsilon, int* binf, int* bsup) {
  int Binf = 1;
  int Bsup = n - 1;
  double s = 0.0;
  // Drops the less probable end of [Binf, Bsup] while the dropped total stays below epsilon; on
  // equal probabilities the upper end goes. The last value of m is never dropped: with epsilon
  // just below 1 the rounded total can stay below it after every other value is gone.
  while (epsilon > s && Binf < Bsup) {
    const long double lo = bootstrap_probabilite_m(functions, n, Binf);
    const long double hi = bootstrap_probabilite_m(functions, n, Bsup);
    s = s + static_cast<double>(lo <= hi ? lo : hi);
    if (epsilon > s) {
      if (hi > lo) {
        ++Binf;
      } else {
        --Bsup;
      }
    }
  }
  *binf = Binf;
  *bsup = Bsup;
}

long double EpsilonBootstrap::probabilite_m(int m) const {
  return bootstrap_probabilite_m(*functions, n, m);
}

void EpsilonBootstrap::calcule_Binf_Bsup() {
  bootstrap_m_range(*functions, n, epsilon, &Binf, &Bsup);
}

void EpsilonBootstrap::calcule_Les_1_0(int i, int* ones_out, int* zeros_out) const {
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

int EpsilonBootstrap::entier(int x) { return x % 2 != 0 ? (x + 1) / 2 : x / 2; }

double EpsilonBootstrap::calcul_Part_l(int i) {
  double sum = 0.0;
  for (int m = Binf; m <= Bsup; ++m) {
    p_m_ = static_cast<double>(functions->Nhyper(m, n));
    alpha_m_ = static_cast<double>(m) / static_cast<double>(n);
    beta_m_ = static_cast<double>(n - m) / (static_cast<double>(n) - 1.0);
    sum += calcul_Part_j(i, m);
  }
  return sum;
}

double EpsilonBootstrap::calcul_Part_j(int i, int m) {
  double sum = 0.0;
  for (int j = 1; j <= n - 1; ++j) {
    if (j + m >= k) sum += calcul_Part_t(i, m, j);
  }
  return sum;
}

double EpsilonBootstrap::calcul_Part_t(int i, int m, int j) {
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
