#pragma once
// The teammate-label harness of the official lane: while it is switched on
// (launch flag 0x8), each running update it is handed the admitted humans
// and flies the two humans of one team, with up to five of their bot
// team-mates, into a fixed formation above the middle of the two launch
// zones, so that the clients can check the labels they draw over
// teammates. It reports a probe line and a staged line under
// "teammate-labels" once per match generation.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace qorv_host_api {
class ProductHost;
}
namespace qorv_runtime {
class QorvRuntime;
}

namespace qorv_server::teammate_label_acceptance {

inline constexpr std::string_view kCategory = "teammate-labels";
// The formation's height above the higher launch zone.
inline constexpr float kAltitudeOffset = 120.0f;
// At most this many bot team-mates join the two humans.
inline constexpr std::size_t kMaxTeammates = 5;

// Error codes of a staging.
inline constexpr std::uint32_t kZonesMissing = 17;  // no "team-a" or "team-b" zone with a cell
inline constexpr std::uint32_t kLogFailed = 19;     // a line could not be written

// Why a staging failed: its code (17, 19, or 0 for a refused relocation)
// and the text the official runtime's failure line shows.
struct TeammateLabelAcceptanceError {
  std::uint32_t code = 0;
  std::string text;
  friend bool operator==(const TeammateLabelAcceptanceError&, const TeammateLabelAcceptanceError&) = default;
};

// A launch zone's first entry: the centre of its first set cell (rows from
// the top, columns from the left) at the support top there, 0 without one.
struct ZoneEntry {
  float x = 0.0f;
  float height = 0.0f;
  float z = 0.0f;
  friend bool operator==(const ZoneEntry&, const ZoneEntry&) = default;
};

// The arena's entries of the zones whose team slot is "team-a" and
// "team-b": none when either zone is missing or has no set cell, or when the
// arena's support cannot be queried.
std::optional<std::array<ZoneEntry, 2>> launch_zone_entries(const qorv_runtime::QorvRuntime& runtime);

struct TeammateLabelAcceptance {
  bool enabled = false;
  // The match generation of the last probe and staged lines.
  std::optional<std::uint64_t> probe_generation;
  std::optional<std::uint64_t> staged_generation;
  // The launch zones' entries of the arena generation they were read for.
  std::optional<std::uint64_t> zones_arena_epoch;
  std::optional<std::array<ZoneEntry, 2>> zones;

  // One staging attempt with `humans` admitted players, the first two in
  // slot order being `first` and `second`. Nothing unless enabled and the
  // match exists. The probe line on a new generation; staging only for
  // exactly two humans whose ships are in play on one team; the staged line
  // on a new generation; then the relocations, whose first refusal is
  // returned.
  std::expected<void, TeammateLabelAcceptanceError> stage(qorv_host_api::ProductHost& host,
                                                          qorv_runtime::QorvRuntime& runtime, std::uint32_t humans,
                                                          std::optional<std::uint8_t> first,
                                                          std::optional<std::uint8_t> second);
};

}  // namespace qorv_server::teammate_label_acceptance
