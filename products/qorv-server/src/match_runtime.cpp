#include "qorv_server/match_runtime.h"

namespace qorv_server {

std::uint32_t runtime_error_code(RuntimeErrorKind kind) {
  const auto ordinal = static_cast<std::uint32_t>(kind);
  // Code 3 is the time's own; the runtime's codes skip it.
  return ordinal < 2 ? ordinal + 1 : ordinal + 2;
}

}  // namespace qorv_server
