// The rendered soak's completion gates and the debug forms of their failures.
#include "qorv_server/power_grid_ai_gates.h"

#include <string_view>
#include <type_traits>

#include "qorv_runtime/power_grid_ai_acceptance.h"
#include "veva_varu/int_math.h"

namespace qorv_server::power_grid_ai_acceptance {

namespace {

using qorv_runtime::PowerGridAiCheckpoint;

// Each pool capacity here is matched exactly against the one the ledger reports, so a larger pool
// fails just as a smaller one does. Resizing a pool means changing its constant here in the same
// step.
constexpr std::uint16_t kAudioFrameCapacity = 512;
constexpr std::uint16_t kAudioPendingCapacity = 64;
constexpr std::uint16_t kAudioOneShotCapacity = 64;
constexpr std::uint16_t kAudioSemanticCapacity = 27;
// The host's mixer takes at most this many sources in one frame, below the
// frame's own capacity.
constexpr std::uint16_t kAudioMixedSources = 255;
constexpr std::uint16_t kMeshCapacity = 8192;
constexpr std::uint16_t kUiPaintCapacity = 2048;
// Equals 36 deployables times 11 meshes each, so it has to move together with kDeployableCapacity
// and kMeshesPerDeployable.
constexpr std::uint16_t kDeployableMeshCapacity = 396;
constexpr std::uint8_t kDeployableCapacity = 36;
// Every deployable is drawn as this many meshes.
constexpr std::uint16_t kMeshesPerDeployable = 11;

// The returned view points at a string literal, so it stays valid for the life of the program.
// With no default label, a compiler that warns on unhandled enumerators can point out a newly
// added pool.
std::string_view name(PowerGridAiAudioPool pool) {
  switch (pool) {
    case PowerGridAiAudioPool::Frame: return "Frame";
    case PowerGridAiAudioPool::Pending: return "Pending";
    case PowerGridAiAudioPool::OneShot: return "OneShot";
    case PowerGridAiAudioPool::Semantic: return "Semantic";
  }
  // Reached only when the value matches no enumerator handled above, such as a cast from a stray
  // integer. It keeps every path returning a value.
  return "Frame";
}

std::string_view name(PowerGridAiAudioCategory category) {
  switch (category) {
    case PowerGridAiAudioCategory::Plasma: return "Plasma";
    case PowerGridAiAudioCategory::Explosion: return "Explosion";
    case PowerGridAiAudioCategory::Sonic: return "Sonic";
  }
  return "Plasma";
}

std::string_view name(PowerGridAiPresentationPool pool) {
  switch (pool) {
    case PowerGridAiPresentationPool::Mesh: return "Mesh";
    case PowerGridAiPresentationPool::UiPaint: return "UiPaint";
    case PowerGridAiPresentationPool::DeployableMesh: return "DeployableMesh";
  }
  return "Mesh";
}

// A struct variant's debug form: "Name { a: 1, b: 2 }".
class Fields {
 public:
  // The opening brace is written at once and the closing one only by done().
  // Fields("CueAccounting").add("attempts", 5).add("admissions", 4).done() gives "CueAccounting {
  // attempts: 5, admissions: 4 }".
  explicit Fields(std::string_view variant) : text_(variant) { text_ += " { "; }
  Fields& add(std::string_view key, std::string_view value) {
    if (!first_) text_ += ", ";
    first_ = false;
    text_ += key;
    text_ += ": ";
    text_ += value;
    return *this;
  }
  // Narrow counters widen to 64 bits on the way in, so a std::uint8_t prints as a number and not
  // as a character. The view refers to a temporary string, which is sound because the other
  // overload copies the characters before the full expression ends.
  Fields& add(std::string_view key, std::uint64_t value) { return add(key, std::string_view(std::to_string(value))); }
  // Moves the buffer out, so call it once and last; the object holds no usable text afterwards.
  std::string done() { return std::move(text_) + " }"; }

 private:
  std::string text_;
  bool first_ = true;
};

// Form for a variant with one unnamed value: a count of 3 evictions reads "PendingEviction(3)".
std::string tuple(std::string_view variant, std::uint64_t value) {
  return std::string(variant) + "(" + std::to_string(value) + ")";
}

// Serves both the audio and the presentation Capacity types. The type of c.pool selects the
// matching name() overload, so another pool enum needs its own overload before it can be used
// here.
template <typename Pool>
std::string capacity(const Pool& c) {
  return Fields("Capacity").add("pool", name(c.pool)).add("actual", c.actual).add("expected", c.expected).done();
}

template <typename Pool>
std::string high_water(const Pool& h) {
  return Fields("HighWater")
      .add("pool", name(h.pool))
      .add("high_water", h.high_water)
      .add("capacity", h.capacity)
      .done();
}

// Shared by the presentation and network failures, which keeps their DeployableParity text
// identical. Both arguments have the same type, so swapping them would compile and mislabel the
// two counts.
std::string parity(std::uint8_t published, std::uint8_t authoritative) {
  return Fields("DeployableParity").add("published", published).add("authoritative", authoritative).done();
}

// Inherits the call operator of every lambda passed in, so overload resolution picks the one
// matching the variant's active alternative. An alternative that no lambda accepts is a compile
// error.
template <typename... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
// clang 16 does not deduce an aggregate's template arguments from its
// initialiser list (g++ does); the guide says it for both.
template <typename... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

std::string text(const PowerGridAiAudioGateFailure& failure) {
  using namespace audio_gate;
  // std::visit needs one return type from all the lambdas, which is why the fieldless case builds
  // a std::string and does not return a bare literal.
  return std::visit(
      Overloaded{
          [](const MissingObservedFrame&) { return std::string("MissingObservedFrame"); },
          [](const Capacity& c) { return capacity(c); },
          [](const HighWater& h) { return high_water(h); },
          [](const PendingEviction& p) { return tuple("PendingEviction", p.count); },
          [](const VoiceSteal& v) { return tuple("VoiceSteal", v.count); },
          [](const CueAccounting& c) {
            return Fields("CueAccounting").add("attempts", c.attempts).add("admissions", c.admissions).done();
          },
          [](const CategoryAccounting& c) {
            return Fields("CategoryAccounting")
                .add("category", name(c.category))
                .add("attempts", c.attempts)
                .add("admissions", c.admissions)
                .done();
          },
          [](const SemanticAccounting& s) {
            return Fields("SemanticAccounting")
                .add("attempts", s.attempts)
                .add("admissions", s.admissions)
                .add("suppressions", s.suppressions)
                .done();
          },
          [](const MissingPlasmaCue& m) {
            return Fields("MissingPlasmaCue").add("launches", m.launches).add("attempts", m.attempts).done();
          },
      },
      failure);
}

// The using directive stays inside the function because audio_gate and presentation_gate both
// declare names such as Capacity and HighWater; at file scope they would be ambiguous.
std::string text(const PowerGridAiPresentationGateFailure& failure) {
  using namespace presentation_gate;
  return std::visit(Overloaded{
                        [](const MissingObservedFrame&) { return std::string("MissingObservedFrame"); },
                        [](const Capacity& c) { return capacity(c); },
                        [](const HighWater& h) { return high_water(h); },
                        [](const DeployableParity& d) { return parity(d.published, d.authoritative); },
                        [](const DeployablePublication& d) {
                          return Fields("DeployablePublication")
                              .add("published", d.published)
                              .add("visible", d.visible)
                              .add("expected", d.expected)
                              .done();
                        },
                    },
                    failure);
}

std::string text(const PowerGridAiNetworkGateFailure& failure) {
  using namespace network_gate;
  // CapacityDrift and HighWater print as bare names, so the text doesn't tell which of the network
  // checks that share them failed.
  return std::visit(Overloaded{
                        [](const MissingObservedSnapshot&) { return std::string("MissingObservedSnapshot"); },
                        [](const CapacityDrift&) { return std::string("CapacityDrift"); },
                        [](const DeployableParity& d) { return parity(d.published, d.authoritative); },
                        [](const HighWater&) { return std::string("HighWater"); },
                    },
                    failure);
}

// Checks run in order and the first failure is returned, hiding later ones; nullopt means they all
// passed. Capacities come before high waters, so by then the constants equal the ledger's own
// capacities.
std::optional<PowerGridAiAudioGateFailure> validate_rendered_audio(const PowerGridAiAudioLedger& a,
                                                                   const PowerGridAiCheckpoint& final) {
  using namespace audio_gate;
  using Pool = PowerGridAiAudioPool;
  using Category = PowerGridAiAudioCategory;
  if (a.observed_frames == 0) return MissingObservedFrame{};
  if (a.frame_capacity != kAudioFrameCapacity) return Capacity{Pool::Frame, a.frame_capacity, kAudioFrameCapacity};
  if (a.pending_capacity != kAudioPendingCapacity) {
    return Capacity{Pool::Pending, a.pending_capacity, kAudioPendingCapacity};
  }
  if (a.one_shot_capacity != kAudioOneShotCapacity) {
    return Capacity{Pool::OneShot, a.one_shot_capacity, kAudioOneShotCapacity};
  }
  if (a.semantic_voice_capacity != kAudioSemanticCapacity) {
    return Capacity{Pool::Semantic, a.semantic_voice_capacity, kAudioSemanticCapacity};
  }
  // The frame pool is judged twice, here against its full size and below against the mixer's
  // limit. A high water of 600 reports capacity 512, while 300 passes here and reports 255 later.
  if (a.frame_sources_high_water > kAudioFrameCapacity) {
    return HighWater{Pool::Frame, a.frame_sources_high_water, kAudioFrameCapacity};
  }
  if (a.one_shot_high_water > kAudioOneShotCapacity) {
    return HighWater{Pool::OneShot, a.one_shot_high_water, kAudioOneShotCapacity};
  }
  if (a.semantic_high_water > kAudioSemanticCapacity) {
    return HighWater{Pool::Semantic, a.semantic_high_water, kAudioSemanticCapacity};
  }
  if (a.frame_sources_high_water > kAudioMixedSources) {
    return HighWater{Pool::Frame, a.frame_sources_high_water, kAudioMixedSources};
  }
  if (a.pending_evictions != 0) return PendingEviction{a.pending_evictions};
  if (a.voice_steals != 0) return VoiceSteal{a.voice_steals};
  // The totals must match exactly, so one refused cue fails the gate. The category checks below
  // only reject more admissions than attempts: 9 of 10 passes there, 10 of 9 does not.
  if (a.cue_attempts != a.cue_admissions) return CueAccounting{a.cue_attempts, a.cue_admissions};
  if (a.plasma_cue_admissions > a.plasma_cue_attempts) {
    return CategoryAccounting{Category::Plasma, a.plasma_cue_attempts, a.plasma_cue_admissions};
  }
  if (a.explosion_cue_admissions > a.explosion_cue_attempts) {
    return CategoryAccounting{Category::Explosion, a.explosion_cue_attempts, a.explosion_cue_admissions};
  }
  if (a.sonic_cue_admissions > a.sonic_cue_attempts) {
    return CategoryAccounting{Category::Sonic, a.sonic_cue_attempts, a.sonic_cue_admissions};
  }
  // Every attempt must end as an admission or a suppression. The sum saturates because a wrapped
  // one could match by accident: the 64-bit maximum plus 1 would wrap to 0 and agree with zero
  // attempts.
  if (a.semantic_attempts != veva_varu::saturating_add<std::uint64_t>(a.semantic_admissions, a.semantic_suppressions)) {
    return SemanticAccounting{a.semantic_attempts, a.semantic_admissions, a.semantic_suppressions};
  }
  // Ties the ledger to the simulation's own count. Surplus attempts pass, but 12 launches with 11
  // attempts fail.
  if (a.plasma_cue_attempts < final.plasma_launches) return MissingPlasmaCue{final.plasma_launches, a.plasma_cue_attempts};
  return std::nullopt;
}

std::optional<PowerGridAiPresentationGateFailure> validate_rendered_presentation(const PowerGridAiPresentationLedger& p,
                                                                                 const PowerGridAiCheckpoint& final) {
  using namespace presentation_gate;
  using Pool = PowerGridAiPresentationPool;
  if (p.observed_frames == 0) return MissingObservedFrame{};
  if (p.mesh_capacity != kMeshCapacity) return Capacity{Pool::Mesh, p.mesh_capacity, kMeshCapacity};
  if (p.ui_paint_capacity != kUiPaintCapacity) return Capacity{Pool::UiPaint, p.ui_paint_capacity, kUiPaintCapacity};
  if (p.deployable_mesh_capacity != kDeployableMeshCapacity) {
    return Capacity{Pool::DeployableMesh, p.deployable_mesh_capacity, kDeployableMeshCapacity};
  }
  const std::uint8_t authoritative = final.deployable.active_high_water;
  // A wrong deployable capacity is also reported as DeployableParity, which carries only the two
  // high waters. If those print as equal, the capacity was what differed.
  if (p.deployable_capacity != kDeployableCapacity || p.deployable_high_water != authoritative) {
    return DeployableParity{p.deployable_high_water, authoritative};
  }
  if (p.mesh_high_water > kMeshCapacity) return HighWater{Pool::Mesh, p.mesh_high_water, kMeshCapacity};
  if (p.ui_paint_high_water > kUiPaintCapacity) return HighWater{Pool::UiPaint, p.ui_paint_high_water, kUiPaintCapacity};
  if (p.deployable_mesh_high_water > kDeployableMeshCapacity) {
    return HighWater{Pool::DeployableMesh, p.deployable_mesh_high_water, kDeployableMeshCapacity};
  }
  // The product is computed as int and narrowed back. The parity check above has tied the high
  // water to an 8-bit value, so it is at most 11 * 255 = 2805 and fits.
  const auto expected = static_cast<std::uint16_t>(kMeshesPerDeployable * p.deployable_high_water);
  // Published meshes must match exactly, 33 for 3 deployables, while visible ones may be anything
  // from 1 up to that number. A run with no deployables fails here, since no visible count can
  // satisfy both bounds when 0 meshes are published.
  if (p.deployable_mesh_high_water != expected || p.visible_deployable_mesh_high_water == 0 ||
      p.visible_deployable_mesh_high_water > p.deployable_mesh_high_water) {
    return DeployablePublication{p.deployable_mesh_high_water, p.visible_deployable_mesh_high_water, expected};
  }
  return std::nullopt;
}

std::optional<PowerGridAiNetworkGateFailure> validate_rendered_network(const PowerGridAiNetworkLedger& n,
                                                                       std::uint8_t expected) {
  using namespace network_gate;
  // A default-constructed ledger supplies the reference capacities, so they follow its member
  // initialisers and need no second copy here.
  const PowerGridAiNetworkLedger capacities;
  if (n.observed_snapshots == 0) return MissingObservedSnapshot{};
  if (n.strategic_state_capacity_bytes != capacities.strategic_state_capacity_bytes ||
      n.strategic_chunk_capacity != capacities.strategic_chunk_capacity ||
      n.strategic_deployable_capacity != capacities.strategic_deployable_capacity ||
      n.datagram_capacity_bytes != capacities.datagram_capacity_bytes ||
      n.event_capacity != capacities.event_capacity) {
    return CapacityDrift{};
  }
  if (n.strategic_deployable_high_water != expected) return DeployableParity{n.strategic_deployable_high_water, expected};
  // Dense evidence exists exactly when the match reached every deployable.
  const bool dense = n.dense_snapshots != 0 || n.dense_strategic_state_bytes_high_water != 0;
  // Both halves of the evidence are required at the full count and both must be absent below it.
  // With 5 dense snapshots and 0 dense bytes, dense is true and whole_dense false, so the gate
  // fails either way.
  const bool whole_dense = n.dense_snapshots != 0 && n.dense_strategic_state_bytes_high_water != 0;
  if (expected == PowerGridAiNetworkLedger::kDenseDeployables ? !whole_dense : dense) return HighWater{};
  // The overall peak can't be lower than the dense peak, as dense snapshots are part of the whole.
  // Without dense evidence that peak is 0 and the lower bound always holds.
  if (n.strategic_state_bytes_high_water > n.strategic_state_capacity_bytes ||
      n.strategic_state_bytes_high_water < n.dense_strategic_state_bytes_high_water) {
    return HighWater{};
  }
  // Zero fails as well as overflow, since a peak of 0 means nothing was recorded for that measure;
  // a value equal to the capacity passes.
  const auto within = [](auto value, auto capacity) { return value >= 1 && value <= capacity; };
  if (!within(n.strategic_chunk_high_water, n.strategic_chunk_capacity) ||
      !within(n.datagram_bytes_high_water, n.datagram_capacity_bytes) ||
      !within(n.event_high_water, n.event_capacity)) {
    return HighWater{};
  }
  return std::nullopt;
}

}  // namespace qorv_server::power_grid_ai_acceptance
