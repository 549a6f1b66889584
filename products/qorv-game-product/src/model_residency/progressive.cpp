/*
 * Builds the progressive scene from a catalogue of level-of-detail families and finds a family by
 * its level-0 locator. Each catalogue entry is converted into resolved locators, a content
 * identity, a switching policy and an optional ship authority, and one entry that fails makes the
 * whole creation fail. The per-frame tables are sized here from the budget and the family count,
 * and prepare refills them each frame. Lookup is a binary search over the families in the order
 * they were given, so the caller must pass them sorted by stored level-0 locator.
 */
#include "qorv_game_product/model_residency/progressive.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "veva_varu/hex.h"
#include "veva_varu/sha256.h"

namespace qorv_game_product::model_residency {

namespace {

namespace zeva = zeva_rivoz_erazivedi;
using qorv_presentation::AssetLocator;

std::optional<AssetLocator> locator(const std::string& path) {
  auto made = AssetLocator::try_new(path);
  if (!made) return std::nullopt;
  return *made;
}

// The larger of two distances; a NaN operand never wins.
double larger(double a, double b) {
  if (std::isnan(b)) return a;
  if (std::isnan(a)) return b;
  return b > a ? b : a;
}

// Gives -1 for anything that is not a hex digit, so callers must test the sign before combining
// digits.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The first resource of the manifest, in manifest order, whose source
// locator is `text`.
const qorv_residency::ResourceSpec* first_with_locator(const qorv_residency::ResourceManifest& manifest,
                                                       std::string_view text) {
  for (const qorv_residency::ResourceId id : manifest.order()) {
    const qorv_residency::ResourceSpec* resource_spec = manifest.resource(id);
    if (resource_spec != nullptr && resource_spec->source.is_present() && resource_spec->source.locator() == text)
      return resource_spec;
  }
  return nullptr;
}

std::optional<Family> convert(const zeva::RuntimeLodFamily& source, const qorv_residency::ResourceManifest& manifest) {
  Family family;
  for (std::size_t level = 0; level < 3; ++level) {
    auto made = locator(source.models[level].path);
    if (!made) return std::nullopt;
    family.levels[level] = *made;
  }

  if (source.motion) {
    FamilyMotion motion;
    for (std::size_t carrier = 0; carrier < 2; ++carrier) {
      auto made = locator(source.motion->carriers[carrier].path);
      if (!made) return std::nullopt;
      motion.carriers[carrier] = *made;
    }
    // This order is relied on elsewhere: map_meshes picks a transition by its position here, and
    // the distance bounds below do the same.
    constexpr std::array<std::pair<std::uint8_t, std::uint8_t>, 3> kSteps{{{0, 1}, {0, 2}, {1, 2}}};
    for (std::size_t step = 0; step < kSteps.size(); ++step) {
      const auto found =
          std::find_if(source.motion->transitions.begin(), source.motion->transitions.end(), [&](const auto& t) {
            return t.source_tier == kSteps[step].first && t.target_tier == kSteps[step].second;
          });
      // All three steps must be present, and a carrier index above 1 would point past the two
      // carriers a family has.
      if (found == source.motion->transitions.end() || found->carrier > 1) return std::nullopt;
      motion.transitions[step] = {found->target_stop, found->root_motion_bound, found->carrier};
    }
    // Levels 0 and 1 are preferably drawn through their morph carriers. Level 2 has no higher
    // level to morph toward and stays plain. `levels` keeps the plain models as the fallback.
    family.render = {motion.carriers[0], motion.carriers[1], family.levels[2]};
    family.motion = std::move(motion);
  } else {
    family.render = family.levels;
  }

  // Identity: the catalogue identity, then the content key of each member.
  veva_varu::sha256::Hasher hasher;
  // The order of the updates is part of the identity: catalogue hash, levels 0 to 2, then the
  // carriers. Reordering them would change the identity the planner receives for a family.
  hasher.update(source.family_sha256);
  std::vector<const AssetLocator*> members{&family.levels[0], &family.levels[1], &family.levels[2]};
  if (family.motion) {
    members.push_back(&family.motion->carriers[0]);
    members.push_back(&family.motion->carriers[1]);
  }
  for (std::size_t i = 0; i < members.size(); ++i) {
    const qorv_residency::ResourceSpec* resource_spec = first_with_locator(manifest, members[i]->as_str());
    if (resource_spec == nullptr) return std::nullopt;
    const auto key = manifest.key(resource_spec->id);
    if (!key) return std::nullopt;
    hasher.update(key->bytes);
    // Kept as hex text because ship_binds compares it with the digest of a ship resource.
    if (i == 0) family.level0_digest = veva_varu::hex::encode(resource_spec->digest);
  }
  family.identity = hasher.finish();

  double distance0 = source.tiers[0].root_displacement_bound;
  double distance1 = source.tiers[1].root_displacement_bound;
  if (family.motion) {
    // Step 0 leaves level 0 for level 1 and widens the first distance, while steps 1 and 2 end at
    // level 2 and widen the second. The second is then raised to at least the first: tiers 0.2 and
    // 0.1 with motion bounds 0.3, 0.25 and 0.15 give 0.3 and 0.3.
    distance0 = larger(distance0, family.motion->transitions[0].root_motion_bound);
    distance1 = larger(distance1, family.motion->transitions[1].root_motion_bound);
    distance1 = larger(distance1, family.motion->transitions[2].root_motion_bound);
    distance1 = larger(distance1, distance0);
  }
  const auto policy = qorv_presentation::ProgressiveLodPolicy::try_new(
      distance0, distance1, source.policy.enter_pixels, source.policy.exit_pixels, source.policy.transition_seconds);
  if (!policy) return std::nullopt;
  family.policy = *policy;

  if (const auto* ship = std::get_if<zeva::ShipAuthority>(&source.authority)) {
    ShipFamilyAuthority authority{ship->manifest_path, ship->manifest_sha256, ship->artifact_id, ship->resource_id, {}};
    // The length is checked first because the loop reads exactly 64 digits, two for each byte:
    // "a7" becomes 10 * 16 + 7 = 167.
    if (ship->manifest_sha256.size() != 64) return std::nullopt;
    for (std::size_t i = 0; i < 32; ++i) {
      const int high = hex_digit(ship->manifest_sha256[2 * i]);
      const int low = hex_digit(ship->manifest_sha256[2 * i + 1]);
      if (high < 0 || low < 0) return std::nullopt;
      authority.manifest_digest[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    family.authority = std::move(authority);
  }
  family.bounding_radius = source.bounding_radius;
  return family;
}

// The locator as stored: the 240 zero-padded bytes, then the length.
int compare_stored(const AssetLocator& a, const AssetLocator& b) {
  const int bytes = std::memcmp(a.raw_bytes().data(), b.raw_bytes().data(), AssetLocator::kCapacity);
  if (bytes != 0) return bytes;
  // The length decides only when the padded bytes are equal.
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

}  // namespace

std::expected<ProgressiveScene, std::uint32_t> ProgressiveScene::create(
    std::span<const zeva::RuntimeLodFamily> families, const qorv_residency::ResourceManifest& manifest,
    std::uint64_t budget, bool enabled) {
  ProgressiveScene scene;
  scene.budget_ = budget;
  scene.enabled_ = enabled;
  scene.families_.reserve(families.size());
  for (const auto& source : families) {
    auto family = convert(source, manifest);
    if (!family) return std::unexpected(kError);
    scene.families_.push_back(std::move(*family));
  }
  // With no families the tables stay empty, yet the budget and the enabled flag are already set.
  if (scene.families_.empty()) return scene;

  const std::size_t count = scene.families_.size();
  // prepare refuses more meshes than the budget, so neither list outgrows this reservation, and
  // one slot per budgeted mesh is enough for each plan.
  scene.previous_.reserve(budget);
  scene.planned_.reserve(budget);
  scene.slots_.assign(budget, 0);
  scene.wanted_.assign(count, {0, 0, 0});
  scene.in_use_.assign(count, 0);
  scene.cells_.assign(count, {});
  scene.effective_.reserve(count);
  // Starts with the preferred models. When the scene is not enabled, prepare never replaces them.
  for (const Family& family : scene.families_) scene.effective_.push_back(family.render);
  return scene;
}

// Returns the in-use flag and the index. The search narrows to the last family not above the
// locator: with four families and a match at index 2, it probes 2, then 3, and stops at 2. A miss
// returns flag 0 with the index of some other family, so the index alone proves nothing.
std::pair<std::uint8_t, std::size_t> ProgressiveScene::family_index(const AssetLocator& locator) const {
  std::size_t low = 0;
  std::size_t high = families_.size();
  if (high == 0) return {0, 0};
  while (high - low > 1) {
    const std::size_t middle = low + (high - low) / 2;
    if (compare_stored(families_[middle].levels[0], locator) <= 0) {
      low = middle;
    } else {
      high = middle;
    }
  }
  if (compare_stored(families_[low].levels[0], locator) != 0) return {0, low};
  return {in_use_[low], low};
}

// Only the exact values "0" and "off" switch it off. An unset value or another spelling such as
// "OFF" leaves it on.
bool lod_enabled_by(std::optional<std::string_view> value) { return !(value && (*value == "0" || *value == "off")); }

}  // namespace qorv_game_product::model_residency
