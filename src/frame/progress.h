// Progress reports and cancellation for long calls. A host installs a handler for its thread
// (mirtolan_set_progress); every exported call made on that thread while it is set reports how far
// it got and stops when the handler returns non-zero. The computations call poll() between
// observations and inside long loops; without a handler poll() is one thread-local load and a
// branch, and nothing it does changes a result.
#ifndef MIRTOLAN_FRAME_PROGRESS_H
#define MIRTOLAN_FRAME_PROGRESS_H

#include <atomic>
#include <chrono>
#include <cstdint>

#include "mirtolan.h"

namespace mirtolan {

// Thrown by poll() once the call is cancelled; guarded() turns it into MIRTOLAN_INTERRUPTED. Not a
// std::exception, so no other handler mistakes it for a failure.
struct Interrupted {};

// The state of one exported call made with a handler set. Lives on the calling thread's stack for
// the call; worker threads borrow it (Worker_progress) while they run for the call.
class Call_monitor {
 public:
  Call_monitor(mirtolan_progress_fn fn, void* user);
  // Calling thread only: asks the host (at most every 50 ms); throws Interrupted when it says stop.
  void report();
  void stop() { stop_.store(true, std::memory_order_relaxed); }
  bool stopped() const { return stop_.load(std::memory_order_relaxed); }
  void add(std::uint64_t units) { done_.fetch_add(units, std::memory_order_relaxed); }
  void set_total(double total) { total_ = total; }

 private:
  mirtolan_progress_fn fn_;
  void* user_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> done_{0};
  double total_ = 0.0;
  std::chrono::steady_clock::time_point last_;
};

namespace progress_detail {
struct Thread_state {
  Call_monitor* monitor = nullptr;  // the call this thread works for, or none
  bool owner = false;               // this thread made the call (and may call the host)
  unsigned countdown = 0;           // inner polls left before the next clock check
};
Thread_state& state();
void slow_poll(std::uint64_t units);
void slow_poll_now();
}  // namespace progress_detail

// Between pieces of work: `units` pieces of the call's total are done (0 inside long loops).
// Throws Interrupted when the call was cancelled.
inline void poll(std::uint64_t units = 0) {
  if (progress_detail::state().monitor != nullptr) progress_detail::slow_poll(units);
}

// As poll(), but on the calling thread asks the host now (within its 50 ms rate) instead of after a
// run of inner polls: for waits.
inline void poll_now() {
  if (progress_detail::state().monitor != nullptr) progress_detail::slow_poll_now();
}

// The number of pieces the call will report through poll(units) (calling thread, once, at the
// start of the computation); a later call replaces it.
void progress_total(double total);

// The monitor the calling thread works for (null without a handler), for handing to workers.
Call_monitor* current_monitor();

// Installs a monitor for the duration of an exported call when the thread has a handler and no
// call of the library is already running on it (a legacy export calling its checked twin).
class Call_progress {
 public:
  Call_progress();
  ~Call_progress();
  Call_progress(const Call_progress&) = delete;
  Call_progress& operator=(const Call_progress&) = delete;

 private:
  alignas(Call_monitor) unsigned char storage_[sizeof(Call_monitor)];
  Call_monitor* mine_ = nullptr;
};

// A worker thread's view of the caller's monitor while it works for the call (monitor may be null).
class Worker_progress {
 public:
  explicit Worker_progress(Call_monitor* monitor);
  ~Worker_progress();
  Worker_progress(const Worker_progress&) = delete;
  Worker_progress& operator=(const Worker_progress&) = delete;

 private:
  progress_detail::Thread_state saved_;
};

// No cancellation while outputs are being written: the calling thread (and the workers it starts)
// see no monitor for the scope's lifetime.
class Uninterruptible {
 public:
  Uninterruptible();
  ~Uninterruptible();
  Uninterruptible(const Uninterruptible&) = delete;
  Uninterruptible& operator=(const Uninterruptible&) = delete;

 private:
  progress_detail::Thread_state saved_;
};

}  // namespace mirtolan

#endif
