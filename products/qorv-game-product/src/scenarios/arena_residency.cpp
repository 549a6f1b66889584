// The arena residency scenario: its browsing and play steps over gathered
// samples, their JSON lines, and the gatherers over the application.
#include "qorv_game_product/scenarios/arena_residency.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include "../application_steps.h"
#include "qorv_game_product/arena_presentation/live_arena_presentation.h"
#include "qorv_game_product/game_application.h"
#include "qorv_game_product/model_residency/game_model_residency.h"
#include "qorv_host_api/host_log.h"
#include "qorv_protocol/lobby_state.h"
#include "qorv_residency/resource_spec.h"
#include "residency_evidence.h"
#include "scenario_text.h"
#include "veva_varu/int_math.h"

namespace qorv_game_product {

namespace residency_evidence {

// Gives the ArenaPresentation inside the application's presentation object, or null when the held
// object is not a LiveArenaPresentation. The dynamic_cast also turns an empty pointer into null,
// and observe treats null as a failed scenario.
arena_presentation::ArenaPresentation* picture(GameApplication& app) {
  auto* live = dynamic_cast<LiveArenaPresentation*>(app.parts.arena_presentation.get());
  return live != nullptr ? &live->picture() : nullptr;
}

// Null here means that the presentation holds no model_residency, or that its live() gives none.
// The presentation object itself must exist, since it is dereferenced before any test.
model_residency::GameModelResidency* residency(GameApplication& app) {
  const auto& held = app.parts.arena_presentation->model_residency;
  return held ? held->live() : nullptr;
}

// Reduces the picture's sector evidence to the counters that both gatherers read. An error from
// the picture keeps its own code, so the caller can tell it from the scenario's general failure.
std::expected<SectorCounters, std::uint32_t> sector_counters(arena_presentation::ArenaPresentation& picture) {
  const auto evidence = picture.sector_evidence();
  if (!evidence) return std::unexpected(evidence.error());
  // 255 is the one status whose numbers are used. With another status the counters are dropped and
  // kStagedError is returned in their place.
  if (evidence->status != 255) return std::unexpected(arena_presentation::kStagedError);
  SectorCounters out;
  out.admitted = evidence->admitted;
  out.active = evidence->active;
  out.issued = evidence->issued;
  out.resident = evidence->resident;
  out.failed = evidence->failed;
  out.cancelled = evidence->released;
  out.pending = evidence->pending;
  // These two byte counts are what browse holds against kResidencyCpuBytesLimit and
  // kResidencyGpuBytesLimit, so a change of source here changes what the limits measure.
  out.cpu_bytes = evidence->metrics.source_bytes_in_use;
  out.gpu_bytes = evidence->metrics.device_bytes_in_use;
  out.uploaded_bytes = evidence->metrics.promoted_bytes;
  out.failed_resources = evidence->metrics.failures;
  return out;
}

// False only for a log error of kind Host. Other log errors count as written, so they do not end
// the scenario.
bool write_line(qorv_host_api::ProductHost& host, std::string_view category, std::string_view line) {
  const auto written = qorv_host_api::log(host, qorv_host_api::kLogInfo, category, line);
  return written || written.error().kind != qorv_host_api::HostLogWriteError::Kind::Host;
}

}  // namespace residency_evidence

namespace {

constexpr std::string_view kArenaResidencyCategory = "arena-residency";
// Five stops make four moves, which is the number in the rotation's passed line. The two arenas
// must keep alternating, because browse picks the direction from whether the finished step is even
// or odd.
constexpr std::array<std::string_view, 5> kRotationArenas = {"rift-crucible", "iron-meridian", "rift-crucible",
                                                             "iron-meridian", "rift-crucible"};
// The order in which stepping backwards must reach the arenas: browse compares each requested
// target with the next entry here. The last entry is also named in the passed line that play
// writes.
constexpr std::array<std::string_view, 6> kPlayArenas = {"rift-crucible",    "aurora-bastion", "obsidian-reach",
                                                         "cinder-trenches", "helix-foundry",  "shattered-crown"};

// ---- a small JSON writer: objects gather their members and write them in
// ascending byte order of their keys ----

void append_residency_json_string(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    // Plain char may be signed, and then bytes from 0x80 up would be negative and fall under the
    // 0x20 test. The cast keeps UTF-8 bytes out of the escape branch.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else {
      out += c;
    }
  }
  out += '"';
}

// Collects members as pairs of key and finished JSON text. Keys are escaped on output but values
// are copied as they are, and duplicate keys are not merged, so callers must add each key once.
class ResidencyJsonObject {
 public:
  // The value must already be valid JSON, such as a number, an array or a nested object. Plain
  // text has to pass through residency_json_text first, or it would land in the line without
  // quotes.
  void add(std::string_view key, std::string value) { members_.emplace_back(std::string(key), std::move(value)); }
  void add(std::string_view key, std::uint64_t value) { add(key, std::to_string(value)); }
  void add(std::string_view key, bool value) { add(key, std::string(value ? "true" : "false")); }
  // Without this deletion a string literal would choose the bool overload, since pointer to bool
  // is a built-in conversion and ranks before the one to std::string. The member would then read
  // true instead of its text.
  void add(std::string_view key, const char* value) = delete;

  // Callable only on an rvalue, hence the std::move at each call. It sorts the members in place,
  // so the object counts as used up afterwards.
  std::string text() && {
    // Makes the output independent of the order of the add calls, so equal samples give equal
    // lines.
    std::sort(members_.begin(), members_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string out = "{";
    for (const auto& [key, value] : members_) {
      // A size above 1 means that a member already follows the opening brace, so the comma comes
      // before the second and later members only.
      if (out.size() > 1) out += ',';
      append_residency_json_string(out, key);
      out += ':';
      out += value;
    }
    out += '}';
    return out;
  }

 private:
  std::vector<std::pair<std::string, std::string>> members_;
};

std::string residency_json_text(std::string_view text) {
  std::string out;
  append_residency_json_string(out, text);
  return out;
}

// The scenario's doings in the running application.
class ApplicationResidencyEffects final : public ArenaResidencyEffects {
 public:
  ApplicationResidencyEffects(GameApplication& app, qorv_host_api::ProductHost& host) : app_(app), host_(host) {}

  bool write(std::string_view line) override {
    return residency_evidence::write_line(host_, kArenaResidencyCategory, line);
  }
  // Passes the step to the frontend and reads back the target it then holds. An empty result means
  // that no transition has a target, and browse treats that as failure.
  std::optional<std::string> request_arena(std::int8_t direction) override {
    app_.request_frontend_arena(direction);
    return app_.parts.frontend->state.arena_transition.target;
  }
  // Starts the war through the same action path as the frontend, with the team size the frontend
  // currently holds. Success needs both an accepted action and a screen that has reached the live
  // match.
  std::expected<void, std::uint32_t> start_local_war() override {
    GameFrontend::State& front = app_.parts.frontend->state;
    FrontendAction war;
    war.tag = action::kStartLocalWar;
    war.team_size = front.team_size;
    if (auto started = app_.apply_frontend_action(host_, std::move(war)); !started) return started;
    // A war the client could not start leaves the title with its reason in
    // the status copy.
    if (front.screen != screen::kLiveMatch) return fail(kResidencyScenarioFailed);
    // Remembered only after the match is live, so a failed start leaves remembered_scenario
    // untouched by this method.
    game_launch::FrontendScenario deployment;
    deployment.value = game_launch::scenario::kLocalDeployment;
    app_.remembered_scenario = deployment;
    return {};
  }

 private:
  GameApplication& app_;
  qorv_host_api::ProductHost& host_;
};

// The sector content of `arena` the residency holds leases on once it is
// shown: its baked terrain, by resource name. (Its modules' models are
// drawn by the host from the sector groups' prefetch, without a lease.)
std::set<std::string, std::less<>> arena_closure(const GameArenaCandidate& arena) {
  // The arena must have its sector_residency set; observe checks that before gathering. Terrain
  // sources that share a name collapse into one entry.
  std::set<std::string, std::less<>> closure;
  for (const auto& terrain : arena.sector_residency->terrain_sources) closure.emplace(terrain.locator.as_str());
  return closure;
}

// The sector content (baked terrain, and the models any sector group of the
// client's manifest stands for) on which the residency holds a lease, by
// resource name.
std::set<std::string, std::less<>> held_sector_content(const model_residency::GameModelResidency& residency) {
  std::set<std::string, std::less<>> held;
  const auto manifest = residency.current_manifest();
  // Without a manifest nothing can be classified, so the result is empty. It then differs from the
  // closure of an arena that has terrain, and the sample does not qualify.
  if (!manifest) return held;
  std::set<qorv_residency::ResourceId> grouped;
  for (const auto& [id, entry] : manifest->data().resources) {
    // Collects the ids that any dependency group lists, whichever arena the group belongs to. A
    // leased model left over from another arena's group therefore still shows up as held.
    if (entry->kind == qorv_residency::resource_kind::kDependencyGroup) {
      grouped.insert(entry->dependencies.begin(), entry->dependencies.end());
    }
  }
  for (const auto& [locator, model] : residency.models()) {
    // A model may be known to the residency without a lease, and such a model does not count as
    // held.
    if (!model.lease) continue;
    const auto id = qorv_residency::ResourceId::try_new(model.resource_id);
    const qorv_residency::ResourceSpec* entry = id ? manifest->resource(*id) : nullptr;
    // Reached both for an id that could not be formed and for one the manifest does not list. Past
    // this point id is known to be set, which the dereference below relies on.
    if (entry == nullptr) continue;
    if (entry->kind == qorv_residency::resource_kind::kBakedTerrain || grouped.contains(*id)) held.insert(locator);
  }
  return held;
}

// Puts two independent sources side by side: what the sector manifest declares, and what the
// prepared arena expects. Nothing is judged here; qualifies compares the pairs later.
TransitionSample gather_transition(GameApplication& app, const GameArenaCandidate& arena,
                                   const arena_presentation::ArenaPresentation& picture,
                                   const model_residency::GameModelResidency& residency,
                                   const SectorCounters& counters) {
  const auto& sectors = *arena.sector_residency;
  TransitionSample sample;
  sample.generation = picture.store().frame().generation;
  // A set, so that a terrain listed twice counts once. Sources that the manifest does not know as
  // baked terrain are left out, which lowers declared_terrain below the expected number.
  std::set<qorv_residency::ResourceId> terrain;
  for (const auto& source : sectors.terrain_sources) {
    const auto* entry = sectors.manifest ? sectors.manifest->resource(source.id) : nullptr;
    if (entry != nullptr && entry->kind == qorv_residency::resource_kind::kBakedTerrain) terrain.insert(source.id);
  }
  sample.declared_terrain = terrain.size();
  // The temporary set removes repeated ids before counting: for ids A, A and B, all dependency
  // groups, declared_groups becomes 2.
  for (const auto id : std::set(sectors.group_resource_ids.begin(), sectors.group_resource_ids.end())) {
    const auto* entry = sectors.manifest ? sectors.manifest->resource(id) : nullptr;
    if (entry != nullptr && entry->kind == qorv_residency::resource_kind::kDependencyGroup) ++sample.declared_groups;
  }
  sample.expected_terrain = arena.prepared.data.terrain_products.size();
  sample.expected_groups = arena.model_set ? arena.model_set->groups.size() : 0;
  // Equality works in both directions: a missing terrain lease and a surplus lease on sector
  // content both make it false.
  sample.exact_closure = held_sector_content(residency) == arena_closure(arena);
  sample.admitted = counters.admitted;
  sample.pending = counters.pending;
  sample.opacity = arena_reveal_opacity(app.parts.frontend->state.arena_transition.progress);
  sample.cpu_bytes = counters.cpu_bytes;
  sample.gpu_bytes = counters.gpu_bytes;
  // Terrain without a lease is skipped, leaving the map smaller than declared_terrain. The three
  // numbers identify the lease in the log, so a changed lease can be seen from one sample to the
  // next.
  for (const auto& source : sectors.terrain_sources) {
    const auto model = residency.models().find(source.locator.as_str());
    if (model == residency.models().end() || !model->second.lease) continue;
    const qorv_residency::LeaseHandle& lease = *model->second.lease;
    sample.leases[std::string(source.locator.as_str())] = {lease.scope, lease.generation, lease.slot};
  }
  return sample;
}

ArenaPlaySample gather_play(GameApplication& app, const arena_presentation::ArenaPresentation& picture,
                            const SectorCounters& counters) {
  ArenaPlaySample sample;
  const qorv_protocol::LobbyState* lobby = app.parts.relay->lobby_state();
  sample.playing = lobby != nullptr && lobby->phase() == qorv_protocol::LobbyPhase::Playing;
  const auto& frame = picture.store().frame();
  sample.camera = frame.camera.has_value();
  // Without an arena or its sector content, expected keeps its initial value; play refuses to
  // settle on an expected count of 0.
  if (const GameArenaCandidate* arena = app.arena.owner.current.get(); arena && arena->sector_residency) {
    std::set<qorv_presentation::PresentationId> terrain;
    for (const auto& source : arena->sector_residency->terrain_sources) terrain.insert(source.mesh.id);
    sample.expected = terrain.size();
    for (const auto& mesh : frame.meshes) {
      // Counts meshes while expected counts distinct ids, so play's equality test needs one
      // visible, resident mesh for each terrain id.
      if (mesh.visible != 0 && mesh.resources.is_resident() && terrain.contains(mesh.id)) ++sample.visible;
    }
  }
  sample.pending = counters.pending;
  sample.cpu_bytes = counters.cpu_bytes;
  sample.gpu_bytes = counters.gpu_bytes;
  return sample;
}

}  // namespace

// ---- text ----

std::string json_float(float value) {
  // JSON has no notation for infinity or NaN.
  if (!std::isfinite(value)) return "null";
  // to_chars writes the shortest text that reads back as the same float and ignores the locale:
  // 0.5 gives 0.5 and 1.0 gives 1. It adds no terminator, so the end comes from written.ptr.
  std::array<char, 32> text{};
  const auto written = std::to_chars(text.data(), text.data() + text.size(), value);
  return std::string(text.data(), written.ptr);
}

float arena_reveal_opacity(float progress) {
  // Must come before the clamp, which would hand NaN through unchanged.
  if (std::isnan(progress)) return 0.0f;
  const float t = std::clamp(progress, 0.0f, 1.0f);
  // Smooth easing with a flat start and end: progress 0.25 gives 0.15625 and 0.5 gives 0.5. Near
  // the end, 0.98 gives about 0.9988, still under the 0.999 that qualifies asks for, while 0.99
  // gives about 0.9997.
  return t * t * (3.0f - 2.0f * t);
}

std::string transition_json(std::string_view arena, const TransitionSample& sample, std::uint32_t settled,
                            std::uint64_t step) {
  ResidencyJsonObject leases;
  // Each lease is an array in the order scope, generation, slot, as gather_transition stored it.
  for (const auto& [name, lease] : sample.leases) {
    leases.add(name, "[" + std::to_string(lease[0]) + "," + std::to_string(lease[1]) + "," +
                         std::to_string(lease[2]) + "]");
  }
  ResidencyJsonObject fields;
  fields.add("generation", sample.generation);
  fields.add("declared_terrain", sample.declared_terrain);
  fields.add("declared_groups", sample.declared_groups);
  fields.add("expected_terrain", sample.expected_terrain);
  fields.add("expected_groups", sample.expected_groups);
  fields.add("exact_closure", sample.exact_closure);
  fields.add("admitted", sample.admitted);
  fields.add("pending", sample.pending);
  fields.add("opacity", json_float(sample.opacity));
  fields.add("cpu_bytes", sample.cpu_bytes);
  fields.add("gpu_bytes", sample.gpu_bytes);
  fields.add("leases", std::move(leases).text());
  ResidencyJsonObject out;
  out.add("arena", residency_json_text(arena));
  out.add("sample", std::move(fields).text());
  // The widening is needed: a 32-bit unsigned value converts equally well to the 64-bit and the
  // bool overload, and the call would be ambiguous.
  out.add("settled", std::uint64_t{settled});
  out.add("step", step);
  return std::move(out).text();
}

// The camera flag is not written, although play needs it to settle. A sample can therefore look
// complete here and still have settled at 0.
std::string arena_play_json(const ArenaPlaySample& sample, std::uint32_t settled) {
  ResidencyJsonObject out;
  out.add("cpuBytes", sample.cpu_bytes);
  out.add("expected", sample.expected);
  out.add("gpuBytes", sample.gpu_bytes);
  out.add("pending", sample.pending);
  out.add("playing", sample.playing);
  out.add("settled", std::uint64_t{settled});
  out.add("visible", sample.visible);
  return std::move(out).text();
}

// ---- the scenario ----

ArenaResidencyAcceptance ArenaResidencyAcceptance::from(const ArenaResidencySwitch& loaded) {
  // Resumes from a loaded switch: step, settled count, frame count and last generation carry on
  // where they stood. Kind 1 selects play and other kinds fall back to rotation.
  ArenaResidencyAcceptance acceptance;
  acceptance.mode = loaded.kind == 1 ? Mode::Play : Mode::Rotation;
  acceptance.step = loaded.step;
  acceptance.last_generation = loaded.generation;
  acceptance.settled = loaded.settled;
  acceptance.frames = loaded.frames;
  return acceptance;
}

std::span<const std::string_view> ArenaResidencyAcceptance::sequence() const {
  if (mode == Mode::Play) return kPlayArenas;
  return kRotationArenas;
}

// Tells whether this frame shows the arena of the current step fully settled. With 12 declared
// terrains it needs 12 expected, 12 leases, matching group counts, nothing pending and a finished
// reveal.
bool ArenaResidencyAcceptance::qualifies(std::string_view arena, const TransitionSample& sample) const {
  const auto arenas = sequence();
  // The range test must stay in front of the lookup, because step equals the size of the sequence
  // once browsing has ended.
  return step < arenas.size() && arena == arenas[step] && sample.admitted && sample.pending == 0 &&
         sample.exact_closure && sample.opacity >= 0.999f && sample.declared_terrain == sample.expected_terrain &&
         sample.declared_terrain != 0 && sample.declared_groups == sample.expected_groups &&
         sample.leases.size() == sample.declared_terrain;
}

std::expected<void, std::uint32_t> ArenaResidencyAcceptance::browse(
    std::string_view arena, const std::expected<TransitionSample, std::uint32_t>& gathered,
    ArenaResidencyEffects& effects) {
  if (!gathered) return fail(gathered.error());
  const TransitionSample& sample = *gathered;
  // The generation has to rise with each call, so the same published frame cannot be counted
  // twice. The frame budget spans all arenas together, since frames is not reset between steps.
  if (sample.generation <= last_generation || sample.cpu_bytes > kResidencyCpuBytesLimit ||
      sample.gpu_bytes > kResidencyGpuBytesLimit || frames >= kBrowsingFrames) {
    return fail(kResidencyScenarioFailed);
  }
  last_generation = sample.generation;
  ++frames;

  // Once an arena has been captured it must stay settled until it is left.
  if (qualifies(arena, sample)) {
    // Before the capture a frame that does not qualify merely restarts the count at 0. From
    // kCaptureFrames on, the same frame fails the scenario.
    ++settled;
  } else if (settled < kCaptureFrames) {
    settled = 0;
  } else {
    return fail(kResidencyScenarioFailed);
  }

  // Built after the count was updated, so the line carries the settled value that includes this
  // frame.
  const std::string json = transition_json(arena, sample, settled, step);
  if (!effects.write("[arena-residency] sample " + json)) return fail(kResidencyScenarioFailed);
  // The count rises by one per frame, so equality picks a single frame of the settled run for the
  // capture line.
  if (settled == kCaptureFrames && !effects.write("[arena-residency] capture " + json)) {
    return fail(kResidencyScenarioFailed);
  }
  if (settled < kSettledFrames) return {};

  // The finished step is kept because the direction below depends on it, not on the step that
  // follows.
  const std::uint64_t completed = step;
  ++step;
  settled = 0;
  if (!browsing()) {
    if (mode == Mode::Rotation) {
      passed = true;
      if (!effects.write("[arena-residency] passed transitions=4")) return fail(kResidencyScenarioFailed);
      return {};
    }
    // Play goes on from browsing to a real match. settled is 0 again at this point, while frames
    // keeps its value and counts on in play.
    if (auto started = effects.start_local_war(); !started) return started;
    if (!effects.write("[arena-play] started after browsing")) return fail(kResidencyScenarioFailed);
    return {};
  }
  // Play goes backwards through the catalogue; rotation forwards from an
  // even step and back from an odd one.
  const std::int8_t direction = mode == Mode::Play || completed % 2 == 1 ? -1 : 1;
  // In rotation, finishing step 0 asks for +1 and finishing step 1 asks for -1, so the two arenas
  // alternate. The target is compared at once, which catches a catalogue order that differs from
  // the sequence.
  const auto requested = effects.request_arena(direction);
  if (!requested || *requested != sequence()[step]) return fail(kResidencyScenarioFailed);
  return {};
}

std::expected<void, std::uint32_t> ArenaResidencyAcceptance::play(const ArenaPlaySample& sample,
                                                                  ArenaResidencyEffects& effects) {
  // Continues the count from browsing, so kTotalFrames covers both phases. Saturation keeps a long
  // run after the verdict from wrapping to 0.
  frames = veva_varu::saturating_add<std::uint32_t>(frames, 1);
  // The limit bounds the wait for the verdict; a passed run only samples.
  if (frames >= kTotalFrames && !passed) return fail(kResidencyScenarioFailed);
  // An expected count of 0 must not settle, or a frame without an arena would match its 0 visible
  // meshes and pass.
  const bool settling = sample.playing && sample.camera && sample.visible == sample.expected &&
                        sample.pending == 0 && sample.expected != 0;
  // Settled frames must be consecutive; one frame that misses a condition starts the count again.
  settled = settling ? veva_varu::saturating_add<std::uint32_t>(settled, 1) : 0;
  const bool verdict = settled == kPlaySettledFrames;
  // Samples are written once per kPlaySamplePeriod frames, but the frame of the verdict is written
  // as well, so the passed line follows the sample that led to it.
  if (frames % kPlaySamplePeriod != 0 && !verdict) return {};
  if (!effects.write("[arena-play] sample " + arena_play_json(sample, settled))) return fail(kResidencyScenarioFailed);
  if (verdict) {
    passed = true;
    if (!effects.write("[arena-play] passed arena=shattered-crown")) return fail(kResidencyScenarioFailed);
  }
  return {};
}

std::expected<void, std::uint32_t> ArenaResidencyAcceptance::observe(GameApplication& app,
                                                                     qorv_host_api::ProductHost& host) {
  // A finished rotation has nothing left to watch, so later frames succeed without touching the
  // application.
  if (!browsing() && mode == Mode::Rotation) return {};
  ApplicationResidencyEffects effects(app, host);
  arena_presentation::ArenaPresentation* picture = residency_evidence::picture(app);
  model_residency::GameModelResidency* residency = residency_evidence::residency(app);
  if (picture == nullptr || residency == nullptr) return fail(kResidencyScenarioFailed);
  // After browsing, only play is left. It needs the picture's counters but neither the model set
  // nor the closure, so it branches off before the stricter arena checks.
  if (!browsing()) {
    const auto counters = residency_evidence::sector_counters(*picture);
    if (!counters) return fail(counters.error());
    return play(gather_play(app, *picture, *counters), effects);
  }
  const GameArenaCandidate* arena = app.arena.owner.current.get();
  // Browsing needs the arena complete: gather_transition dereferences sector_residency without a
  // test, and a model_status that is set also ends the scenario here.
  if (arena == nullptr || !arena->model_set || !arena->sector_residency || arena->sector_residency->model_status) {
    return fail(kResidencyScenarioFailed);
  }
  const auto counters = residency_evidence::sector_counters(*picture);
  // The counters' error goes through browse, which returns the code unchanged before it counts the
  // frame.
  if (!counters) return browse(arena->prepared.arena_id, std::unexpected(counters.error()), effects);
  return browse(arena->prepared.arena_id, gather_transition(app, *arena, *picture, *residency, *counters), effects);
}

}  // namespace qorv_game_product
