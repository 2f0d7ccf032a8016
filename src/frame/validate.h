// Checks run by the front doors before anything is built or written. Each returns true when the
// argument is acceptable; otherwise it records MIRTOLAN_INVALID_ARGUMENT with a message that names
// the export, the argument, its value and the limit, and returns false.
#ifndef MIRTOLAN_FRAME_VALIDATE_H
#define MIRTOLAN_FRAME_VALIDATE_H

#include <cstddef>
#include <cstdint>

namespace mirtolan {

bool check_pointer(const char* fn, const char* name, const void* ptr);

// n >= 2, d >= 1, and n * d doubles addressable.
bool check_shape(const char* fn, int n, int d);

// count elements of elem_size bytes fit in memory arithmetic (checked in 64 bits).
bool check_elements(const char* fn, const char* what, std::int64_t count, std::size_t elem_size);

// Every coordinate finite, and the sum over coordinates of (max - min)^2 finite, so that no squared
// distance can overflow.
bool check_coordinates(const char* fn, const double* x, int n, int d);

// lo <= value <= hi; hi_text describes the upper limit ("n - 1").
bool check_range(const char* fn, const char* name, int value, int lo, int hi, const char* hi_text);

// Leave-p-out limits: k >= 1, p >= 1, k + p <= n.
bool check_lpo_kp(const char* fn, int n, int k, int p);

// Every label exactly 0.0 or 1.0.
bool check_labels(const char* fn, const double* y, int n);

// Every label a class number: an integer-valued double 0, 1, ..., n - 1 (no NaN, infinity,
// fraction or negative value). *classes receives the number of classes C, the largest label + 1.
bool check_class_labels(const char* fn, const double* y, int n, int* classes);

// Every value finite (responses for regression).
bool check_finite(const char* fn, const char* name, const double* v, std::size_t count);

// No value NaN (weight matrices).
bool check_not_nan(const char* fn, const char* name, const double* v, std::size_t count);

}  // namespace mirtolan

#endif
