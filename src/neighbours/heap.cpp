#include "neighbours/heap.h"

namespace mirtolan {

Heap::Heap(int cap) : capacity(cap), storage_(new Candidat[cap > 0 ? cap : 1]) {
  candidats = storage_.get();
}

// Both sifts move a hole instead of swapping whole entries: the entry that moves is compared
// with the same neighbours as by swaps, so every entry ends where the swaps would put it.
void Heap::add() {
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

void Heap::sift_down(int s, int h) {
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

void Heap::maketas(point* p, double dist) {
  if (count < capacity) {
    candidats[count].initialise(p, dist);
    add();
  } else if (dist <= candidats[0].dist) {
    candidats[0].initialise(p, dist);
    sift_down(0, count);
  }
}

void Heap::sort() {
  for (int last = capacity - 1; last >= 1; --last) {
    candidats[0].swap(candidats[last]);
    sift_down(0, last);
  }
}

}  // namespace mirtolan
