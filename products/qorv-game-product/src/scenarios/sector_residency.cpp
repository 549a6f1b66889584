// The sector window scenario: its phases over gathered samples, and the
// gatherer over the application.
#include <algorithm>

#include "../application_steps.h"
#include "qorv_game_product/arena_presentation/arena_presentation.h"
#include "qorv_game_product/game_application.h"
#include "qorv_game_product/scenarios/arena_residency.h"
#include "residency_evidence.h"
#include "scenario_text.h"
#include "veva_varu/numeric.h"

namespace qorv_game_product {

namespace {

constexpr std::string_view kSectorWindowCategory = "sector-window";
// Frames over which a timed phase moves the camera.
constexpr std::uint32_t kSectorWindowTravelFrames = 180;

// The asked camera goes through picture_camera first and is then compared field by field with no
// tolerance. The smallest difference in any field, or a NaN in one, counts as another camera, and
// step() fails the run on it.
bool same_window_camera(const qorv_presentation::Camera& published, const Camera& asked) {
  const qorv_presentation::Camera expected = picture_camera(asked);
  return published.up == expected.up && published.eye == expected.eye && published.target == expected.target &&
         published.vertical_fov_degrees == expected.vertical_fov_degrees && published.near == expected.near &&
         published.far == expected.far && published.projection_offset == expected.projection_offset;
}

// Sectors of `arena` holding a module the presentation shows.
std::uint64_t selected_sectors(const GameArenaCandidate& arena, std::span<const std::uint8_t> module_visible) {
  // Without a model set the count is zero, which ready() reads as part of a clear view.
  if (!arena.model_set) return 0;
  const auto& spatial = arena.prepared.data.spatial;
  const auto& sectors = arena.model_set->sectors;
  std::uint64_t selected = 0;
  // Sectors and spatial chunks are paired by index, so the loop ends at the shorter of the two
  // lists.
  for (std::size_t i = 0; i < sectors.size() && i < spatial.chunks.size(); ++i) {
    // A sector without a group is not counted, even where the presentation shows its modules.
    if (!sectors[i].group) continue;
    const auto& chunk = spatial.chunks[i];
    // The sum is taken in 64 bits so that a large first index plus the count cannot wrap to a
    // small end and cut the range short.
    const std::uint64_t end = std::uint64_t{chunk.first_module_index} + chunk.module_index_count;
    for (std::uint64_t m = chunk.first_module_index; m < end && m < spatial.chunk_module_indices.size(); ++m) {
      const std::uint32_t module = spatial.chunk_module_indices[m];
      // A module index past the end of the visibility list counts as hidden.
      if (module < module_visible.size() && module_visible[module] != 0) {
        // One visible module is enough. Leaving the inner loop here counts each sector at most
        // once, however many of its modules are shown.
        ++selected;
        break;
      }
    }
  }
  return selected;
}

// Visible module meshes of the published frame (the host draws them from
// their models, which the sector groups bring into the residency).
std::uint64_t published_modules(const qorv_presentation::PresentationFrame& frame, std::size_t modules) {
  std::uint64_t published = 0;
  for (const auto& mesh : frame.meshes) {
    // The lower bound is tested first so that the subtraction never goes below zero. With three
    // modules, the ids from the base to the base plus 2 pass, and other meshes of the frame are
    // ignored.
    if (mesh.id < arena_presentation::kModuleIdBase || mesh.id - arena_presentation::kModuleIdBase >= modules) continue;
    if (mesh.visible != 0) ++published;
  }
  return published;
}

}  // namespace

std::string_view sector_window_phase_name(SectorWindowPhase phase) {
  switch (phase) {
    case SectorWindowPhase::Far: return "far";
    case SectorWindowPhase::Prefetch: return "prefetch";
    case SectorWindowPhase::Approach: return "approach";
    case SectorWindowPhase::Visible: return "visible";
    case SectorWindowPhase::Retreat: return "retreat";
    case SectorWindowPhase::Retreated: return "retreated";
    case SectorWindowPhase::Done: return "done";
  }
  return "done";
}

// The clock is capped at the travel length, so t runs from 0 to 1 and a later clock holds the end
// point. At clock 90, t is 0.5: Approach gives 42 - 4 = 38 and Retreat gives 34 + 8 = 42. The end
// points equal the fixed distances of the neighbouring phases, so the camera does not jump when a
// phase changes; changing one number means changing its neighbour too.
float SectorResidencyAcceptance::distance(std::uint32_t clock, SectorWindowPhase phase) {
  const float t = veva_varu::numeric::u32_to_f32(std::min(clock, kSectorWindowTravelFrames)) /
                  veva_varu::numeric::u32_to_f32(kSectorWindowTravelFrames);
  switch (phase) {
    case SectorWindowPhase::Prefetch: return 42.0f;
    case SectorWindowPhase::Approach: return 42.0f - 8.0f * t;
    case SectorWindowPhase::Visible: return 34.0f;
    case SectorWindowPhase::Retreat: return 34.0f + 16.0f * t;
    default: return 50.0f;
  }
}

// Tells whether one sample meets the condition of the current phase. Missing admission, a failure
// or pending work rules out every phase. Approach and Retreat fall to the default, as step()
// advances them by frame count without asking here.
bool SectorResidencyAcceptance::ready(const SectorCounters& counters, std::uint64_t selected,
                                      std::uint64_t published) const {
  if (!counters.admitted || counters.failed != 0 || counters.pending != 0) return false;
  // Clear needs all three at zero: sectors selected, modules published and requests active.
  const bool clear = selected == 0 && published == 0 && counters.active == 0;
  switch (phase()) {
    case SectorWindowPhase::Far:
    case SectorWindowPhase::Retreated:
      return clear;
    case SectorWindowPhase::Prefetch:
      // The sector's models came in while it was still out of sight.
      return clear && far_baseline && counters.resident > far_baseline->resident &&
             counters.uploaded_bytes > far_baseline->uploaded_bytes;
    // Active requests are not looked at here; a selected sector and a published module are enough.
    case SectorWindowPhase::Visible:
      return selected != 0 && published != 0;
    default:
      return false;
  }
}

// Takes one gathered sample: checks it, writes its line, then either advances a timed phase or
// counts ready samples. After Done it returns success without looking at the sample, so a late
// gathering error no longer matters.
std::expected<void, std::uint32_t> SectorResidencyAcceptance::step(
    const std::expected<SectorWindowSample, std::uint32_t>& gathered, const ResidencyLineWriter& write) {
  if (phase() == SectorWindowPhase::Done) return {};
  if (!gathered) return fail(gathered.error());
  const SectorWindowSample& sample = *gathered;
  const SectorCounters& c = sample.counters;
  // The generation must grow with each sample, so feeding the same published frame twice fails the
  // run. Byte counts and active requests may equal their limits, but not pass them. enter() leaves
  // frames alone, so kFrameLimit bounds the whole run and not a single phase.
  if (sample.generation <= last_generation || !sample.camera_matches || frames >= kFrameLimit ||
      c.gpu_bytes > kResidencyGpuBytesLimit || c.cpu_bytes > kResidencyCpuBytesLimit || c.failed != 0 ||
      c.failed_resources != 0 || c.active > kMaxActiveRequests || sample.pinned) {
    return fail(kResidencyScenarioFailed);
  }
  last_generation = sample.generation;
  ++frames;

  const SectorWindowPhase now = phase();
  const std::string_view name = sector_window_phase_name(now);
  const std::string line = scenario_text::line(
      "[sector-window] sample phase=", name, " generation=", sample.generation,
      " distance=", distance(window.frame_counter, now), " selected=", sample.selected, " published=", sample.published,
      " admitted=", c.admitted, " active=", c.active, " issued=", c.issued, " resident=", c.resident,
      " failed=", c.failed, " cancelled=", c.cancelled, " pending=", c.pending, " cpuBytes=", c.cpu_bytes,
      " gpuBytes=", c.gpu_bytes, " uploadedBytes=", c.uploaded_bytes);
  // The line is written before any phase change, so its phase name and distance belong to the
  // sample it reports.
  if (!write(line)) return fail(kResidencyScenarioFailed);

  // Both per-phase counters restart with the phase. The total frame count, the last generation and
  // the Far baseline carry over.
  const auto enter = [this](SectorWindowPhase next) {
    window.phase = static_cast<std::uint8_t>(next);
    window.frame_counter = 0;
    ready_frames = 0;
  };
  if (now == SectorWindowPhase::Approach || now == SectorWindowPhase::Retreat) {
    ++window.frame_counter;
    if (window.frame_counter >= kTimedPhaseFrames) {
      enter(now == SectorWindowPhase::Approach ? SectorWindowPhase::Visible : SectorWindowPhase::Retreated);
    }
    return {};
  }

  const bool is_ready = ready(c, sample.selected, sample.published);
  // Before the capture a sample that is not ready only restarts the count, so the capture needs
  // kCaptureFrames ready samples in a row.
  if (ready_frames < kCaptureFrames) {
    if (!is_ready) {
      ready_frames = 0;
      return {};
    }
    ++ready_frames;
    if (ready_frames == kCaptureFrames) {
      const std::string capture = scenario_text::line("[sector-window] capture phase=", name, " generation=",
                                                      sample.generation, " validatedFrames=", ready_frames);
      if (!write(capture)) return fail(kResidencyScenarioFailed);
    }
    return {};
  }
  // Once captured, the phase must hold until it acts.
  if (!is_ready) return fail(kResidencyScenarioFailed);
  // The capturing sample has already returned above, so at least one more ready sample is needed
  // before the phase can act.
  ++ready_frames;
  if (ready_frames < kPhaseFrames) return {};
  switch (now) {
    case SectorWindowPhase::Far:
      // The baseline comes from the last Far sample, after that phase has held. Prefetch then
      // compares resident and uploaded counts with it, so it must be set before Prefetch is
      // entered.
      far_baseline = c;
      enter(SectorWindowPhase::Prefetch);
      break;
    case SectorWindowPhase::Prefetch:
      enter(SectorWindowPhase::Approach);
      break;
    case SectorWindowPhase::Visible:
      enter(SectorWindowPhase::Retreat);
      break;
    default:
      // Only Retreated gets here: Done and the timed phases have returned earlier.
      enter(SectorWindowPhase::Done);
      if (!write("[sector-window] passed offscreenUpload=true publishedModules=true retreatCleared=true")) {
        return fail(kResidencyScenarioFailed);
      }
      break;
  }
  return {};
}

std::expected<void, std::uint32_t> SectorResidencyAcceptance::report(GameApplication& app,
                                                                     qorv_host_api::ProductHost& host) {
  if (phase() == SectorWindowPhase::Done) return {};
  // The window opens with the first published frame of an arena.
  const GameArenaCandidate* arena = app.arena.owner.current.get();
  // Until the presentation has activated the current arena there is nothing to sample, and waiting
  // counts as success without using up a frame.
  if (arena == nullptr || app.parts.arena_presentation->activated != arena) return {};
  arena_presentation::ArenaPresentation* picture = residency_evidence::picture(app);
  if (picture == nullptr) return fail(kResidencyScenarioFailed);
  const ResidencyLineWriter write = [&host](std::string_view line) {
    return residency_evidence::write_line(host, kSectorWindowCategory, line);
  };
  const auto counters = residency_evidence::sector_counters(*picture);
  // The error is handed to step() so that gathering failures and bad samples end the run through
  // the same fail() path.
  if (!counters) return step(std::unexpected(counters.error()), write);
  const auto& frame = picture->store().frame();
  SectorWindowSample sample;
  sample.generation = frame.generation;
  // A missing camera on either side counts as a mismatch, which step() turns into a failure.
  sample.camera_matches = frame.camera && window.camera && same_window_camera(*frame.camera, *window.camera);
  sample.pinned = app.parts.arena_presentation->configuration.focus_pin != 0;
  sample.selected = selected_sectors(*arena, picture->module_visible());
  sample.published = published_modules(frame, arena->prepared.data.modules.size());
  sample.counters = *counters;
  return step(sample, write);
}

}  // namespace qorv_game_product
