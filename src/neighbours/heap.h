// The bounded max-heap that keeps the m nearest candidates offered to it, then sorts them
// ascending. Its comparison rules decide which equidistant candidates survive, and in which order,
// so they are part of the contract: only strict comparisons move entries, a candidate equal to the
// largest kept distance replaces it, and between equal children the left one is taken.
#ifndef MIRTOLAN_NEIGHBOURS_HEAP_H
#define MIRTOLAN_NEIGHBOURS_HEAP_H

#include <memory>

#include "frame/points.h"

namespace mirtolan {

struct Candidat {
  point* pt = nullptr;
  double dist = 0.0;
  void initialise(point* p, double d) {
    pt = p;
    dist = d;
  }
  void swap(Candidat& other) {
    Candidat t = *this;
    *this = other;
    other = t;
  }
};

class Heap {
 public:
  Heap() = default;
  explicit Heap(int capacity);
  Heap(const Heap&) = delete;
  Heap& operator=(const Heap&) = delete;

  // Admits the entry already written into slot `count` and sifts it up.
  void add();
  // Offers one candidate: appended while filling; when full, replaces the farthest kept one if
  // dist <= its distance; dropped otherwise.
  void maketas(point* p, double dist);
  // Heap-sort extraction over all `capacity` slots: ascending distance afterwards.
  void sort();
  // Largest distance kept (slot 0) while the heap property holds.
  double top() const { return candidats[0].dist; }

  Candidat* candidats = nullptr;
  int count = 0;
  int capacity = 0;

 private:
  void sift_down(int s, int h);
  std::unique_ptr<Candidat[]> storage_;
};

// Inline, as every candidate of the searches passes through maketas. Both sifts move a hole
// instead of swapping whole entries: the entry that moves is compared with the same neighbours
// as by swaps, so every entry ends where the swaps would put it.
inline void Heap::add() {
  if (count >= capacity) return;
  int s = count;
  ++count;
  const Candidat x = candidats[s];
  while (s != 0) {
    const int parent = (s - 1) / 2;
    if (!(x.dist > candidats[parent].dist)) break;
    candidats[s] = candidats[parent];
    s = parent;
  }
  candidats[s] = x;
}

inline void Heap::sift_down(int s, int h) {
  const Candidat x = candidats[s];
  while (2 * s + 1 < h) {
    int c = 2 * s + 1;
    if (c + 1 < h && candidats[c + 1].dist > candidats[c].dist) c = c + 1;
    if (!(candidats[c].dist > x.dist)) break;
    candidats[s] = candidats[c];
    s = c;
  }
  candidats[s] = x;
}

inline void Heap::maketas(point* p, double dist) {
  if (count < capacity) {
    candidats[count].initialise(p, dist);
    add();
  } else if (dist <= candidats[0].dist) {
    candidats[0].initialise(p, dist);
    sift_down(0, count);
  }
}

}  // namespace mirtolan

#endif
