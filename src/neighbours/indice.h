// The neighbour index: each observation's k nearest other observations, copied out as 1-based
// numbers and distances.
#ifndef MIRTOLAN_NEIGHBOURS_INDICE_H
#define MIRTOLAN_NEIGHBOURS_INDICE_H

#include <memory>

#include "neighbours/exact_search.h"

namespace mirtolan {

// The lists are those of the literal k-d tree search bit for bit (ties included), computed by
// literal_positions from the caller's coordinates: beyond them the object keeps only the n x k
// positions of the neighbours while the search runs its fast tree (and, for lists that touch a
// tie, the literal tree). Computing the lists and writing them out are separate steps, so that a
// failure while computing (an allocation) leaves the caller's arrays untouched.
class indice {
 public:
  indice() = default;
  // Every observation's list of its k nearest other observations of the row-major n x d array x
  // (borrowed until copyindex); writes nothing of the caller's. The lists are the same for every
  // thread count (see literal_positions).
  indice(const double* x, int d, int n, int k, int threads = 1);
  // Writes the lists: entry i * k + j gets the 1-based number and the distance of observation i's
  // (j + 1)-th nearest neighbour, the distance formed again exactly as the search formed it,
  // shared among `threads` workers (each writes rows of its own). Allocates nothing but the
  // threads.
  void copyindex(int n, int k, int* indices_out, double* distances_out, int threads = 1) const;

  int replayed = 0;  // lists served by the literal search because they touch a tie

 private:
  const double* x_ = nullptr;
  int d_ = 0;
  std::unique_ptr<int[]> positions_;
};

}  // namespace mirtolan

#endif
