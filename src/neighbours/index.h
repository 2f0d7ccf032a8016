// The reusable neighbour index behind mirtolan_index_new: the caller's coordinates copied once and
// the search tree built over them once, then only read by every call that takes the handle.
#ifndef MIRTOLAN_NEIGHBOURS_INDEX_H
#define MIRTOLAN_NEIGHBOURS_INDEX_H

#include <cstdint>
#include <memory>

#include "frame/points.h"
#include "neighbours/exact_search.h"

// The C header declares this name as an incomplete type; this is its definition.
struct mirtolan_index {
  // x holds n*d coordinates already checked; the tree is built on `threads` threads (the tree is
  // the same for every count).
  mirtolan_index(const double* x, int n, int d, int threads);
  mirtolan_index(const mirtolan_index&) = delete;
  mirtolan_index& operator=(const mirtolan_index&) = delete;
  ~mirtolan_index() { magic = 0; }

  // The call's point records: the index's coordinates (not copied) with the responses y
  // (n of them; null: none) and 0-based positions. Every call makes its own, so concurrent calls
  // share only what they read.
  std::unique_ptr<mirtolan::point[]> points_with(const double* y) const;

  std::uint64_t magic;
  int n, d;
  mirtolan::make_points base;
  std::unique_ptr<mirtolan::Bucket_tree> tree;
};

namespace mirtolan {

// Written by the constructor and cleared by the destructor: a handle without it was never made by
// mirtolan_index_new or has been freed (a freed handle is caught only while its memory still
// holds the cleared value).
constexpr std::uint64_t kIndexMagic = 0x6d69727478696478ull;

// index is not null and carries kIndexMagic; otherwise records MIRTOLAN_INVALID_ARGUMENT.
bool check_index(const char* fn, const mirtolan_index* index);

}  // namespace mirtolan

#endif
