// Per-thread outcome of the last exported call: a status code and a fixed-size message.
// Recording never allocates, so an out-of-memory failure can still be reported.
#ifndef MIRTOLAN_FRAME_STATUS_H
#define MIRTOLAN_FRAME_STATUS_H

namespace mirtolan {

// Clears the status and message; every exported call starts with this (the channel is not sticky).
void clear_status();

// Records a status and a message built from a literal format (never from outside text).
void set_status(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));

int current_status();
const char* current_message();

}  // namespace mirtolan

#endif
