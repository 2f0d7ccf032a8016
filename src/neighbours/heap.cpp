/*
 * Allocates the slots and sorts them in place; sort() needs a full heap, as it covers capacity,
 * not count.
 */
#include "neighbours/heap.h"

namespace mirtolan {

Heap::Heap(int cap) : capacity(cap), storage_(new Candidat[cap > 0 ? cap : 1]) {
  candidats = storage_.get();
}

void Heap::sort() {
  for (int last = capacity - 1; last >= 1; --last) {
    candidats[0].swap(candidats[last]);
    sift_down(0, last);
  }
}

}  // namespace mirtolan
