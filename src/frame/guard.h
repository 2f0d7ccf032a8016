// The front door of every export: clears the thread's status, runs the body, and turns every
// C++ exception into a status so that none ever crosses the C boundary.
#ifndef MIRTOLAN_FRAME_GUARD_H
#define MIRTOLAN_FRAME_GUARD_H

#include <cmath>
#include <exception>
#include <new>

#include "frame/progress.h"
#include "frame/status.h"
#include "mirtolan.h"

namespace mirtolan {

// Writes NaN to a risk output after a failure, so that a host checking nothing sees no stale value.
inline void fail_risk(double* risk_out) {
  if (risk_out != nullptr) *risk_out = std::nan("");
}

// Runs body(), which returns MIRTOLAN_OK or a status it has already recorded. On any failure the
// risk output (if given) receives NaN. The body must write outputs only after its last allocation
// and its last poll() (or under Uninterruptible). With a progress handler on the thread the call
// reports to it, and a cancellation unwinds here as Interrupted.
template <class Body>
int guarded(const char* fn, double* risk_out, Body&& body) noexcept {
  clear_status();
  int status = MIRTOLAN_INTERNAL_ERROR;
  try {
    Call_progress progress;
    status = body();
  } catch (const Interrupted&) {
    set_status(MIRTOLAN_INTERRUPTED, "%s: interrupted", fn);
    status = MIRTOLAN_INTERRUPTED;
  } catch (const std::bad_alloc&) {
    set_status(MIRTOLAN_OUT_OF_MEMORY, "%s: out of memory", fn);
    status = MIRTOLAN_OUT_OF_MEMORY;
  } catch (const std::exception& e) {
    set_status(MIRTOLAN_INTERNAL_ERROR, "%s: internal error: %s", fn, e.what());
    status = MIRTOLAN_INTERNAL_ERROR;
  } catch (...) {
    set_status(MIRTOLAN_INTERNAL_ERROR, "%s: internal error", fn);
    status = MIRTOLAN_INTERNAL_ERROR;
  }
  if (status != MIRTOLAN_OK) fail_risk(risk_out);
  return status;
}

// For the pointer-only (legacy) exports: checks that every scalar pointer is non-null before it
// is read. On a null pointer records the failure, writes NaN to risk_out and returns false.
struct ScalarArg {
  const char* name;
  const void* ptr;
};
template <size_t N>
bool scalars_present(const char* fn, double* risk_out, const ScalarArg (&args)[N]) noexcept {
  for (const ScalarArg& a : args) {
    if (a.ptr == nullptr) {
      clear_status();
      set_status(MIRTOLAN_INVALID_ARGUMENT, "%s: %s is a null pointer", fn, a.name);
      fail_risk(risk_out);
      return false;
    }
  }
  return true;
}

}  // namespace mirtolan

#endif
