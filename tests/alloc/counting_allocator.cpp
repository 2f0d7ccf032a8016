// Replaces all global operator new / delete forms (plain, array, nothrow, aligned, sized). The
// counters are atomics so that a stray allocation on another thread cannot corrupt them; the sweep
// itself arms the allocator around single-threaded calls only.
#include "counting_allocator.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Every form of new funnels into allocate, which asks must_fail whether to refuse the request and
// otherwise takes memory from the C heap and raises g_live. Every form of delete funnels into
// release, which lowers g_live and frees the block. A test calls arm_failure_at, runs the code
// under test, then calls disarm and reads failure_fired. g_live is kept whether armed or not, so
// readings before and after can be compared.
std::atomic<long> g_live{0};
std::atomic<bool> g_armed{false};
std::atomic<long> g_requests{0};
std::atomic<long> g_fail_at{0};
std::atomic<bool> g_fired{false};

// True when this request is the one that must fail.
bool must_fail() {
  if (!g_armed.load(std::memory_order_relaxed)) return false;
  // fetch_add returns the old value, so the added 1 makes the count 1-based: with g_fail_at 3, the
  // third armed request reads 2, counts 3 and fails, and the fourth succeeds.
  const long count = g_requests.fetch_add(1, std::memory_order_relaxed) + 1;
  if (count == g_fail_at.load(std::memory_order_relaxed)) {
    g_fired.store(true, std::memory_order_relaxed);
    return true;
  }
  return false;
}

void* allocate(std::size_t size, std::size_t alignment) {
  if (must_fail()) return nullptr;
  // malloc(0) may return null, which allocate_or_throw would report as std::bad_alloc.
  if (size == 0) size = 1;
  void* p = nullptr;
  if (alignment <= alignof(std::max_align_t)) {
    p = std::malloc(size);
  } else {
    // aligned_alloc wants a size that is a multiple of the alignment.
    const std::size_t rounded = (size + alignment - 1) / alignment * alignment;
    // For example, size 100 at alignment 64 gives 163 / 64 = 2, hence 128 bytes.
    p = std::aligned_alloc(alignment, rounded);
  }
  // A refused or failed request is not counted, since no delete will follow to balance it.
  if (p != nullptr) g_live.fetch_add(1, std::memory_order_relaxed);
  return p;
}

void release(void* p) {
  if (p == nullptr) return;
  g_live.fetch_sub(1, std::memory_order_relaxed);
  // free accepts blocks from both malloc and aligned_alloc, so the delete forms can ignore size
  // and alignment.
  std::free(p);
}

void* allocate_or_throw(std::size_t size, std::size_t alignment) {
  void* p = allocate(size, alignment);
  // Reached on real exhaustion too; only failure_fired tells the two apart.
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

constexpr std::size_t kDefault = alignof(std::max_align_t);

}  // namespace

namespace mirtolan_test {
long live_allocations() { return g_live.load(); }
void arm_failure_at(long n) {
  g_requests.store(0);
  g_fired.store(false);
  g_fail_at.store(n);
  // Armed last, once the counters and the target are set.
  g_armed.store(true);
}
long disarm() {
  g_armed.store(false);
  // The count includes the refused request; a result below n means the failure was never reached.
  return g_requests.load();
}
bool failure_fired() { return g_fired.load(); }
}  // namespace mirtolan_test

void* operator new(std::size_t size) { return allocate_or_throw(size, kDefault); }
void* operator new[](std::size_t size) { return allocate_or_throw(size, kDefault); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size, kDefault);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size, kDefault);
}
void* operator new(std::size_t size, std::align_val_t al) {
  return allocate_or_throw(size, static_cast<std::size_t>(al));
}
void* operator new[](std::size_t size, std::align_val_t al) {
  return allocate_or_throw(size, static_cast<std::size_t>(al));
}
void* operator new(std::size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
  return allocate(size, static_cast<std::size_t>(al));
}
void* operator new[](std::size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
  return allocate(size, static_cast<std::size_t>(al));
}

void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
