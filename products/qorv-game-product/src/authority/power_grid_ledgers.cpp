// The soak's ledgers from the client's audio and presentation records.
#include "qorv_game_product/authority/power_grid_ledgers.h"

#include "qorv_game_product/arena_presentation/presentation_observation.h"
#include "qorv_game_product/game_audio/game_audio.h"

namespace qorv_game_product {

// No evidence and disabled evidence both give no ledger, so a ledger full of zeros means that
// recording was on and nothing was counted.
std::optional<qorv_server::power_grid_ai_acceptance::PowerGridAiAudioLedger> power_grid_audio_ledger(
    const game_audio::PowerGridAudioEvidence* evidence) {
  if (evidence == nullptr || !evidence->enabled) return std::nullopt;
  const game_audio::PowerGridAudioEvidence& e = *evidence;
  qorv_server::power_grid_ai_acceptance::PowerGridAiAudioLedger a;
  // The values are copied one by one, without sums or checks. A counter added to the evidence has
  // to be added here as well, or the ledger keeps its default for it.
  a.observed_frames = e.observed_frames;
  a.cue_attempts = e.cue_attempts;
  a.cue_admissions = e.cue_admissions;
  a.pending_evictions = e.pending_evictions;
  a.voice_steals = e.voice_steals;
  a.plasma_cue_attempts = e.plasma_cue_attempts;
  a.plasma_cue_admissions = e.plasma_cue_admissions;
  a.explosion_cue_attempts = e.explosion_cue_attempts;
  a.explosion_cue_admissions = e.explosion_cue_admissions;
  a.sonic_cue_attempts = e.sonic_cue_attempts;
  a.sonic_cue_admissions = e.sonic_cue_admissions;
  a.semantic_attempts = e.semantic_attempts;
  a.semantic_admissions = e.semantic_admissions;
  a.semantic_suppressions = e.semantic_suppressions;
  a.frame_capacity = e.frame_capacity;
  a.frame_sources_high_water = e.frame_sources_high_water;
  // The pending capacity travels without a high-water mark; the evictions above are the pending
  // figure that goes with it.
  a.pending_capacity = e.pending_capacity;
  a.one_shot_capacity = e.one_shot_capacity;
  a.semantic_voice_capacity = e.semantic_voice_capacity;
  a.one_shot_high_water = e.one_shot_high_water;
  a.semantic_high_water = e.semantic_high_water;
  return a;
}

// Only a missing observation gives no ledger. One that has seen 0 frames still gives one, unlike
// the audio ledger, which also depends on an enabled flag.
std::optional<qorv_server::power_grid_ai_acceptance::PowerGridAiPresentationLedger> power_grid_presentation_ledger(
    const arena_presentation::PresentationObservation* observation) {
  if (observation == nullptr) return std::nullopt;
  const arena_presentation::PresentationObservation& o = *observation;
  qorv_server::power_grid_ai_acceptance::PowerGridAiPresentationLedger p;
  p.observed_frames = o.frames;
  p.mesh_capacity = o.mesh_capacity;
  // The observation's peaks become the ledger's high-water marks, each beside the capacity it is
  // to be read against.
  p.mesh_high_water = o.mesh_peak;
  p.ui_paint_capacity = o.paint_capacity;
  p.ui_paint_high_water = o.paint_peak;
  p.deployable_mesh_capacity = o.deployable_mesh_capacity;
  p.deployable_mesh_high_water = o.deployable_mesh_peak;
  // The visible meshes have a peak but no capacity of their own in this ledger.
  p.visible_deployable_mesh_high_water = o.visible_deployable_mesh_peak;
  p.deployable_capacity = o.deployable_capacity;
  p.deployable_high_water = o.deployable_peak;
  return p;
}

}  // namespace qorv_game_product
