#pragma once
// Strategic state acceptance: before the presentation relay shows a
// completed strategic state it checks that the state belongs to the offered
// arena and to the power-grid ruleset, that its timeline does not go back,
// and that its socket lanes, designations, ships and deployables agree with
// each other. A refused state changes nothing; an accepted one advances the
// relay's strategic timeline.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "qorv_protocol/map_offer.h"
#include "qorv_protocol/strategic_state.h"

namespace qorv_game_product::relay {

// The SHA-256 digest of the "power-grid-v1" ruleset, the only one the
// client presents.
inline constexpr std::string_view kPowerGridRulesetDigest =
    "96214816b61d7bcc603234e73685fdd90781214c9406565f68190c5889678d65";

// The last accepted strategic state's place in the match.
struct StrategicTimeline {
  std::int64_t epoch = 0;
  std::uint64_t tick = 0;
  std::uint64_t command_sequence = 0;
  std::int64_t team_1_score = 0;
  std::int64_t team_2_score = 0;
  bool operator==(const StrategicTimeline&) const = default;
};

namespace timeline_error {
struct NegativeScore {
  std::int64_t current = 0;
  bool operator==(const NegativeScore&) const = default;
};
struct Tick {
  std::uint64_t previous = 0;
  std::uint64_t current = 0;
  bool operator==(const Tick&) const = default;
};
struct CommandSequence {
  std::uint64_t previous = 0;
  std::uint64_t current = 0;
  bool operator==(const CommandSequence&) const = default;
};
struct Epoch {
  std::int64_t previous = 0;
  std::int64_t current = 0;
  bool operator==(const Epoch&) const = default;
};
struct TeamScore {
  std::uint8_t team = 1;
  std::int64_t previous = 0;
  std::int64_t current = 0;
  bool operator==(const TeamScore&) const = default;
};
}  // namespace timeline_error

using StrategicTimelineError = std::variant<timeline_error::NegativeScore, timeline_error::Tick,
                                            timeline_error::CommandSequence, timeline_error::Epoch,
                                            timeline_error::TeamScore>;

namespace presentation_error {
// Another arena, another ruleset, or no map offer to compare with.
struct Identity {
  bool operator==(const Identity&) const = default;
};
struct Timeline {
  StrategicTimelineError error;
  bool operator==(const Timeline&) const = default;
};
// The state's records contradict each other.
struct Snapshot {
  bool operator==(const Snapshot&) const = default;
};
}  // namespace presentation_error

using StrategicPresentationError =
    std::variant<presentation_error::Identity, presentation_error::Timeline, presentation_error::Snapshot>;

// The debug forms log lines print: "Identity", "Snapshot",
// "Timeline(Tick { previous: 9, current: 8 })".
std::string debug_string(const StrategicTimelineError& error);
std::string debug_string(const StrategicPresentationError& error);

// The consistency rules alone: true when every socket lane, designation,
// ship and deployable of the state keeps them.
bool strategic_state_is_consistent(const qorv_protocol::StrategicState& state);

// Checks, first failure wins: identity against the stored map offer (none
// is Identity), scores not negative, the timeline against the stored one
// (a higher epoch skips that comparison), the consistency rules. On success
// `timeline` takes the state's place; on failure nothing changes.
std::expected<void, StrategicPresentationError> accept_strategic_state(
    const qorv_protocol::StrategicState& state, std::int64_t epoch, const qorv_protocol::MapOffer* offer,
    std::optional<StrategicTimeline>& timeline);

}  // namespace qorv_game_product::relay
