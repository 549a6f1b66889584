#pragma once
// The official runtime's book-keeper for battle results: the identities every
// result of this server carries (BattleResultConfiguration, checked once when
// it is built so that no configured map can make every document of its rounds
// invalid), the round being recorded (ActiveBattleResultRound: match id,
// start time, participant tracker, finished result) and the outbox runtime
// that delivers finished documents. Without an outbox runtime results are
// disabled and no round is ever opened. Main thread only
// (docs/qorv-server.md).
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qorv_host_api/host_time_error.h"
#include "qorv_server/battle_result.h"
#include "qorv_server/battle_result_outbox.h"
#include "qorv_server/battle_result_tracker.h"
#include "qorv_server/power_grid_match_hash.h"

namespace qorv_host_api {
class ProductHost;
}  // namespace qorv_host_api
namespace qorv_community_contract::server_config {
struct DecodedCommunityServerConfig;
}  // namespace qorv_community_contract::server_config
namespace qorv_server::battle_result_outbox_runtime {
class BattleResultOutboxRuntime;
}  // namespace qorv_server::battle_result_outbox_runtime

namespace qorv_server::battle_result_round {

// The log category of the round-started line (and of the outbox's lines).
inline constexpr std::string_view kCategory = "battle-result";
// Stable identifier prefixes: a round's match id and a result's id.
inline constexpr std::string_view kMatchIdPrefix = "match";
inline constexpr std::string_view kResultIdPrefix = "result";

// The failures of rounds and results, by value.
enum class BattleResultRoundErrorKind : std::uint8_t {
  WallClock = 0,               // the host wall clock failed (`wall`)
  Document = 1,                // the document or an identifier failed (`document`)
  Tracker = 2,                 // the round tracker failed (`tracker`)
  MatchHash = 3,               // the final match hash failed (`match_hash`)
  TerminalRequestMissing = 4,  // "terminal result request is unavailable"
  DurationInvalid = 5,         // "terminal result duration is invalid"
};

struct BattleResultRoundError {
  BattleResultRoundErrorKind kind = BattleResultRoundErrorKind::WallClock;
  // Each meaningful with its kind only.
  qorv_host_api::HostTimeError wall{qorv_host_api::HostTimeError::Kind::Unavailable};
  battle_result::BattleResultDocumentError document;
  battle_result_tracker::BattleResultTrackerError tracker =
      battle_result_tracker::BattleResultTrackerError::TickMovedBackwards;
  power_grid_match_hash::PowerGridMatchHashError match_hash =
      power_grid_match_hash::PowerGridMatchHashError::MatchUnavailable;

  static BattleResultRoundError of(BattleResultRoundErrorKind kind) {
    return {kind, {qorv_host_api::HostTimeError::Kind::Unavailable}, {}, {}, {}};
  }
  static BattleResultRoundError from(qorv_host_api::HostTimeError error);
  static BattleResultRoundError from(battle_result::BattleResultDocumentError error);
  static BattleResultRoundError from(battle_result_tracker::BattleResultTrackerError error);
  static BattleResultRoundError from(power_grid_match_hash::PowerGridMatchHashError error);
  // The value 0 to 5.
  std::uint8_t value() const { return static_cast<std::uint8_t>(kind); }
  friend bool operator==(const BattleResultRoundError&, const BattleResultRoundError&) = default;
};

// "host wall clock is unavailable", "host wall clock rejected the read with
// status N"; the document error's text; the tracker's text; the match hash
// error's text; or the fixed texts of values 4 and 5.
std::string message(const BattleResultRoundError& error);
// "authoritative result tick moved backwards", ..., "result player identity
// is invalid"; "unknown" for a byte outside 0 to 8.
std::string_view message(battle_result_tracker::BattleResultTrackerError error);

// A configuration whose texts would make a document invalid, named by the
// community configuration's field ("identity.instanceId",
// "results.seasonId", "gameplay.maps.arenaId", "network.buildId",
// "network.protocolVersion", "gameplay.rulesetId", "gameplay.rulesetSha256")
// or by the document key of a value the server derives ("arenaId",
// "arenaHash", "configFingerprint").
struct BattleResultConfigurationError {
  std::string_view field;  // static text
  friend bool operator==(const BattleResultConfigurationError&, const BattleResultConfigurationError&) = default;
};

// "invalid battle-result configuration field: <field>".
std::string message(const BattleResultConfigurationError& error);

// The identities every battle result of this server carries. Every text in it
// is a valid identifier or digest text and the protocol version is not 0:
// checked when it is built and when the arena is replaced.
class BattleResultConfiguration {
 public:
  // From the community configuration and the map the server runs first
  // (`arena_id`, `arena_digest` its 32-byte arena digest, kept as 64
  // lower-case hexadecimal digits). Every configured map's arena id is
  // checked too, so that no map of the rotation can invalidate the results
  // of its rounds (the configuration's own rules allow 1 to 128 bytes with
  // upper case). The first failing field, in the order of the accessors.
  // std::bad_alloc when memory runs out.
  static std::expected<BattleResultConfiguration, BattleResultConfigurationError> build(
      const qorv_community_contract::server_config::DecodedCommunityServerConfig& configuration,
      std::string_view arena_id, const std::array<std::uint8_t, 32>& arena_digest);

  // The round restart's map change: the two arena fields, or "arenaId" with
  // nothing changed when `arena_id` is not an identifier.
  std::expected<void, BattleResultConfigurationError> replace_arena(std::string_view arena_id,
                                                                    const std::array<std::uint8_t, 32>& arena_digest);

  const std::string& instance_id() const { return instance_id_; }  // match id material
  const std::string& season_id() const { return season_id_; }
  const std::string& arena_id() const { return arena_id_; }
  const std::string& arena_hash() const { return arena_hash_; }  // 64 lower-case hex digits
  const std::string& build_id() const { return build_id_; }
  const std::string& ruleset_id() const { return ruleset_id_; }
  const std::string& ruleset_hash() const { return ruleset_hash_; }
  const std::string& config_fingerprint() const { return config_fingerprint_; }  // 64 lower-case hex digits
  std::uint32_t protocol_version() const { return protocol_version_; }

 private:
  BattleResultConfiguration() = default;

  std::string instance_id_;
  std::string season_id_;
  std::string arena_id_;
  std::string arena_hash_;
  std::string build_id_;
  std::string ruleset_id_;
  std::string ruleset_hash_;
  std::string config_fingerprint_;
  std::uint32_t protocol_version_ = 0;
};

// The round being recorded.
struct ActiveBattleResultRound {
  battle_result_tracker::BattleResultRoundTracker tracker;
  std::uint64_t start_tick = 0;  // the runtime's fixed tick when the round began
  std::string match_id;          // "match-" and 48 lower-case hex digits
  std::int64_t start_unix = 0;   // Unix seconds, never negative
  // Stored once by the terminal-match finisher: the result id and encoded
  // document, kept here while the outbox queue is full.
  std::optional<battle_result_outbox::BattleResultOutboxRequest> finished;
};

// What a started round reports for the "round-started" line.
struct StartedBattleResultRound {
  std::string match_id;
  std::string arena_id;
  friend bool operator==(const StartedBattleResultRound&, const StartedBattleResultRound&) = default;
};

// "[battle-result] round-started match=<match id> arena=<arena id>".
std::string round_started_line(const StartedBattleResultRound& started);

// The round's duration in whole seconds: the larger of the ticks it ran and
// its longest participant's active ticks, over 60 ticks a second rounded up,
// at least 1 (1,001 ticks: 17 s; 59: 1 s).
std::uint64_t terminal_duration_seconds(std::uint64_t ticks_since_start, std::uint64_t longest_active_ticks);

// The round's end in Unix seconds: the wall clock `wall_unix`, but never
// before start + duration; a wall clock more than 86,400 s past the start (a
// clock stepped forward while the round ran) gives start + duration too.
// DurationInvalid when start + duration does not fit.
std::expected<std::int64_t, BattleResultRoundError> terminal_end_unix(std::int64_t start_unix,
                                                                      std::uint64_t duration_seconds,
                                                                      std::int64_t wall_unix);

// What a finished round's result takes from outside the round.
struct TerminalRoundFacts {
  std::uint64_t tick = 0;         // the runtime's fixed tick at the end
  std::int64_t wall_unix = 0;     // the host wall clock (a reading past the signed range is negative)
  std::string final_match_hash;   // 64 lower-case hex digits of the match document's SHA-256
  battle_result::BattleResultTeam winning_team = battle_result::BattleResultTeam::Draw;
};

// The finished result of `round` (which must track at least one
// participant): its result id ("result-" over "<match id>|<final match
// hash>") and the encoded document, participants sorted by operator id.
// Document when a field of the document is invalid (a round over a day
// long, a handle the document refuses, ...), DurationInvalid from the end
// time. std::bad_alloc when memory runs out.
std::expected<battle_result_outbox::BattleResultOutboxRequest, BattleResultRoundError> build_terminal_result(
    const BattleResultConfiguration& configuration, const ActiveBattleResultRound& round,
    const TerminalRoundFacts& facts);

class OfficialBattleResultAuthority {
 public:
  // `outbox` null: results are disabled (no outbox directory, or its
  // start-up check failed).
  OfficialBattleResultAuthority(BattleResultConfiguration configuration,
                                std::unique_ptr<battle_result_outbox_runtime::BattleResultOutboxRuntime> outbox);
  OfficialBattleResultAuthority(OfficialBattleResultAuthority&&) noexcept;
  OfficialBattleResultAuthority& operator=(OfficialBattleResultAuthority&&) noexcept;
  OfficialBattleResultAuthority(const OfficialBattleResultAuthority&) = delete;
  OfficialBattleResultAuthority& operator=(const OfficialBattleResultAuthority&) = delete;
  ~OfficialBattleResultAuthority();

  // Opens a round at the runtime's fixed tick `tick`. Disabled: drops any
  // round and answers nothing. Otherwise reads the host's wall clock (its
  // failure is WallClock, the round left as it was; a reading above the
  // largest signed value counts as negative and starts the round at 0) and
  // monotonic clock, derives the match id from "<instance id>|<fingerprint>|
  // <arena hash>|<start>|<monotonic ns>" and replaces any round with a fresh
  // one. The caller logs round_started_line under kCategory.
  std::expected<std::optional<StartedBattleResultRound>, BattleResultRoundError> start_round(
      qorv_host_api::ProductHost& host, std::uint64_t tick);

  bool enabled() const { return outbox_ != nullptr; }
  const BattleResultConfiguration& configuration() const { return configuration_; }
  BattleResultConfiguration& configuration() { return configuration_; }
  std::optional<ActiveBattleResultRound>& round() { return round_; }
  const std::optional<ActiveBattleResultRound>& round() const { return round_; }
  // Null when disabled.
  battle_result_outbox_runtime::BattleResultOutboxRuntime* outbox() { return outbox_.get(); }

 private:
  BattleResultConfiguration configuration_;
  std::optional<ActiveBattleResultRound> round_;
  std::unique_ptr<battle_result_outbox_runtime::BattleResultOutboxRuntime> outbox_;
};

}  // namespace qorv_server::battle_result_round
