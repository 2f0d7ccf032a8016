// The multi-class classifier over a grid of k and p, from one neighbour search.
#ifndef MIRTOLAN_GRID_LPO_GRID_MULTICLASS_H
#define MIRTOLAN_GRID_LPO_GRID_MULTICLASS_H

#include "frame/points.h"
#include "grid/lpo_grid.h"

namespace mirtolan {

// As lpo_grid (same lists ranked by observation number, same output layout, range and threads),
// for the vote over any number of classes of lpo/knn_multiclass.h. labels[i] is observation i's
// class, 0 .. classes - 1. Values are bit-identical to the binary classifier's wherever at most two
// classes occur among an observation's first k + p - 1 neighbours and itself; results do not
// depend on `threads`. extras as for lpo_grid. Requires every k + length - 1 <= kMulticlassMaxRank.
void lpo_grid_multiclass(const point* pts, const int* labels, int classes, int n, int d,
                         const int* ks, int nk, const int* ps, int np, int begin, int end,
                         int threads, double* risks, double* errors,
                         const Grid_extras& extras = Grid_extras());

}  // namespace mirtolan

#endif
