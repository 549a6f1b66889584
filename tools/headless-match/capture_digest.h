#pragma once
// The digest of a headless match: SHA-256 over every tick's replication
// capture, field by field in declaration order (integers little-endian,
// floats as their bit patterns, booleans as one byte, an optional as a
// presence byte then its value), followed by the 32-byte records of the match
// events that tick added. docs/headless-match.md describes the layout.
#include <cstdint>
#include <string>

#include "qorv_runtime/replication_snapshot.h"
#include "qorv_simulation/match_event.h"
#include "veva_varu/sha256.h"

namespace headless_match {

class CaptureDigest {
 public:
  // One tick's capture; then add_event for each event the tick added,
  // oldest first.
  void add_capture(const qorv_runtime::RuntimeReplicationSnapshot& snapshot);
  void add_event(const qorv_simulation::MatchEvent& event);
  // 64 lower-case hex digits; ends the digest.
  std::string finish();

 private:
  veva_varu::sha256::Hasher hasher_;
};

}  // namespace headless_match
