/*
 * Prints an error line with its source position to stderr; null strings print as empty.
 */
#include "qorv_native/log_error.h"

#include <cstdio>

namespace qorv_native {

void logErrorImpl(const char* message, const char* source, int line) {
  std::fprintf(stderr, "Error [%s:%d]: %s\n", source != nullptr ? source : "", line, message != nullptr ? message : "");
}

}  // namespace qorv_native
