/* Compiled as C99 with -pedantic -Werror: the header is plain C, and every export has exactly its
 * documented type (each is assigned to a function pointer of that type). */
#include "mirtolan.h"

/* In the pointer forms even scalars such as n and k arrive through pointers, and nothing is
   returned, so a caller learns the outcome from mirtolan_last_status. Parameters are non-const on
   purpose of the match: a const added in the header would make the function type incompatible
   here. */
typedef void (*lpo_fn)(double*, double*, int*, int*, int*, int*, double*, double*);
typedef void (*lpo_w_fn)(double*, double*, double*, int*, int*, int*, int*, double*, double*);
typedef void (*emp_fn)(double*, double*, int*, int*, int*, double*, double*);
/* The third pointer is a weight matrix for some exports and the address of a single power for
   others; this type cannot tell the two apart. */
typedef void (*emp_w_fn)(double*, double*, double*, int*, int*, int*, double*, double*);
typedef void (*index_fn)(double*, int*, int*, int*, int*, double*);
typedef void (*boot_fn)(double*, double*, int*, int*, int*, double*, double*, double*);

/* The checked forms take scalars by value and inputs as const, and return the status directly. */
typedef int (*c_lpo_fn)(const double*, const double*, int, int, int, int, double*, double*);
typedef int (*c_lpo_w_fn)(const double*, const double*, const double*, int, int, int, int, double*,
                          double*);
/* With the power passed by value, this type differs from the matrix form above, so swapping the
   two kinds of export no longer compiles. */
typedef int (*c_lpo_pow_fn)(const double*, const double*, double, int, int, int, int, double*,
                            double*);
typedef int (*c_emp_fn)(const double*, const double*, int, int, int, double*, double*);
typedef int (*c_emp_w_fn)(const double*, const double*, const double*, int, int, int, double*,
                          double*);
typedef int (*c_emp_pow_fn)(const double*, const double*, double, int, int, int, double*, double*);
typedef int (*c_index_fn)(const double*, int, int, int, int*, double*);
typedef int (*c_index_threaded_fn)(const double*, int, int, int, int*, double*, int);
typedef int (*c_boot_fn)(const double*, const double*, int, int, int, double, double*, double*);

/* The separate prototype keeps warnings about undeclared external functions, if enabled, from
   becoming errors under -Werror. */
int mirtolan_header_check(void);
int mirtolan_header_check(void) {
  /* The check happens at compilation: an incompatible pointer type in an initialiser requires a
     diagnostic, which -Werror turns into a failure. None of the exports is called. */
  lpo_fn a1 = knn_NP_binaire, a2 = knn_NP_regression;
  lpo_w_fn b1 = knn_Pondere_binaire, b2 = knn_Puissance_binaire, b3 = knn_P_regression;
  emp_fn c1 = knn_NP_binaire_emp, c2 = knn_NP_regression_emp;
  emp_w_fn d1 = knn_Pondere_binaire_emp, d2 = knn_Puissance_binaire_emp, d3 = knn_P_regression_emp,
           d4 = knn_Puissance_regression_emp;
  index_fn e1 = knn_index;
  boot_fn f1 = EBootstrap;
  c_lpo_fn g1 = mirtolan_knn_NP_binaire, g2 = mirtolan_knn_NP_regression;
  c_lpo_w_fn h1 = mirtolan_knn_Pondere_binaire, h2 = mirtolan_knn_P_regression;
  c_lpo_pow_fn h3 = mirtolan_knn_Puissance_binaire;
  c_emp_fn i1 = mirtolan_knn_NP_binaire_emp, i2 = mirtolan_knn_NP_regression_emp,
           i3 = mirtolan_empirical_multiclass;
  c_emp_w_fn j1 = mirtolan_knn_Pondere_binaire_emp, j2 = mirtolan_knn_P_regression_emp;
  c_emp_pow_fn j3 = mirtolan_knn_Puissance_binaire_emp, j4 = mirtolan_knn_Puissance_regression_emp;
  c_index_fn k1 = mirtolan_knn_index;
  c_index_threaded_fn k2 = mirtolan_knn_index_threaded;
  c_boot_fn l1 = mirtolan_EBootstrap;
  int (*m1)(void) = mirtolan_last_status;
  const char* (*m2)(void) = mirtolan_last_error;
  const char* (*m3)(void) = mirtolan_version;
  void (*m4)(int*) = mirtolan_status;
  /* This is a callback type with no export to assign, so a null pointer only proves that the name
     exists and accepts 0. */
  mirtolan_progress_fn m5 = 0;
  int (*m6)(mirtolan_progress_fn, void*) = mirtolan_set_progress;
  int (*n1)(int, const double*, const double*, int, int, const int*, int, const int*, int, double*,
            double*, int, int, int) = mirtolan_lpo_grid;
  int (*n2)(int, const double*, const double*, const double*, double, int, int, const int*, int,
            const int*, int, double*, double*, int, int, int) = mirtolan_lpo_grid_weighted;
  int (*n3)(const double*, const double*, int, int, int, double*, double*, int) =
      mirtolan_bootstrap_multiset;
  int (*o1)(int, const double*, const double*, int, int, const int*, int, double*, double*, int) =
      mirtolan_bootstrap632;
  /* Compared with mirtolan_lpo_grid, a double precedes the outputs, and a long long* and an int*
     follow them. long long is standard from C99, so -pedantic accepts it in this mode. */
  int (*t1)(int, const double*, const double*, int, int, const int*, int, const int*, int, double,
            double*, double*, long long*, int*, int, int, int) = mirtolan_lpo_grid_tol;
  int (*t2)(const long long*, int, double*) = mirtolan_sum_round;
  int (*x1)(const double*, int, int, int, mirtolan_index**) = mirtolan_index_new;
  int (*x2)(mirtolan_index*) = mirtolan_index_free;
  /* The handle replaces the first data pointer and the two ints after the second one in
     mirtolan_lpo_grid. It is const here, whereas mirtolan_index_free takes it non-const. */
  int (*x3)(const mirtolan_index*, int, const double*, const int*, int, const int*, int, double*,
            double*, int, int, int) = mirtolan_lpo_grid_on;
  int (*x4)(const mirtolan_index*, int, const double*, const int*, int, const int*, int, double,
            double*, double*, long long*, int*, int, int, int) = mirtolan_lpo_grid_tol_on;
  int (*x5)(const mirtolan_index*, int, int*, double*, int, int, int) = mirtolan_knn_on;
  int (*x6)(const mirtolan_index*, int, const double*, const int*, int, double*, double*, int) =
      mirtolan_bootstrap632_on;
  /* Using the variables here also avoids unused-variable warnings. Of the 50 terms, m5 gives 0, so
     the result is 49 when the four constants match; a changed constant lowers it by one without
     stopping compilation. A new term changes that total. */
  return (a1 != 0) + (a2 != 0) + (b1 != 0) + (b2 != 0) + (b3 != 0) + (c1 != 0) + (c2 != 0) +
         (d1 != 0) + (d2 != 0) + (d3 != 0) + (d4 != 0) + (e1 != 0) + (f1 != 0) + (g1 != 0) +
         (g2 != 0) + (h1 != 0) + (h2 != 0) + (h3 != 0) + (i1 != 0) + (i2 != 0) + (i3 != 0) +
         (j1 != 0) + (j2 != 0) + (j3 != 0) + (j4 != 0) + (k1 != 0) + (l1 != 0) + (m1 != 0) +
         (m2 != 0) + (m3 != 0) + (m4 != 0) + (m5 != 0) + (m6 != 0) + (n1 != 0) + (n2 != 0) +
         (k2 != 0) + (MIRTOLAN_GRID_NP_MULTICLASS == 5) + (MIRTOLAN_INTERRUPTED == 4) + (o1 != 0) +
         (n3 != 0) + (MIRTOLAN_GRID_PONDERE_BINAIRE_EXACT == 6) +
         (MIRTOLAN_GRID_PUISSANCE_BINAIRE_EXACT == 7) + (t1 != 0) + (t2 != 0) + (x1 != 0) +
         (x2 != 0) + (x3 != 0) + (x4 != 0) + (x5 != 0) + (x6 != 0);
}
