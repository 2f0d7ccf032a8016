/* The main job's C program: the exact leave-p-out risk of the kNN classifier on a built-in data
 * set, for k = 1 .. 15 and p = 1, 5, 10, with the best k for each p. */
#include <stdint.h>
#include <stdio.h>

#include "mirtolan.h"

#define N 200
#define D 2
#define K_MAX 15
#define N_P 3

/* A fixed 64-bit linear congruential generator: the same data on every machine. */
static uint64_t state = 20240601u;
static double uniform(void) {
  state = state * 6364136223846793005ull + 1442695040888963407ull;
  return (double)(state >> 11) * (1.0 / 9007199254740992.0);
}

int main(void) {
  /* 200 points uniform on the square [-1, 1]^2; class 1 inside the disc of radius 0.75, class 0
   * outside, and one label in seven flipped at random: a curved boundary with label noise. */
  static double x[N * D], y[N], errors[N];
  for (int i = 0; i < N; ++i) {
    const double u = 2.0 * uniform() - 1.0, v = 2.0 * uniform() - 1.0;
    int c = u * u + v * v < 0.5625;
    if (uniform() < 1.0 / 7.0) c = !c;
    x[i * D] = u;
    x[i * D + 1] = v;
    y[i] = (double)c;
  }
  const int ps[N_P] = {1, 5, 10};
  double risk[N_P][K_MAX];
  for (int a = 0; a < N_P; ++a) {
    for (int k = 1; k <= K_MAX; ++k) {
      if (mirtolan_knn_NP_binaire(x, y, N, D, k, ps[a], &risk[a][k - 1], errors) != MIRTOLAN_OK) {
        fprintf(stderr, "knn_NP_binaire failed: %s\n", mirtolan_last_error());
        return 1;
      }
    }
  }
  printf("mirtolan %s: exact leave-p-out risk of the kNN classifier\n", mirtolan_version());
  printf("built-in data: %d points on a square, class 1 inside a disc, 1 label in 7 flipped\n\n",
         N);
  printf("  k");
  for (int a = 0; a < N_P; ++a) printf("      p = %-3d", ps[a]);
  printf("\n");
  for (int k = 1; k <= K_MAX; ++k) {
    printf("%3d", k);
    for (int a = 0; a < N_P; ++a) printf("   %10.6f", risk[a][k - 1]);
    printf("\n");
  }
  printf("\n");
  for (int a = 0; a < N_P; ++a) {
    int best = 1;
    for (int k = 2; k <= K_MAX; ++k) {
      if (risk[a][k - 1] < risk[a][best - 1]) best = k;
    }
    printf("best k for p = %-3d: %2d (risk %.6f)\n", ps[a], best, risk[a][best - 1]);
  }
  return 0;
}
