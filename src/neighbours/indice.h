// The neighbour index: each observation's k nearest other observations, copied out as 1-based
// numbers and distances.
#ifndef MIRTOLAN_NEIGHBOURS_INDICE_H
#define MIRTOLAN_NEIGHBOURS_INDICE_H

#include <memory>

#include "neighbours/kd_tree.h"

namespace mirtolan {

class indice {
 public:
  indice() = default;
  indice(int d, int n, point* points, int k, int* indices_out, double* distances_out);
  void copyindex(int n, int k, int* indices_out, double* distances_out) const;

  KD_tree* tree = nullptr;

 private:
  std::unique_ptr<KD_tree> tree_;
};

}  // namespace mirtolan

#endif
