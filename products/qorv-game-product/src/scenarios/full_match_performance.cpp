// The full-match performance lines. The phase of a frame is decided from
// the authority's record alone (next_line), the line is put together from
// values already gathered (full_match_line), and only the two entry points
// reach into the application for them.
#include "qorv_game_product/scenarios/full_match_performance.h"

#include <charconv>

#include "../application_steps.h"
#include "qorv_game_product/game_application.h"
#include "qorv_game_product/relay/relay_audio.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_server/rendered_authority/rendered_server_authority.h"
#include "veva_varu/int_math.h"

namespace qorv_game_product::full_match {
namespace {

namespace sr = qorv_server::server_runtime;

// Only a reservation: a longer line still fits, at the cost of a reallocation.
constexpr std::size_t kLineCapacity = 2400;
constexpr std::uint8_t kNoPool = 255;

std::string_view winner_name(std::uint8_t winner) {
  switch (winner) {
    case 0: return "team_a";
    case 1: return "team_b";
    default: return "neutral";
  }
}

std::string_view reason_name(std::uint8_t reason) {
  switch (reason) {
    case 0: return "hangar_capture";
    case 1: return "timeout";
    default: return "none";
  }
}

// Appends " key=value" (or "key=value" for the first key) without a
// temporary text per number.
class Line {
 public:
  explicit Line(std::string& out) : out_(out) {}

  template <typename T>
  Line& number(std::string_view key, T value) {
    begin(key);
    // 24 characters hold any 64-bit integer with its sign (at most 20), so to_chars cannot run out
    // of room and its error code is not looked at.
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, value);
    out_.append(digits, written.ptr);
    return *this;
  }
  Line& text(std::string_view key, std::string_view value) {
    begin(key);
    out_.append(value);
    return *this;
  }
  // " pool{name}=a/b/c/d"
  Line& pool(std::string_view name, std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d) {
    out_.append(" pool").append(name).push_back('=');
    const std::uint64_t values[] = {a, b, c, d};
    for (std::size_t i = 0; i < 4; ++i) {
      if (i > 0) out_.push_back('/');
      char digits[24];
      const auto written = std::to_chars(digits, digits + sizeof digits, values[i]);
      out_.append(digits, written.ptr);
    }
    return *this;
  }

 private:
  void begin(std::string_view key) {
    // The space goes in front of every key, so the first one is set apart from the bracketed tag
    // and no trailing space is left.
    out_.push_back(' ');
    out_.append(key).push_back('=');
  }
  // Borrowed, not owned. full_match_line also appends to the same string directly, so the keys
  // come out in call order whichever way they are written.
  std::string& out_;
};

// The authority's record when a line may be due: the authority records a
// full match, its runtime holds a match and the record is complete for the
// runtime's current epoch (it names the arena).
const sr::FullMatchPerformanceRecord* complete_record(GameApplication& app) {
  // Null means that no line is due in this frame. publish_full_match_performance treats it as
  // success, so a client without a full match passes through here at no cost.
  if (!app.authority) return nullptr;
  const auto* server = app.authority->server();
  if (server == nullptr || !server->full_match() || server->stopped()) return nullptr;
  const sr::RenderedServerRuntime& runtime = server->rendered_runtime();
  if (!runtime.full_match_performance || runtime.runtime == nullptr || runtime.runtime->match() == nullptr) {
    return nullptr;
  }
  const sr::FullMatchPerformanceRecord& record = *runtime.full_match_performance;
  // The epoch check keeps a record of one match from being reported under the next, which would
  // make next_line open a round for it.
  if (record.arena.empty() || record.match_epoch != runtime.runtime->match_epoch()) return nullptr;
  // Points into the runtime's own record, so use it within the call and do not keep it across
  // frames.
  return &record;
}

}  // namespace

std::string_view phase_name(LinePhase phase) {
  switch (phase) {
    case LinePhase::RoundStart: return "round-start";
    case LinePhase::Sample: return "sample";
    case LinePhase::RoundTerminal: return "round-terminal";
  }
  return "sample";
}

// Gives at most one phase per call, in the order round-start, terminal, sample. The state moves on
// with the answer, so call it once per frame and write what it returns.
std::optional<LinePhase> next_line(FullMatchPerformanceState& state, std::uint64_t epoch, std::uint64_t tick,
                                   bool terminal) {
  const std::uint64_t bucket = tick / kSampleTicks;
  // A new epoch wins over everything else. If the match is already terminal when it is first seen,
  // this call gives RoundStart and the next one RoundTerminal.
  if (state.current_epoch != epoch) {
    state.current_epoch = epoch;
    state.round = veva_varu::saturating_add(state.round, std::uint64_t{1});
    // Starting from the present bucket holds the first sample back until the next one. A round
    // first seen in bucket 3 samples at bucket 4, and a jump from 4 to 7 gives one sample, not
    // three.
    state.sample_bucket = bucket;
    state.terminal_logged = false;
    return LinePhase::RoundStart;
  }
  // Checked before the sample, so a frame that is both terminal and in a new bucket is reported as
  // terminal.
  if (terminal && !state.terminal_logged) {
    state.terminal_logged = true;
    return LinePhase::RoundTerminal;
  }
  // Nothing more is due after the terminal line until the epoch changes. A tick that falls back to
  // an earlier bucket gives no sample either.
  if (state.terminal_logged || bucket <= state.sample_bucket) return std::nullopt;
  state.sample_bucket = bucket;
  return LinePhase::Sample;
}

std::string full_match_line(LinePhase phase, const FullMatchPerformanceState& state,
                            const sr::FullMatchPerformanceRecord& r, const PresentedPools& pools,
                            const RelayAudioCounts& audio) {
  std::string out;
  out.reserve(kLineCapacity);
  out.append("[full-match-performance-v2]");
  Line line(out);
  // A record without a tick rate cannot be timed; it shows no duration
  // rather than stopping the client.
  const std::uint64_t seconds = r.tick_rate == 0 ? 0 : r.duration_ticks / r.tick_rate;
  // The seconds are cut off, not rounded: 3599 ticks at a rate of 60 print 59. matchPhase follows
  // the record and not the line's phase, so a round-start line can carry post_battle.
  line.text("phase", phase_name(phase))
      .number("round", state.round)
      .text("arena", r.arena)
      .number("matchEpoch", r.match_epoch)
      .text("matchPhase", r.terminal ? "post_battle" : "active")
      .number("tick", r.tick)
      .number("tickRate", r.tick_rate)
      .number("durationTicks", r.duration_ticks)
      .number("durationSeconds", seconds)
      .text("winner", winner_name(r.winner))
      .text("victoryReason", reason_name(r.victory_reason))
      .number("teamAScoreMilli", r.team_a_score_milli)
      .number("teamBScoreMilli", r.team_b_score_milli);

  // Writes straight into the string that the Line refers to, which puts these counters between the
  // scores and peakWeaponFx.
  sr::append_full_match_counters(out, r);

  line.number("peakWeaponFx", pools.record.peak_live_effects);
  // Indexed by pool number: the order must follow the pools' own order, and there must be a name
  // for each index below kTransientPools.
  constexpr std::string_view kEffectPools[] = {"LaunchFx", "ShieldFx", "MetalFx", "ExplosionFx"};
  for (std::size_t i = 0; i < world::kTransientPools; ++i) {
    const auto& p = pools.record.pools[i];
    // The four figures are live now, peak live, capacity and refused. Only the first is a count of
    // the moment; the others come from the admission record.
    line.pool(kEffectPools[i], pools.live[i], p.peak_live, p.capacity, p.refused);
  }

  const doppler_audio::VoiceCounters& d = audio.doppler;
  unsigned playing = 0;
  // Counts the voices started at this moment, while dopplerPeakVoices below comes from the running
  // counters.
  for (const auto& voice : audio.voices) playing += voice.started ? 1u : 0u;
  // The update rate is printed as a fixed 20, not measured. In the arrays below, index 0 is
  // plasma, 1 is rocket and 2 is ship.
  line.number("dopplerUpdateHz", 20)
      .number("dopplerUpdates", d.updates)
      .number("dopplerPlasmaVisits", d.visits[0])
      .number("dopplerRocketVisits", d.visits[1])
      .number("dopplerShipVisits", d.visits[2])
      .number("dopplerPlasmaEligible", d.eligible[0])
      .number("dopplerRocketEligible", d.eligible[1])
      .number("dopplerShipEligible", d.eligible[2])
      .number("dopplerPlasmaStarts", d.starts[0])
      .number("dopplerRocketStarts", d.starts[1])
      .number("dopplerShipStarts", d.starts[2])
      .number("dopplerActiveVoices", unsigned{static_cast<std::uint8_t>(playing)})
      .number("dopplerPeakVoices", unsigned{d.peak_voices})
      .number("dopplerMaxPlasmaCandidates", d.max_candidates[0])
      .number("dopplerMaxRocketCandidates", d.max_candidates[1])
      .number("dopplerMaxShipCandidates", d.max_candidates[2]);

  const game_audio::PowerGridAudioEvidence& a = audio.evidence;
  line.number("audioObservedFrames", a.observed_frames)
      .number("audioFrameSources", audio.frame_sources)
      .number("audioFrameHighWater", a.frame_sources_high_water)
      .number("audioFrameCapacity", a.frame_capacity)
      .number("audioVoiceSteals", a.voice_steals)
      .number("audioPendingEvictions", a.pending_evictions)
      .number("audioCueAttempts", a.cue_attempts)
      .number("audioCueAdmissions", a.cue_admissions)
      .number("audioOneShotHighWater", a.one_shot_high_water)
      .number("audioOneShotCapacity", a.one_shot_capacity)
      .number("audioSemanticHighWater", a.semantic_high_water)
      .number("audioSemanticCapacity", a.semantic_voice_capacity)
      .number("audioSemanticSuppressions", a.semantic_suppressions);
  return out;
}

// Opens the admission record for the relay's current epoch. It has to run before
// publish_full_match_performance has a line to write, since that call fails when the record holds
// no epoch. Repeated calls within one epoch return early and keep the counts.
void prepare_full_match_epoch(GameApplication& app) {
  if (!app.authority || !app.parts.relay || !app.parts.world) return;
  const auto* server = app.authority->server();
  if (server == nullptr || !server->full_match()) return;
  const std::uint64_t epoch = app.parts.relay->match_epoch();
  WorldPresentation& world = *app.parts.world;
  if (world.full_match_admission.epoch == epoch) return;
  // A new epoch counts from the effects live now, with no admissions yet.
  world.full_match_admission = {};
  world.full_match_admission.active = 1;
  world.full_match_admission.epoch = epoch;
  // Has to follow the reset, which would otherwise wipe what this observation records.
  world.observe_full_match_admission(kNoPool);
}

std::expected<void, std::uint32_t> publish_full_match_performance(GameApplication& app,
                                                                  qorv_host_api::ProductHost& host,
                                                                  FullMatchPerformanceState& state) {
  const sr::FullMatchPerformanceRecord* record = complete_record(app);
  // Having nothing to report is success. The failures below arise only once a line is due.
  if (record == nullptr) return {};
  // next_line has already moved the state on here, so a failure further down does not bring the
  // same phase back in the next frame.
  const auto phase = next_line(state, record->match_epoch, record->tick, record->terminal);
  if (!phase) return {};

  const relay::RelayAudio* audio = app.parts.relay ? app.parts.relay->relay_audio() : nullptr;
  // A due line without audio evidence is an error, because its audio counters would otherwise read
  // as a match without sound.
  if (audio == nullptr || !audio->game_audio().power_grid_evidence().enabled) return fail(kFullMatchFailed);
  if (!app.parts.world || !app.parts.world->full_match_admission.epoch) return fail(kFullMatchFailed);
  const WorldPresentation& world = *app.parts.world;

  const PresentedPools pools{world.full_match_admission, world::live_per_pool(world.transient_effects)};
  const RelayAudioCounts counts{audio->doppler_counters(), audio->doppler_voices(),
                               audio->game_audio().power_grid_evidence(), app.parts.relay->audio_sources().size()};
  const std::string line = full_match_line(*phase, state, *record, pools, counts);
  // A refused write fails the step too, so a missing line cannot pass for a quiet match.
  if (!write_line(host, qorv_host_api::kLogInfo, "full-match-performance", line)) return fail(kFullMatchFailed);
  return {};
}

}  // namespace qorv_game_product::full_match
