/* Registration of the native routines: only these are reachable, and only as registered symbols. */
#include <R.h>
#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>
#include <Rinternals.h>

/* Connects R's .Call to the mt_ entry points: the prototypes feed a table of names, addresses and
   argument counts, which the load hook hands to R. No header shared with glue.c declares them, so
   the compiler cannot notice a signature that differs there. */
SEXP mt_risk(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP mt_grid(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP mt_multiclass(SEXP, SEXP, SEXP, SEXP);
SEXP mt_bootstrap632(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP mt_index(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP mt_index_new(SEXP, SEXP, SEXP);
SEXP mt_index_free(SEXP);
SEXP mt_index_info(SEXP);
SEXP mt_sum_round(SEXP);
SEXP mt_version(void);

/* The cast to DL_FUNC drops the parameter list, so each count must be kept equal to its prototype
   by hand, as 12 for mt_grid; R checks .Call's arguments against it. The NULL row ends the table. */
static const R_CallMethodDef call_methods[] = {{"mt_risk", (DL_FUNC)&mt_risk, 9},
                                               {"mt_grid", (DL_FUNC)&mt_grid, 12},
                                               {"mt_multiclass", (DL_FUNC)&mt_multiclass, 4},
                                               {"mt_bootstrap632", (DL_FUNC)&mt_bootstrap632, 7},
                                               {"mt_index", (DL_FUNC)&mt_index, 6},
                                               {"mt_index_new", (DL_FUNC)&mt_index_new, 3},
                                               {"mt_index_free", (DL_FUNC)&mt_index_free, 1},
                                               {"mt_index_info", (DL_FUNC)&mt_index_info, 1},
                                               {"mt_sum_round", (DL_FUNC)&mt_sum_round, 1},
                                               {"mt_version", (DL_FUNC)&mt_version, 0},
                                               {NULL, NULL, 0}};

/* The one symbol the package exports; everything else is compiled hidden. */
void attribute_visible R_init_mirtolan(DllInfo* dll) {
  R_registerRoutines(dll, NULL, call_methods, NULL, NULL);
  /* Stops R from searching the library's symbols for a name missing from the table. */
  R_useDynamicSymbols(dll, FALSE);
  /* Makes .Call refuse routine names given as strings; callers need the registered symbol objects. */
  R_forceSymbols(dll, TRUE);
}
