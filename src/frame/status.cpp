/*
 * Keeps one status code and message per thread: set_status and clear_status write them, and the
 * exported getters read them back without resetting them.
 */
#include "frame/status.h"

#include <cstdarg>
#include <cstdio>

#include "mirtolan.h"

namespace mirtolan {
namespace {
// The only state of the library: one status and one message per thread.
thread_local int tls_status = MIRTOLAN_OK;
thread_local char tls_message[512] = {0};
}  // namespace

void clear_status() {
  tls_status = MIRTOLAN_OK;
  tls_message[0] = '\0';
}

void set_status(int code, const char* format, ...) {
  tls_status = code;
  va_list args;
  va_start(args, format);
  // Longer text is cut to 511 characters plus the terminator.
  std::vsnprintf(tls_message, sizeof tls_message, format, args);
  va_end(args);
}

int current_status() { return tls_status; }
const char* current_message() { return tls_message; }

}  // namespace mirtolan

extern "C" {

MIRTOLAN_API int mirtolan_last_status(void) { return mirtolan::current_status(); }
// The pointer leads into this thread's own buffer, so the next clear_status or set_status here
// overwrites the text.
MIRTOLAN_API const char* mirtolan_last_error(void) { return mirtolan::current_message(); }
MIRTOLAN_API const char* mirtolan_version(void) { return MIRTOLAN_VERSION_TEXT; }
MIRTOLAN_API void mirtolan_status(int* status) {
  if (status != nullptr) *status = mirtolan::current_status();
}

}  // extern "C"
