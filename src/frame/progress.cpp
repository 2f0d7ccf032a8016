#include "frame/progress.h"

#include <new>

namespace mirtolan {
namespace {

// Per thread: the host's handler, and the call this thread is working for.
struct Handler {
  mirtolan_progress_fn fn = nullptr;
  void* user = nullptr;
};
thread_local Handler tls_handler;
thread_local progress_detail::Thread_state tls_state;

// Clock checks on the calling thread: at most one per this many inner polls (each inner poll marks
// at least a loop over a neighbour list, so the clock is read every few microseconds at most).
constexpr unsigned kInnerPolls = 64;
constexpr std::chrono::milliseconds kInterval(50);

}  // namespace

// The first poll asks the host at once (a host may already want to stop); then every 50 ms.
Call_monitor::Call_monitor(mirtolan_progress_fn fn, void* user)
    : fn_(fn), user_(user), last_(std::chrono::steady_clock::now() - kInterval) {}

void Call_monitor::report() {
  if (stopped()) throw Interrupted();
  const auto now = std::chrono::steady_clock::now();
  if (now - last_ < kInterval) return;
  last_ = now;
  const double done = static_cast<double>(done_.load(std::memory_order_relaxed));
  if (fn_(user_, done, total_) != 0) {
    stop();
    throw Interrupted();
  }
}

namespace progress_detail {

Thread_state& state() { return tls_state; }

void slow_poll(std::uint64_t units) {
  Thread_state& s = tls_state;
  Call_monitor* m = s.monitor;
  if (units != 0) m->add(units);
  if (m->stopped()) throw Interrupted();
  if (!s.owner) return;
  if (units == 0 && s.countdown > 0) {
    --s.countdown;
    return;
  }
  s.countdown = kInnerPolls;
  m->report();
}

void slow_poll_now() {
  Thread_state& s = tls_state;
  if (!s.owner) {
    if (s.monitor->stopped()) throw Interrupted();
    return;
  }
  s.countdown = kInnerPolls;
  s.monitor->report();
}

}  // namespace progress_detail

void progress_total(double total) {
  if (tls_state.monitor != nullptr && tls_state.owner) tls_state.monitor->set_total(total);
}

Call_monitor* current_monitor() { return tls_state.monitor; }

Call_progress::Call_progress() {
  if (tls_handler.fn == nullptr || tls_state.monitor != nullptr) return;
  mine_ = new (storage_) Call_monitor(tls_handler.fn, tls_handler.user);
  tls_state.monitor = mine_;
  tls_state.owner = true;
  tls_state.countdown = 0;
}

Call_progress::~Call_progress() {
  if (mine_ == nullptr) return;
  tls_state = progress_detail::Thread_state();
  mine_->~Call_monitor();
}

Worker_progress::Worker_progress(Call_monitor* monitor) : saved_(tls_state) {
  tls_state.monitor = monitor;
  tls_state.owner = false;
}

Worker_progress::~Worker_progress() { tls_state = saved_; }

Uninterruptible::Uninterruptible() : saved_(tls_state) { tls_state.monitor = nullptr; }

Uninterruptible::~Uninterruptible() { tls_state = saved_; }

}  // namespace mirtolan

extern "C" {

MIRTOLAN_API int mirtolan_set_progress(mirtolan_progress_fn fn, void* user) {
  mirtolan::tls_handler.fn = fn;
  mirtolan::tls_handler.user = fn == nullptr ? nullptr : user;
  return MIRTOLAN_OK;
}

}  // extern "C"
