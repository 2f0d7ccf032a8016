/* The main job's C program: the neighbour index of a small built-in data set, printed. */
#include <stdio.h>

#include "mirtolan.h"

int main(void) {
  /* Eight points in the plane: two clusters and one far point. */
  const double x[] = {0.0, 0.0, 0.0, 1.0, 1.0, 0.0, 1.0, 1.5, 5.0, 5.0, 5.5, 5.0, 6.0, 6.5, 20.0, 1.0};
  const int n = 8, d = 2, k = 3;
  int idx[8 * 3];
  double dist[8 * 3];
  if (mirtolan_knn_index(x, n, d, k, idx, dist) != MIRTOLAN_OK) {
    fprintf(stderr, "knn_index failed: %s\n", mirtolan_last_error());
    return 1;
  }
  printf("mirtolan %s: the %d nearest neighbours of %d built-in points\n", mirtolan_version(), k, n);
  for (int i = 0; i < n; ++i) {
    printf("observation %d (%4.1f, %4.1f):", i + 1, x[2 * i], x[2 * i + 1]);
    for (int j = 0; j < k; ++j) printf("  %d at %.4f", idx[i * k + j], dist[i * k + j]);
    printf("\n");
  }
  return 0;
}
