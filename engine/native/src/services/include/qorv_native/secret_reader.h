#pragma once
// The secret reader behind qorvApplicationHostReadSecretV1, with a seam that
// tests use to change a secret file between its checks and its read.
#include <cstdint>

namespace qorv_native::secrets {

// Called after the open file passed its checks and before it is read.
struct ReadSeam {
  void (*after_checks)(void* context, const char* path) = nullptr;
  void* context = nullptr;
};

// The secret of `kind` (1 to 3) named by the locator "env:NAME" (5 to 126
// bytes; NAME of 'A'-'Z', '_' and, after its first character, '0'-'9').
// Zeroes the first min(capacity, 4,096) bytes of `buffer` and the out length
// first. Statuses: 0 ok; 1 neither NAME nor NAME_FILE is set (a variable set
// to "" is unset); 2 the capacity is below the value's length (out length
// set); 3 an invalid value, or a file that is not a real owner-only regular
// file of 1 to 4,096 bytes (one diagnostic line on standard error); 4 a bad
// argument, or both variables set. The value is trimmed of ASCII white space
// at both ends and must hold no NUL, line feed or carriage return.
std::uint32_t read_secret(std::uint32_t kind, const char* locator, std::uint32_t locator_length, void* buffer,
                          std::uint64_t capacity, std::uint64_t* out_length, const ReadSeam* seam);

}  // namespace qorv_native::secrets
