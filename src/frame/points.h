// Point records and the row copies of the caller's flat vectors.
#ifndef MIRTOLAN_FRAME_POINTS_H
#define MIRTOLAN_FRAME_POINTS_H

#include <cstddef>
#include <limits>
#include <memory>

// The closed forms are computed in the 80-bit x87 extended format; refuse to build elsewhere.
static_assert(std::numeric_limits<long double>::digits == 64,
              "long double must be the 80-bit x87 extended format (64-bit significand)");

namespace mirtolan {

class KD_tree;

// One observation. Point i of a point array is always the caller's observation i.
struct point {
  double response;  // class label 0.0/1.0 or a real response; unset without responses
  int index;        // 0-based position (with responses) or position + 1 (without)
  KD_tree* leaf;    // the tree leaf holding this point, written by the tree construction
  double* coords;   // d coordinates, a row of the owning make_points object
  double error;     // empirical error, written by the empirical risk methods
};

// A row-by-row copy of a flat row-major matrix. The rows live in one owned block; `rows` holds a
// pointer to the start of each, so users see the usual array of rows.
class V_to_M {
 public:
  V_to_M() = default;
  V_to_M(const double* values, int row_count, int column_count);
  V_to_M(const V_to_M&) = delete;
  V_to_M& operator=(const V_to_M&) = delete;

  double** rows = nullptr;  // row r is rows[r], column_count doubles
  int n_rows = 0;

 private:
  std::unique_ptr<double[]> block_;
  std::unique_ptr<double*[]> row_pointers_;
};

// Owns one point set: the point records and the row copy of the data their coords point into.
class make_points {
 public:
  make_points() = default;
  // With responses: index = position (0-based).
  make_points(const double* x, const double* y, int n, int d);
  // Without responses: index = position + 1 (the numbers handed back by the neighbour index).
  make_points(const double* x, int n, int d);
  make_points(const make_points&) = delete;
  make_points& operator=(const make_points&) = delete;

  point* points = nullptr;
  V_to_M* matrix = nullptr;
  int n = 0;
  int d = 0;

 private:
  void build(const double* x, const double* y, int n, int d, int first_index);
  std::unique_ptr<point[]> points_;
  std::unique_ptr<V_to_M> matrix_;
};

}  // namespace mirtolan

#endif
