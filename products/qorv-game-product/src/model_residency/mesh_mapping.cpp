// The per-frame model pass: staged meshes mapped into instances bound to
// resident models, and the publication around it.
#include <algorithm>
#include <cmath>

#include "qorv_game_presentation/celestial.h"
#include "qorv_game_presentation/celestial_body.h"
#include "qorv_game_product/model_residency/game_model_residency.h"
#include "qorv_residency/resource_error.h"
#include "refused.h"
#include "veva_varu/numeric.h"

namespace qorv_game_product::model_residency {

namespace {

using qorv_presentation::LodLayer;
using qorv_presentation::MeshInstance;
using qorv_presentation::PresentationId;
using qorv_residency::LeaseHandle;

// Copies of one plan: its second layer, then up to four followers.
constexpr std::uint64_t kCopiesPerSlot = 5;
constexpr std::uint32_t kFollowerOrdinals = 4;
// Offsets stay strictly below this value, so the last usable one is 2^48 - 2.
constexpr std::uint64_t kCopyOffsetLimit = 0xFFFFFFFFFFFFull;
constexpr std::uint32_t kLayerClass = 10;
constexpr std::uint32_t kMaxMorphTarget = 65536;

// A missing lease becomes three zero words, the form a mesh without a bound model carries through
// the rest of the pass.
std::array<std::uint64_t, 3> resident_words(const std::optional<LeaseHandle>& lease) {
  if (!lease) return {0, 0, 0};
  return {lease->scope, lease->slot, lease->generation};
}

// A copy with its staged resource descriptors cleared and `lease` bound.
void bind_lease(MeshInstance& mesh, const std::optional<LeaseHandle>& lease) {
  mesh.resources.fallback.reset();
  mesh.resources.fallback_scale.reset();
  mesh.resources.reduced.reset();
  mesh.resources.coarse.reset();
  mesh.resources.resident = resident_words(lease);
  // The secondary words are zeroed too, so a caller that wants them must set them after this call,
  // as map_meshes does for the reduced and coarse models.
  mesh.secondary_resident = {};
}

// Turns the share of the fade a layer covers into a dither mode and threshold. Two layers that
// meet share one threshold: 0 to 0.3 gets mode 0 with 0.3, and 0.3 to 1 gets mode 1 with 0.3. A
// layer that covers the whole range is not dithered.
void set_dither(MeshInstance& mesh, const LodLayer& layer) {
  if (layer.start <= 0.0 && layer.end >= 1.0) {
    mesh.material.dither_mode = qorv_presentation::kNoLodDither;
    mesh.material.dither_threshold = 0.0f;
  } else if (layer.start > 0.0) {
    mesh.material.dither_mode = 1;
    mesh.material.dither_threshold = veva_varu::numeric::f64_to_f32(layer.start);
  } else {
    mesh.material.dither_mode = 0;
    mesh.material.dither_threshold = veva_varu::numeric::f64_to_f32(layer.end);
  }
}

// The copy identity `offset` places after the copy base; none past 2^48.
std::optional<PresentationId> copy_id(std::uint64_t slot, std::uint64_t extra) {
  // Dividing the limit, rather than multiplying first, keeps a huge slot from wrapping round to a
  // small offset. Callers pass an `extra` of at most 4, so the subtraction cannot wrap either.
  // Slot 2 with extra 3 gives offset 13.
  if (slot > (kCopyOffsetLimit - extra) / kCopiesPerSlot) return std::nullopt;
  const std::uint64_t offset = slot * kCopiesPerSlot + extra;
  // The division still lets the limit itself through: slot 56294995342131 with extra 0 lands
  // exactly on 2^48 - 1 and is turned away here.
  if (offset >= kCopyOffsetLimit) return std::nullopt;
  return kCopyIdBase + offset;
}

}  // namespace

// Rewrites each staged mesh into one or two copies in `staging` and collects their identities. It
// relies on scene_.prepare having run for the same meshes, since plans, slots, wanted levels and
// cells come from there. The result is false when a mesh that must be resident is not yet so,
// which is not an error. An error leaves `staging` partly filled, to be discarded.
std::expected<bool, std::uint8_t> GameModelResidency::map_meshes(std::span<const MeshInstance> staged,
                                                                 MeshStagingBuffer& staging, std::size_t limit) {
  if (staging.meshes.capacity() != limit) return std::unexpected(kRefused);
  staging.meshes.clear();
  staging.ids.clear();
  bool ready = true;
  const auto lease_of = [&](const qorv_presentation::AssetLocator& locator) -> std::optional<LeaseHandle> {
    const auto it = models_.find(locator.as_str());
    return it == models_.end() ? std::nullopt : it->second.lease;
  };

  for (const MeshInstance& mesh : staged) {
    const std::size_t first_added = staging.meshes.size();
    qorv_presentation::MeshMappingOutput output{std::nullopt, &staging.meshes, 2};
    // Attached meshes never take a plan of their own. They go through the other branch, where they
    // may be drawn again beside their leader.
    const Planned* planned = mesh.progressive != 0 && !mesh.resources.attachment ? scene_.planned_for(mesh.id) : nullptr;
    bool resolved_any = false;

    if (planned != nullptr) {
      const Family& family = scene_.families()[planned->family];
      const auto& plan = planned->plan;
      // `first` is layer A when it is visible, otherwise layer B. `second` is set only when both
      // are visible, so a single visible layer keeps the staged identity whichever of the two it
      // is.
      const LodLayer* first = plan.layer_a.visible != 0 ? &plan.layer_a : nullptr;
      const LodLayer* second = first != nullptr && plan.layer_b.visible != 0 ? &plan.layer_b : nullptr;
      if (first == nullptr && plan.layer_b.visible != 0) first = &plan.layer_b;
      // A plan with nothing visible still yields one copy, bound to no model. `resolved_any` stays
      // false, so the frame is reported as not ready.
      if (first == nullptr) {
        auto copy = output.push_copy(mesh);
        if (!copy) return std::unexpected(kRefused);
        bind_lease(**copy, std::nullopt);
        (*copy)->morph = 0;
        (*copy)->morph_weight = 0.0f;
        (*copy)->progressive = 0;
      } else {
        const bool both = plan.summary[0] != 0 && plan.summary[2] != 0;
        const auto emit = [&](const LodLayer& layer, PresentationId id) -> bool {
          const std::uint8_t level = std::min<std::uint8_t>(layer.level, 2);
          // The cell holds the lease prepare recorded before it made its demands, so a lease
          // gained through those demands shows up here only after the next prepare.
          const auto& lease = scene_.cells()[planned->family][level].lease;
          auto copy = output.push_copy(mesh);
          if (!copy) return false;
          MeshInstance& out = **copy;
          bind_lease(out, lease);
          out.id = id;
          out.morph = 0;
          out.morph_weight = 0.0f;
          // The lower level of a running cross-fade morphs toward the higher
          // one when it is drawn with its morph carrier.
          const std::uint8_t low = std::min(plan.layer_a.level, plan.layer_b.level);
          const std::uint8_t high = std::max(plan.layer_a.level, plan.layer_b.level);
          if (family.motion && plan.transition_active == 1 && both && level == low && low < 2 && high <= 2 &&
              scene_.effective_locators()[planned->family][level] == family.motion->carriers[level]) {
            // The step follows the transition order fixed in convert: 0 to 1 is step 0, 0 to 2 is
            // step 1, 1 to 2 is step 2.
            const std::size_t step = low == 0 ? (high == 1 ? 0 : 1) : 2;
            const std::uint32_t target = family.motion->transitions[step].target_stop;
            // The weight is the end of the higher level's layer. If that layer ends at 0.25, the
            // lower level is morphed by 0.25.
            const LodLayer& higher = plan.layer_a.level == high ? plan.layer_a : plan.layer_b;
            const float weight = veva_varu::numeric::f64_to_f32(higher.end);
            // A zero or oversized target, or a weight outside 0 to 1, leaves the morph at the zero
            // values set above.
            if (target != 0 && target <= kMaxMorphTarget && std::isfinite(weight) && weight >= 0.0f && weight <= 1.0f) {
              out.morph = target;
              out.morph_weight = weight;
            }
          }
          set_dither(out, layer);
          out.material.lod_class = kLayerClass;
          // Without a lease the copy loses its progressive mark, and one resolved layer is enough
          // to count the mesh as resolved.
          out.progressive = lease && mesh.progressive != 0 ? 1 : 0;
          resolved_any = resolved_any || out.progressive != 0;
          return true;
        };
        if (!emit(*first, mesh.id)) return std::unexpected(kRefused);
        if (second != nullptr) {
          // The second layer takes the first identity of the plan's slot, so slot 3 gives offset
          // 15. The first layer keeps the staged identity, which lets other meshes go on referring
          // to it.
          const auto id = planned->slot ? copy_id(*planned->slot, 0) : std::nullopt;
          if (!id || !emit(*second, *id)) return std::unexpected(kRefused);
        }
      }
    } else {
      std::optional<std::size_t> ship_family;
      bool ship_marked = false;
      // A ship mesh outside the progressive path shares the levels its family already wants this
      // frame, so no separate model has to be loaded for it.
      if (mesh.progressive == 0 && is_ship_mesh_id(mesh.id)) {
        ship_family = scene_.find_family(mesh.locator);
        if (ship_family) {
          const auto& wanted = scene_.wanted()[*ship_family];
          ship_marked = wanted[0] != 0 || wanted[1] != 0 || wanted[2] != 0;
        }
      }
      if (ship_marked) {
        std::optional<LeaseHandle> lease;
        // The lowest wanted level that holds a lease wins. The lease is only looked up, because
        // prepare has already demanded each wanted level.
        for (std::size_t level = 0; level < 3 && !lease; ++level) {
          if (scene_.wanted()[*ship_family][level] != 0) {
            lease = lease_of(scene_.effective_locators()[*ship_family][level]);
          }
        }
        auto copy = output.push_copy(mesh);
        if (!copy) return std::unexpected(kRefused);
        bind_lease(**copy, lease);
        (*copy)->progressive = 0;
      } else if (mesh.progressive != 0 || is_ship_mesh_id(mesh.id)) {
        const std::string_view text = mesh.locator.as_str();
        std::optional<LeaseHandle> lease;
        bool declared = true;
        // A terrain locator with no model entry is not demanded. Its mesh goes out unbound instead
        // of passing through demand.
        if (text.starts_with("terrain/") && models_.find(text) == models_.end()) declared = false;
        if (declared) {
          auto demanded = demand(text);
          if (!demanded) return std::unexpected(demanded.error());
          lease = *demanded;
          if (mesh.progressive != 0 && celestial_bodies_.quality() != 0) {
            // An empty result keeps the lease demanded above. Only a failed demand inside ends the
            // pass.
            if (auto body = celestial_body_lease(mesh); !body) {
              return std::unexpected(body.error());
            } else if (*body) {
              lease = *body;
            }
          }
        }
        auto copy = output.push_copy(mesh);
        if (!copy) return std::unexpected(kRefused);
        MeshInstance& out = **copy;
        bind_lease(out, lease);
        // Both secondary models are demanded even while just one is resident, but they are bound
        // only as a pair, so a mesh never carries half of it.
        if (declared && mesh.resources.reduced && mesh.resources.coarse) {
          auto reduced = demand(mesh.resources.reduced->as_str());
          if (!reduced) return std::unexpected(reduced.error());
          auto coarse = demand(mesh.resources.coarse->as_str());
          if (!coarse) return std::unexpected(coarse.error());
          if (*reduced && *coarse) out.secondary_resident = {resident_words(*reduced), resident_words(*coarse)};
        }
        if (!lease) out.secondary_resident = {};
        out.progressive = lease && mesh.progressive != 0 ? 1 : 0;
        resolved_any = out.progressive != 0;
        // A follower of a cross-fading leader is drawn again beside the
        // leader's second layer. Ordinals from 4 on would take the next
        // slot's identities, so they get no copy.
        const auto& link = mesh.resources.attachment;
        if (out.progressive != 0 && link && link->slot < kFollowerOrdinals) {
          const Planned* leader = scene_.planned_for(link->parent);
          // Tested against the plan as prepare left it, so a fade cut to one layer for lack of
          // spare copies draws no extra follower.
          if (leader != nullptr && leader->slot && leader->plan.layer_a.visible != 0 && leader->plan.layer_b.visible != 0) {
            // Copied by value because push_copy appends to the same list that `out` refers into.
            const MeshInstance first_copy = out;
            // For a leader in slot 2 and a follower with ordinal 1, the copy takes offset 12 and
            // its parent becomes offset 10, the leader's second layer.
            const auto id = copy_id(*leader->slot, 1 + link->slot);
            const auto parent = copy_id(*leader->slot, 0);
            if (!id || !parent) return std::unexpected(kRefused);
            auto follower = output.push_copy(first_copy);
            if (!follower) return std::unexpected(kRefused);
            (*follower)->id = *id;
            (*follower)->resources.attachment->parent = *parent;
            (*follower)->progressive = 1;
          }
        }
      } else {
        auto copy = output.push_copy(mesh);
        if (!copy) return std::unexpected(kRefused);
        bind_lease(**copy, std::nullopt);
        (*copy)->progressive = 0;
      }
    }

    bool leased = true;
    // Checks the copies this mesh added, after their identities and bindings are final.
    for (std::size_t i = first_added; i < staging.meshes.size(); ++i) {
      const MeshInstance& out = staging.meshes[i];
      if (!out.is_valid()) return std::unexpected(kRefused);
      if (!staging.ids.push(out.id)) return std::unexpected(kRefused);
      leased = leased && out.resources.is_resident();
    }
    if (mesh.progressive != 0 && !resolved_any) ready = false;
    // For identities whose top four bits are 0xB, each copy must be resident before the frame
    // counts as ready, even when the mesh is not progressive.
    if ((mesh.id >> 60) == 0xBu && !leased) ready = false;
  }

  std::sort(staging.ids.begin(), staging.ids.end());
  // Sorting brings equal identities together, so one comparison of neighbours finds a clash among
  // staged and generated identities alike, and the whole frame is refused.
  if (std::adjacent_find(staging.ids.begin(), staging.ids.end()) != staging.ids.end()) return std::unexpected(kRefused);
  return ready;
}

// Looks for a body model that matches the packed parameters of the mesh. Empty means the caller
// keeps its own lease, and an error comes only from demand.
std::expected<std::optional<LeaseHandle>, std::uint8_t> GameModelResidency::celestial_body_lease(
    const MeshInstance& mesh) {
  const auto parameters = qorv_game_presentation::celestial::packed_parameters(mesh);
  if (!parameters) return std::nullopt;
  // Scales the parameter to a code from 0 to 15, of which the bit worth 4 must be set: 0.4 gives 6
  // and passes, 0.5 rounds to 8 and does not.
  const float code_value = std::clamp((*parameters)[2], 0.0f, 1.0f) * 15.0f;
  const std::uint32_t code = veva_varu::numeric::f32_to_u32_saturating(std::round(code_value));
  if ((code & 4u) == 0) return std::nullopt;
  const float count = std::floor((*parameters)[25]);
  if (!std::isfinite(count) || count < 0.0f || count > 12.0f) return std::nullopt;
  const std::uint32_t n = veva_varu::numeric::f32_to_u32_saturating(count);
  std::uint32_t level = celestial_bodies_.quality();
  // The count caps the quality in groups of three: 1 to 3 give level 0 and no body, 4 to 6 level
  // 1, 7 to 9 level 2, 10 to 12 level 3. With quality 3 and count 5 the level is 1. A count of
  // zero leaves the quality alone.
  if (n != 0) level = std::min(level, (std::min<std::uint32_t>(n, 255) - 1) / 3);
  if (level < 1 || level > 3) return std::nullopt;
  const std::uint32_t start = level - 1;
  const auto key = qorv_game_presentation::celestial_body::source_key(std::span<const float, 20>(parameters->data(), 20));
  if (!key) return std::nullopt;
  // Level 1 tries 512 only, level 2 starts at 1024 and level 3 at 2048, each falling back to the
  // smaller sizes.
  for (const std::uint32_t resolution : {2048u, 1024u, 512u}) {
    if ((resolution == 2048 && start < 2) || (resolution == 1024 && start < 1)) continue;
    const auto locator = celestial_bodies_.find(*key, resolution);
    if (!locator) continue;
    const auto it = models_.find(locator->as_str());
    if (it == models_.end() || it->second.error != 255) continue;
    auto lease = demand(locator->as_str());
    if (!lease) return std::unexpected(lease.error());
    // The first size whose model has no error ends the search, even if its lease is still empty.
    // Smaller sizes stand in for unavailable models, not for ones still on their way.
    return *lease;
  }
  return std::nullopt;
}

// Runs one frame in a fixed order: begin the pass, plan, map, swap, publish, save the plans,
// finish. A frame that is not ready is still published, and the result tells the caller so. An
// error from finish_model_pass arrives after publication.
std::expected<bool, std::uint8_t> GameModelResidency::publish_for_admissions(qorv_presentation::PresentationDraft& draft,
                                                                             MeshStagingBuffer& staging,
                                                                             const StagedFrame& frame) {
  if (auto r = begin_model_pass(); !r) return std::unexpected(r.error());
  const auto& meshes = draft.frame().meshes;
  // This view reads the draft's own mesh list, so planning and mapping must be done with it before
  // swap_meshes replaces the contents.
  const std::span<const MeshInstance> staged(meshes.data(), meshes.size());
  if (auto r = scene_.prepare(*this, staged, frame, frame.frame_number); !r) return std::unexpected(r.error());
  const auto ready = map_meshes(staged, staging, meshes.capacity());
  if (!ready) return ready;
  if (!draft.swap_meshes(staging.meshes)) return std::unexpected(kRefused);
  if (frame.whole_arena_view) {
    draft.publish_ui_without_scene();
  } else {
    draft.publish();
  }
  // Saved only after publication, so a frame that fails earlier leaves the previous states as they
  // were for the next attempt.
  scene_.save_states();
  if (auto r = finish_model_pass(frame.prefetch_focus); !r) return std::unexpected(r.error());
  return *ready;
}

}  // namespace qorv_game_product::model_residency
