/*
 * Ties a round to the official result document filed when it ends.
 * BattleResultConfiguration::build gathers and checks the server's identifying fields, and
 * start_round gives a new round its match id, start time and tracker. When the round is over,
 * build_terminal_result joins configuration, tracked participants and final facts into an encoded
 * document with a stable result id, ready for the outbox. Errors from the clock, tracker, hash and
 * document code are folded into one BattleResultRoundError.
 */
#include "qorv_server/battle_result_round.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "qorv_community_contract/server_config/codec.h"
#include "qorv_host_api/product_host.h"
#include "qorv_server/battle_result_outbox_runtime.h"
#include "veva_varu/int_math.h"

namespace qorv_server::battle_result_round {
namespace {

using battle_result::is_digest_text;
using battle_result::is_identifier;
using battle_result_tracker::BattleResultTrackerError;
// The error keeps a view of the field name. The callers here pass string literals, so the view
// stays valid after build returns.
std::unexpected<BattleResultConfigurationError> refuse(std::string_view field) {
  return std::unexpected(BattleResultConfigurationError{field});
}

// The fixed tick rate rounds are recorded at.
constexpr std::uint64_t kTicksPerSecond = 60;

// Holds a reference to the text, so an entry must not outlive the configuration it checks.
struct CheckedText {
  const std::string& text;
  bool (*rule)(std::string_view);
  std::string_view field;
};

}  // namespace

// Each overload sets the kind and the one member that belongs to it. message picks the member by
// kind, so the two must be set together.
BattleResultRoundError BattleResultRoundError::from(qorv_host_api::HostTimeError error) {
  BattleResultRoundError out = of(BattleResultRoundErrorKind::WallClock);
  out.wall = error;
  return out;
}

BattleResultRoundError BattleResultRoundError::from(battle_result::BattleResultDocumentError error) {
  BattleResultRoundError out = of(BattleResultRoundErrorKind::Document);
  out.document = error;
  return out;
}

BattleResultRoundError BattleResultRoundError::from(BattleResultTrackerError error) {
  BattleResultRoundError out = of(BattleResultRoundErrorKind::Tracker);
  out.tracker = error;
  return out;
}

BattleResultRoundError BattleResultRoundError::from(power_grid_match_hash::PowerGridMatchHashError error) {
  BattleResultRoundError out = of(BattleResultRoundErrorKind::MatchHash);
  out.match_hash = error;
  return out;
}

// Has no default case, so a compiler can warn when a new error lacks its text; values outside the
// list give "unknown".
std::string_view message(BattleResultTrackerError error) {
  switch (error) {
    case BattleResultTrackerError::TickMovedBackwards: return "authoritative result tick moved backwards";
    case BattleResultTrackerError::OwnershipNotUnique: return "official result ownership is not unique";
    case BattleResultTrackerError::CapacityExceeded: return "official result participant capacity exceeded";
    case BattleResultTrackerError::OwnershipInvariant: return "official result ownership invariant failed";
    case BattleResultTrackerError::PlayerWorldUnavailable: return "result player world is unavailable";
    case BattleResultTrackerError::MatchUnavailable: return "result match is unavailable";
    case BattleResultTrackerError::PlayerSampleUnavailable: return "result player sample is unavailable";
    case BattleResultTrackerError::StrategicActorUnavailable: return "result strategic actor is unavailable";
    case BattleResultTrackerError::PlayerIdentityInvalid: return "result player identity is invalid";
  }
  return "unknown";
}

// Reads just the member that matches the kind. The last two kinds carry no further detail and have
// fixed texts.
std::string message(const BattleResultRoundError& error) {
  switch (error.kind) {
    case BattleResultRoundErrorKind::WallClock: return qorv_host_api::error_text(error.wall);
    case BattleResultRoundErrorKind::Document: return battle_result::message(error.document);
    case BattleResultRoundErrorKind::Tracker: return std::string(message(error.tracker));
    case BattleResultRoundErrorKind::MatchHash: return std::string(power_grid_match_hash::message(error.match_hash));
    case BattleResultRoundErrorKind::TerminalRequestMissing: return "terminal result request is unavailable";
    case BattleResultRoundErrorKind::DurationInvalid: return "terminal result duration is invalid";
  }
  return "unknown";
}

// A refused arena id reads "invalid battle-result configuration field: arenaId".
std::string message(const BattleResultConfigurationError& error) {
  return "invalid battle-result configuration field: " + std::string(error.field);
}

// Copies the values first and checks the copies, so the result does not depend on the decoded
// configuration staying alive. The first field that fails is the one reported, and no partly valid
// configuration is returned.
std::expected<BattleResultConfiguration, BattleResultConfigurationError> BattleResultConfiguration::build(
    const qorv_community_contract::server_config::DecodedCommunityServerConfig& configuration,
    std::string_view arena_id, const std::array<std::uint8_t, 32>& arena_digest) {
  const auto& document = configuration.document;
  BattleResultConfiguration out;
  out.instance_id_ = document.identity.instance_id;
  out.season_id_ = document.results.season_id;
  out.arena_id_ = arena_id;
  // The document carries digests as text, so the raw bytes become hex here and pass the same text
  // rule as the configured ruleset hash.
  out.arena_hash_ = power_grid_match_hash::hex(arena_digest);
  out.build_id_ = document.network.build_id;
  out.ruleset_id_ = document.gameplay.ruleset_id;
  out.ruleset_hash_ = document.gameplay.ruleset_sha256;
  out.config_fingerprint_ = power_grid_match_hash::hex(configuration.fingerprint);
  out.protocol_version_ = document.network.protocol_version;

  // The configuration's own rules allow map arena ids of up to 128 bytes with
  // upper case; a round on such a map could never file its result.
  const CheckedText leading[] = {{out.instance_id_, is_identifier, "identity.instanceId"},
                                 {out.season_id_, is_identifier, "results.seasonId"}};
  // Kept apart from the leading list because the map ids are checked between the two. With a bad
  // map id and a bad build id, the map id is the one reported.
  const CheckedText trailing[] = {{out.arena_id_, is_identifier, "arenaId"},
                                  {out.arena_hash_, is_digest_text, "arenaHash"},
                                  {out.build_id_, is_identifier, "network.buildId"},
                                  {out.ruleset_id_, is_identifier, "gameplay.rulesetId"},
                                  {out.ruleset_hash_, is_digest_text, "gameplay.rulesetSha256"},
                                  {out.config_fingerprint_, is_digest_text, "configFingerprint"}};
  for (const CheckedText& checked : leading) {
    if (!checked.rule(checked.text)) return refuse(checked.field);
  }
  // Goes through the whole map list, not just the arena in use, so an unusable id shows up at
  // configuration time instead of at the end of a round.
  for (const auto& map : document.gameplay.maps) {
    if (!is_identifier(map.arena_id)) return refuse("gameplay.maps.arenaId");
  }
  for (const CheckedText& checked : trailing) {
    if (!checked.rule(checked.text)) return refuse(checked.field);
  }
  if (out.protocol_version_ == 0) return refuse("network.protocolVersion");
  return out;
}

// Checks the id before assigning, so a refusal leaves the old id and hash together.
// build_terminal_result reads the arena from the configuration it is given, so replace it after
// the running round's result has been built, or that result names the new arena.
std::expected<void, BattleResultConfigurationError> BattleResultConfiguration::replace_arena(
    std::string_view arena_id, const std::array<std::uint8_t, 32>& arena_digest) {
  if (!is_identifier(arena_id)) return refuse("arenaId");
  arena_id_ = arena_id;
  arena_hash_ = power_grid_match_hash::hex(arena_digest);
  return {};
}

std::string round_started_line(const StartedBattleResultRound& started) {
  return "[battle-result] round-started match=" + started.match_id + " arena=" + started.arena_id;
}

// Takes the longer of the two spans, so that no participant is active for longer than the round
// lasts, and rounds up to whole seconds. 61 ticks give 1 plus 1, so 2 seconds; 120 ticks give 2; 0
// ticks give the minimum of 1. Splitting into quotient and remainder avoids the overflow that
// adding 59 before dividing could cause.
std::uint64_t terminal_duration_seconds(std::uint64_t ticks_since_start, std::uint64_t longest_active_ticks) {
  const std::uint64_t ticks = std::max(ticks_since_start, longest_active_ticks);
  return std::max<std::uint64_t>(ticks / kTicksPerSecond + (ticks % kTicksPerSecond != 0 ? 1 : 0), 1);
}

// Picks the end time from the wall clock, but not earlier than start plus duration. With start
// 1000 and duration 90, a clock at 1050 gives 1090 and a clock at 1100 gives 1100.
std::expected<std::int64_t, BattleResultRoundError> terminal_end_unix(std::int64_t start_unix,
                                                                      std::uint64_t duration_seconds,
                                                                      std::int64_t wall_unix) {
  const auto duration = veva_varu::checked_cast<std::int64_t>(duration_seconds);
  std::int64_t earliest = 0;
  // Refuses a duration that does not fit a signed value as well as a sum past the largest one,
  // since signed overflow is undefined.
  if (!duration || __builtin_add_overflow(start_unix, *duration, &earliest)) {
    return std::unexpected(BattleResultRoundError::of(BattleResultRoundErrorKind::DurationInvalid));
  }
  // Covers a clock that was set back or stands still. Past this line the wall time is later than
  // the start, and start_round keeps the start at 0 or above, so the subtraction below cannot
  // overflow.
  if (wall_unix <= earliest) return earliest;
  // A clock stepped forward while the round ran would make the round look a
  // day long and its document invalid: the round's own length decides.
  if (wall_unix - start_unix > battle_result::kMaxDurationSeconds) return earliest;
  // Reached when the clock is later than the computed end yet within the permitted length, so the
  // recorded span may be longer than the ticks alone suggest.
  return wall_unix;
}

// Leaves the round and configuration unchanged and returns the first error it meets. The order
// inside matters: participants come first because their activity helps set the duration, which
// sets the end time.
std::expected<battle_result_outbox::BattleResultOutboxRequest, BattleResultRoundError> build_terminal_result(
    const BattleResultConfiguration& configuration, const ActiveBattleResultRound& round,
    const TerminalRoundFacts& facts) {
  const auto failed = [](battle_result::BattleResultDocumentError error) {
    return std::unexpected(BattleResultRoundError::from(error));
  };
  battle_result::BattleResultDocument document;
  document.participants.reserve(round.tracker.participants.size());
  std::uint64_t longest_active = 0;
  // The index links two parallel lists. `completed` may be shorter than `participants`, and a
  // participant without an entry there counts as not completed.
  for (std::size_t i = 0; i < round.tracker.participants.size(); ++i) {
    const auto& tracked = round.tracker.participants[i];
    // Time under human and bot control both count as active. The sum stops at the maximum instead
    // of wrapping to a small number.
    const std::uint64_t active =
        veva_varu::saturating_add(tracked.human_controlled_ticks, tracked.bot_controlled_ticks);
    longest_active = std::max(longest_active, active);
    document.participants.push_back(battle_result::BattleResultParticipant{
        .operator_id = tracked.operator_id,
        .operator_handle = tracked.operator_handle,
        .team = tracked.team,
        .human_controlled_ticks = tracked.human_controlled_ticks,
        .bot_controlled_ticks = tracked.bot_controlled_ticks,
        .active_ticks = active,
        .completed = i < round.tracker.completed.size() && round.tracker.completed[i],
        .disconnected = tracked.disconnected,
        .stats = tracked.stats});
  }
  // Ordering by operator id makes the encoded bytes independent of the order in which the tracker
  // holds participants. It has to follow the loop, which relies on the tracker's own order for
  // `completed`.
  std::ranges::sort(document.participants, {}, &battle_result::BattleResultParticipant::operator_id);

  // Derived from the match id and the final hash, so the same ending gives the same id. The outbox
  // compares bytes under an id, and the end time is not part of this material: a rebuild that
  // arrives at another end time is refused as different content.
  auto result_id =
      battle_result::battle_result_stable_identifier(kResultIdPrefix, round.match_id + "|" + facts.final_match_hash);
  if (!result_id) return failed(result_id.error());

  // A tick at or before the start counts as 0, because the unsigned subtraction would otherwise
  // wrap to a huge value. The duration then falls back on the longest activity, or on one second.
  const std::uint64_t ticks = facts.tick > round.start_tick ? facts.tick - round.start_tick : 0;
  const std::uint64_t duration = terminal_duration_seconds(ticks, longest_active);
  const auto end_unix = terminal_end_unix(round.start_unix, duration, facts.wall_unix);
  if (!end_unix) return std::unexpected(end_unix.error());
  auto started_at = battle_result::battle_result_rfc3339(round.start_unix);
  if (!started_at) return failed(started_at.error());
  auto ended_at = battle_result::battle_result_rfc3339(*end_unix);
  if (!ended_at) return failed(ended_at.error());

  // Copied, not moved, because the same id is handed to the outbox request at the end.
  document.result_id = *result_id;
  document.match_id = round.match_id;
  document.season_id = configuration.season_id();
  document.started_at = std::move(*started_at);
  document.ended_at = std::move(*ended_at);
  document.tick_rate = static_cast<std::uint32_t>(kTicksPerSecond);
  document.winning_team = facts.winning_team;
  document.arena_id = configuration.arena_id();
  document.arena_hash = configuration.arena_hash();
  document.protocol_version = configuration.protocol_version();
  document.build_id = configuration.build_id();
  document.ruleset_id = configuration.ruleset_id();
  document.ruleset_hash = configuration.ruleset_hash();
  document.config_fingerprint = configuration.config_fingerprint();
  document.final_match_hash = facts.final_match_hash;

  // The encoder gets both times as numbers too, next to their text forms in the document. They
  // must be the same two values the texts were made from.
  auto encoded = battle_result::encode_battle_result_document(document, round.start_unix, *end_unix);
  if (!encoded) return failed(encoded.error());
  // The id in the request matches the one inside the document, and the outbox builds its file name
  // from it.
  return battle_result_outbox::BattleResultOutboxRequest{std::move(*result_id), std::move(*encoded)};
}

// The outbox may be null, which turns result recording off: start_round then keeps no round.
OfficialBattleResultAuthority::OfficialBattleResultAuthority(
    BattleResultConfiguration configuration,
    std::unique_ptr<battle_result_outbox_runtime::BattleResultOutboxRuntime> outbox)
    : configuration_(std::move(configuration)), outbox_(std::move(outbox)) {}

// Defaulted in this file, where the outbox runtime's header is included, because destroying the
// unique_ptr member needs the complete type.
OfficialBattleResultAuthority::OfficialBattleResultAuthority(OfficialBattleResultAuthority&&) noexcept = default;
OfficialBattleResultAuthority& OfficialBattleResultAuthority::operator=(OfficialBattleResultAuthority&&) noexcept =
    default;
OfficialBattleResultAuthority::~OfficialBattleResultAuthority() = default;

std::expected<std::optional<StartedBattleResultRound>, BattleResultRoundError>
OfficialBattleResultAuthority::start_round(qorv_host_api::ProductHost& host, std::uint64_t tick) {
  // Without an outbox this is a success with no round. The old round is dropped so that nothing
  // later treats it as current.
  if (!outbox_) {
    round_.reset();
    return std::nullopt;
  }
  // A failed clock reading, like a failed match id below, returns before round_ is touched, so the
  // previous round stays in place.
  const auto wall = host.unix_seconds();
  if (!wall) return std::unexpected(BattleResultRoundError::from(wall.error()));
  // The host hands the seconds over unsigned; a reading past the largest
  // signed value is a time before 1970, which starts the round at 0.
  const auto seconds = static_cast<std::int64_t>(*wall);
  const std::int64_t start_unix = seconds < 0 ? 0 : seconds;
  // Tells apart rounds that start within the same wall-clock second on the same server and arena.
  const std::uint64_t monotonic = host.monotonic_nanoseconds();

  // The separators keep neighbouring values from running together: without them, 1 followed by 23
  // and 12 followed by 3 would give the same text.
  const std::string material = configuration_.instance_id() + "|" + configuration_.config_fingerprint() + "|" +
                               configuration_.arena_hash() + "|" + std::to_string(start_unix) + "|" +
                               std::to_string(monotonic);
  auto match_id = battle_result::battle_result_stable_identifier(kMatchIdPrefix, material);
  if (!match_id) return std::unexpected(BattleResultRoundError::from(match_id.error()));

  // Built before the emplace below, which moves the match id into the round; swapping the two
  // would return an emptied id.
  StartedBattleResultRound started{*match_id, configuration_.arena_id()};
  // Replaces whatever round was held, finished or not, so a result still wanted from the old round
  // must be built before this call. The tracker and start_tick begin at the same tick, from which
  // the round's length is later counted.
  round_.emplace(ActiveBattleResultRound{.tracker = battle_result_tracker::BattleResultRoundTracker::starting_at(tick),
                                         .start_tick = tick,
                                         .match_id = std::move(*match_id),
                                         .start_unix = start_unix,
                                         .finished = std::nullopt});
  return started;
}

}  // namespace qorv_server::battle_result_round
