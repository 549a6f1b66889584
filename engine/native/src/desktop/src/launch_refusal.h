#pragma once
// The launcher's refusal: the message on standard error and -1, the status
// every launch step fails with.
#include <cstdio>

namespace qorv_native {

inline int fail(const char* message) {
  std::fputs(message, stderr);
  return -1;
}

}  // namespace qorv_native
