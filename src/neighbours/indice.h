// The neighbour index: each observation's k nearest other observations, copied out as 1-based
// numbers and distances.
#ifndef MIRTOLAN_NEIGHBOURS_INDICE_H
#define MIRTOLAN_NEIGHBOURS_INDICE_H

#include <memory>

#include "neighbours/exact_search.h"

namespace mirtolan {

// The lists come from Exact_search, which gives the literal k-d tree search's lists bit for bit
// (ties included) and builds the literal tree only for observations whose lists touch a tie.
// Computing the lists and writing them out are separate steps, so that a failure while computing
// (an allocation) leaves the caller's arrays untouched.
class indice {
 public:
  indice() = default;
  // Every observation's list of its k nearest other observations; writes nothing of the caller's.
  // The lists are the same for every thread count (see Exact_search).
  indice(int d, int n, point* points, int k, int threads = 1);
  // Writes the lists: entry i * k + j gets the 1-based number and the distance of observation i's
  // (j + 1)-th nearest neighbour, shared among `threads` workers (each writes rows of its own).
  // Allocates nothing but the threads.
  void copyindex(int n, int k, int* indices_out, double* distances_out, int threads = 1) const;

  Exact_search* search = nullptr;

 private:
  std::unique_ptr<Exact_search> search_;
};

}  // namespace mirtolan

#endif
