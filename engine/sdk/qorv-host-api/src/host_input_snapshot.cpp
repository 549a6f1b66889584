/*
 * Answers key queries from bit sets of 64 keys per word, one set for held keys and one for pressed
 * keys, and describes input errors.
 */
#include "qorv_host_api/host_input_snapshot.h"

#include <bit>

namespace qorv_host_api {

bool HostInputSnapshot::key_held(std::uint32_t key_code) const {
  // Codes past the last word are reported as not held; without this test the index would run
  // outside the array.
  if (key_code >= kInputKeyWords * 64) return false;
  // Key code 70 is bit 6 of word 1, since 70 / 64 is 1 and 70 % 64 is 6.
  return (held_keys[key_code / 64] >> (key_code % 64)) & 1u;
}

bool HostInputSnapshot::key_pressed(std::uint32_t key_code) const {
  if (key_code >= kInputKeyWords * 64) return false;
  return (pressed_keys[key_code / 64] >> (key_code % 64)) & 1u;
}

std::uint32_t HostInputSnapshot::held_key_count() const {
  std::uint32_t count = 0;
  for (const std::uint64_t word : held_keys) count += static_cast<std::uint32_t>(std::popcount(word));
  return count;
}

std::string error_text(const HostInputError& error) {
  if (error.kind == HostInputError::Kind::InvalidSnapshot) return "input snapshot from the host is invalid";
  return "input host rejected the read with status " + std::to_string(error.status);
}

std::string debug_string(const HostInputError& error) {
  if (error.kind == HostInputError::Kind::InvalidSnapshot) return "InvalidSnapshot";
  return "HostRejected { status: " + std::to_string(error.status) + " }";
}

}  // namespace qorv_host_api
