/*
 * Overwrites secret memory and reports secrets dropped without being retired. Reports go through
 * one replaceable process-wide handler; the default prints and aborts when NDEBUG is not defined,
 * and otherwise does nothing.
 */
#include "veva_varu/secret_retirement.h"

#include <cstdio>
#include <cstdlib>

namespace veva_varu {

namespace {

void default_handler(std::string_view what) {
#ifndef NDEBUG
  std::fprintf(stderr, "invariant violation: %.*s dropped while it still held its secret\n",
               static_cast<int>(what.size()), what.data());
  std::abort();
#else
  (void)what;
#endif
}

UnretiredSecretHandler g_handler = default_handler;

}  // namespace

UnretiredSecretHandler set_unretired_secret_handler(UnretiredSecretHandler handler) {
  const UnretiredSecretHandler previous = g_handler;
  // Null restores the default, so g_handler is never null and can be called unchecked.
  g_handler = handler != nullptr ? handler : default_handler;
  return previous;
}

void report_unretired_secret(std::string_view what) noexcept { g_handler(what); }

void zero_secret_bytes(std::span<std::uint8_t> bytes) noexcept {
  // Writes through volatile cannot be optimised away, even when the memory is freed right
  // afterwards.
  volatile std::uint8_t* at = bytes.data();
  for (std::size_t i = 0; i < bytes.size(); ++i) at[i] = 0;
}

}  // namespace veva_varu
