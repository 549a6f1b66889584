/*
 * Turns environment variables into yes-or-no switches: a variable counts as on unless it is unset,
 * empty, "0", "false" or "FALSE". The match is exact, so "False" and "no" are on.
 */
#include "qorv_native/environment_flag.h"

#include <cstdlib>
#include <cstring>

namespace qorv_native {

bool environmentValueEnabled(const char* value) {
  return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0 && std::strcmp(value, "false") != 0 &&
         std::strcmp(value, "FALSE") != 0;
}

bool environmentFlagEnabled(const char* name) { return environmentValueEnabled(std::getenv(name)); }

bool environmentValueEquals(const char* name, const char* expected) {
  const char* value = std::getenv(name);
  return value != nullptr && std::strcmp(value, expected) == 0;
}

}  // namespace qorv_native
