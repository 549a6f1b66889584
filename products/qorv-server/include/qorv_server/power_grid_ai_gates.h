#pragma once
// The rendered soak's ledgers and the gates its completion must pass: what
// the client heard (audio), drew (presentation) and sent its local player
// (network) over the whole match, checked against the pools' capacities and
// the final checkpoint. A failure prints in debug form, for example
// "HighWater { pool: Frame, high_water: 600, capacity: 512 }".
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace qorv_runtime {
struct PowerGridAiCheckpoint;
}

namespace qorv_server::power_grid_ai_acceptance {

// The client's audio evidence. Counters saturate; high waters are peaks of
// live sources or voices.
struct PowerGridAiAudioLedger {
  std::uint64_t observed_frames = 0;
  std::uint64_t cue_attempts = 0;
  std::uint64_t cue_admissions = 0;
  std::uint64_t pending_evictions = 0;
  std::uint64_t voice_steals = 0;
  std::uint64_t plasma_cue_attempts = 0;
  std::uint64_t plasma_cue_admissions = 0;
  std::uint64_t explosion_cue_attempts = 0;
  std::uint64_t explosion_cue_admissions = 0;
  std::uint64_t sonic_cue_attempts = 0;
  std::uint64_t sonic_cue_admissions = 0;
  std::uint64_t semantic_attempts = 0;
  std::uint64_t semantic_admissions = 0;
  std::uint64_t semantic_suppressions = 0;
  std::uint16_t frame_capacity = 0;
  std::uint16_t frame_sources_high_water = 0;
  std::uint16_t pending_capacity = 0;
  std::uint16_t one_shot_capacity = 0;
  std::uint16_t semantic_voice_capacity = 0;
  std::uint16_t one_shot_high_water = 0;
  std::uint16_t semantic_high_water = 0;
  bool operator==(const PowerGridAiAudioLedger&) const = default;
};

// The client's presentation evidence: peaks of the published frames.
struct PowerGridAiPresentationLedger {
  std::uint64_t observed_frames = 0;
  std::uint16_t mesh_capacity = 0;
  std::uint16_t mesh_high_water = 0;
  std::uint16_t ui_paint_capacity = 0;
  std::uint16_t ui_paint_high_water = 0;
  std::uint16_t deployable_mesh_capacity = 0;
  std::uint16_t deployable_mesh_high_water = 0;
  std::uint16_t visible_deployable_mesh_high_water = 0;
  std::uint8_t deployable_capacity = 0;
  std::uint8_t deployable_high_water = 0;
  bool operator==(const PowerGridAiPresentationLedger&) const = default;
};

// What the authority sent its local player: the strategic snapshots (a dense
// one carries all 36 deployables), the largest datagram and the deepest
// event queue, each beside the capacity it must stay within.
struct PowerGridAiNetworkLedger {
  static constexpr std::uint8_t kDenseDeployables = 36;

  std::uint64_t observed_snapshots = 0;
  std::uint64_t dense_snapshots = 0;
  std::uint16_t strategic_state_capacity_bytes = 8192;
  std::uint16_t strategic_state_bytes_high_water = 0;
  std::uint16_t dense_strategic_state_bytes_high_water = 0;
  std::uint16_t datagram_capacity_bytes = 1200;
  std::uint16_t datagram_bytes_high_water = 0;
  std::uint16_t event_capacity = 256;
  std::uint16_t event_high_water = 0;
  std::uint8_t strategic_chunk_capacity = 11;
  std::uint8_t strategic_chunk_high_water = 0;
  std::uint8_t strategic_deployable_capacity = kDenseDeployables;
  std::uint8_t strategic_deployable_high_water = 0;
  bool operator==(const PowerGridAiNetworkLedger&) const = default;
};

enum class PowerGridAiAudioPool : std::uint8_t { Frame, Pending, OneShot, Semantic };
enum class PowerGridAiAudioCategory : std::uint8_t { Plasma, Explosion, Sonic };
enum class PowerGridAiPresentationPool : std::uint8_t { Mesh, UiPaint, DeployableMesh };

namespace audio_gate {
struct MissingObservedFrame {
  bool operator==(const MissingObservedFrame&) const = default;
};
struct Capacity {
  PowerGridAiAudioPool pool{};
  std::uint16_t actual = 0;
  std::uint16_t expected = 0;
  bool operator==(const Capacity&) const = default;
};
struct HighWater {
  PowerGridAiAudioPool pool{};
  std::uint16_t high_water = 0;
  std::uint16_t capacity = 0;
  bool operator==(const HighWater&) const = default;
};
struct PendingEviction {
  std::uint64_t count = 0;
  bool operator==(const PendingEviction&) const = default;
};
struct VoiceSteal {
  std::uint64_t count = 0;
  bool operator==(const VoiceSteal&) const = default;
};
struct CueAccounting {
  std::uint64_t attempts = 0;
  std::uint64_t admissions = 0;
  bool operator==(const CueAccounting&) const = default;
};
struct CategoryAccounting {
  PowerGridAiAudioCategory category{};
  std::uint64_t attempts = 0;
  std::uint64_t admissions = 0;
  bool operator==(const CategoryAccounting&) const = default;
};
struct SemanticAccounting {
  std::uint64_t attempts = 0;
  std::uint64_t admissions = 0;
  std::uint64_t suppressions = 0;
  bool operator==(const SemanticAccounting&) const = default;
};
struct MissingPlasmaCue {
  std::uint64_t launches = 0;
  std::uint64_t attempts = 0;
  bool operator==(const MissingPlasmaCue&) const = default;
};
}  // namespace audio_gate

using PowerGridAiAudioGateFailure =
    std::variant<audio_gate::MissingObservedFrame, audio_gate::Capacity, audio_gate::HighWater,
                 audio_gate::PendingEviction, audio_gate::VoiceSteal, audio_gate::CueAccounting,
                 audio_gate::CategoryAccounting, audio_gate::SemanticAccounting, audio_gate::MissingPlasmaCue>;

namespace presentation_gate {
struct MissingObservedFrame {
  bool operator==(const MissingObservedFrame&) const = default;
};
struct Capacity {
  PowerGridAiPresentationPool pool{};
  std::uint16_t actual = 0;
  std::uint16_t expected = 0;
  bool operator==(const Capacity&) const = default;
};
struct HighWater {
  PowerGridAiPresentationPool pool{};
  std::uint16_t high_water = 0;
  std::uint16_t capacity = 0;
  bool operator==(const HighWater&) const = default;
};
struct DeployableParity {
  std::uint8_t published = 0;
  std::uint8_t authoritative = 0;
  bool operator==(const DeployableParity&) const = default;
};
struct DeployablePublication {
  std::uint16_t published = 0;
  std::uint16_t visible = 0;
  std::uint16_t expected = 0;
  bool operator==(const DeployablePublication&) const = default;
};
}  // namespace presentation_gate

using PowerGridAiPresentationGateFailure =
    std::variant<presentation_gate::MissingObservedFrame, presentation_gate::Capacity, presentation_gate::HighWater,
                 presentation_gate::DeployableParity, presentation_gate::DeployablePublication>;

namespace network_gate {
struct MissingObservedSnapshot {
  bool operator==(const MissingObservedSnapshot&) const = default;
};
struct CapacityDrift {
  bool operator==(const CapacityDrift&) const = default;
};
struct DeployableParity {
  std::uint8_t published = 0;
  std::uint8_t authoritative = 0;
  bool operator==(const DeployableParity&) const = default;
};
struct HighWater {
  bool operator==(const HighWater&) const = default;
};
}  // namespace network_gate

using PowerGridAiNetworkGateFailure =
    std::variant<network_gate::MissingObservedSnapshot, network_gate::CapacityDrift, network_gate::DeployableParity,
                 network_gate::HighWater>;

// The debug forms: "MissingObservedFrame", "PendingEviction(3)",
// "Capacity { pool: Frame, actual: 100, expected: 512 }".
std::string text(const PowerGridAiAudioGateFailure& failure);
std::string text(const PowerGridAiPresentationGateFailure& failure);
std::string text(const PowerGridAiNetworkGateFailure& failure);

// The gates, each check in its order; nothing when every check passes.
std::optional<PowerGridAiAudioGateFailure> validate_rendered_audio(const PowerGridAiAudioLedger& ledger,
                                                                   const qorv_runtime::PowerGridAiCheckpoint& final);
std::optional<PowerGridAiPresentationGateFailure> validate_rendered_presentation(
    const PowerGridAiPresentationLedger& ledger, const qorv_runtime::PowerGridAiCheckpoint& final);
// `expected` is the deployable high water the match reached (the final
// checkpoint's, as the presentation gate has confirmed by then).
std::optional<PowerGridAiNetworkGateFailure> validate_rendered_network(const PowerGridAiNetworkLedger& ledger,
                                                                       std::uint8_t expected);

}  // namespace qorv_server::power_grid_ai_acceptance
