/*
 * Checks a family's motion record and writes it as canonical JSON. validate_motion runs the
 * carriers first and then the three transitions, whose stops are measured against the carriers'
 * collapse counts. Two sets guard against reuse: the claimed paths in AdmissionState last for the
 * whole admission run, while the digests are gathered afresh for each family. The writer repeats
 * no check and relies on a record that has passed.
 */
#include <cmath>
#include <set>

#include "canonical_json.h"
#include "family_members.h"
#include "text_forms.h"
#include "zeva_rivoz_erazivedi/progressive.h"

namespace zeva_rivoz_erazivedi::progressive {
namespace {

constexpr std::size_t kMaxCarrierPathBytes = 240;
constexpr std::uint32_t kMaxCollapseCount = 65536;
constexpr double kMaxRootMotionBound = 2000000.0;

// Both inserts stand last and double as duplicate tests: second is false when the path or digest
// is already there. The path stays claimed even if the digest is then refused. The sets hold views
// into the records, so those strings must outlive them.
bool carrier_holds(const Carrier& carrier, std::uint8_t position, std::span<const RuntimeModel> models,
                   AdmissionState& state, std::set<std::string_view>& digests) {
  const RuntimeModel* model = text_forms::find_model(models, carrier.path);
  if (model == nullptr) return false;
  if (carrier.source_tier != position) return false;
  if (carrier.path.size() > kMaxCarrierPathBytes) return false;
  if (model->format != RuntimeModelFormat::Glb) return false;
  if (carrier.sha256 != model->sha256) return false;
  if (carrier.collapse_count < 1 || carrier.collapse_count > kMaxCollapseCount) return false;
  if (!text_forms::is_lower_digest(carrier.schedule_sha256)) return false;
  if (!text_forms::is_lower_digest(carrier.companion_sha256)) return false;
  if (!state.claimed.insert(carrier.path).second) return false;
  return digests.insert(carrier.sha256).second;
}

// Both ends of the range are allowed. Finiteness matters beyond this check: write_motion_member
// passes the bound to write_number, which panics on infinity or NaN.
bool bound_and_proof_hold(const Transition& t) {
  return std::isfinite(t.root_motion_bound) && t.root_motion_bound >= 0.0 &&
         t.root_motion_bound <= kMaxRootMotionBound && text_forms::is_lower_digest(t.proof_sha256);
}

bool motion_holds(const MotionRecord& motion, const FamilyRecord& family, std::span<const RuntimeModel> models,
                  AdmissionState& state) {
  if (motion.format != kMotionFormat) return false;
  std::set<std::string_view> digests;
  // Seeding the set with the levels' digests means a carrier may repeat neither a level's content
  // nor the other carrier's, even under a different path.
  for (const FamilyModel& level : family.models) digests.insert(level.sha256);
  for (std::uint8_t j = 0; j < 2; ++j) {
    if (!carrier_holds(motion.carriers[j], j, models, state, digests)) return false;
  }
  // The stops have to add up. With count0 = 100, transition 0 may stop at 40 and transition 1 must
  // stop at 100; transition 2 then has to stop at 60, which must also be count1, because 40 + 60 =
  // 100. A count1 of 50 fails.
  const std::uint32_t count0 = motion.carriers[0].collapse_count;
  const std::uint32_t count1 = motion.carriers[1].collapse_count;
  const Transition& t0 = motion.transitions[0];
  const Transition& t1 = motion.transitions[1];
  const Transition& t2 = motion.transitions[2];
  // Tier 0 to tier 1 on carrier 0, stopping after at least one collapse.
  if (t0.target_tier != 1 || t0.carrier != 0 || t0.source_tier != 0 || t0.target_stop == 0 ||
      t0.target_stop > count0 || !bound_and_proof_hold(t0)) {
    return false;
  }
  // Tier 0 to tier 2 on the same carrier; its bound may not be smaller than that of transition 0,
  // which stops earlier on the same path.
  if (t1.target_tier != 2 || t1.carrier != 0 || t1.source_tier != 0 || t1.target_stop < 1 ||
      t1.target_stop > count0 || !bound_and_proof_hold(t1)) {
    return false;
  }
  // Tier 1 to tier 2 on carrier 1, so this stop is limited by count1 rather than count0.
  if (t2.source_tier != 1 || t2.target_tier != 2 || t2.carrier != 1 || t2.target_stop < 1 ||
      t2.target_stop > count1 || !bound_and_proof_hold(t2)) {
    return false;
  }
  // Carrier 1 takes exactly the steps carrier 0 takes after reaching level 1.
  return t0.target_stop < t1.target_stop && t1.target_stop == count0 && count1 == t2.target_stop &&
         static_cast<std::uint64_t>(t0.target_stop) + t2.target_stop == count0 &&
         t0.root_motion_bound <= t1.root_motion_bound;
}

}  // namespace

Result validate_motion(const MotionRecord& motion, const FamilyRecord& family, std::span<const RuntimeModel> models,
                       AdmissionState& state) {
  if (!motion_holds(motion, family, models, state)) {
    return std::unexpected(CatalogueResidencyError::of(CatalogueErrorCode::ConflictingModelMetadata));
  }
  return {};
}

// Uses the same order as the record's declared members, since the text is hashed. The comma before
// a following family member is left to the next write_key.
void write_motion_member(std::string& out, const MotionRecord& motion) {
  canonical::write_key(out, "motion");
  out += '{';
  canonical::text_member(out, "format", motion.format);
  canonical::write_key(out, "carriers");
  out += '[';
  for (const Carrier& c : motion.carriers) {
    // Adds nothing after the opening bracket and a comma after the previous element's closing
    // brace.
    canonical::separate(out);
    out += '{';
    canonical::text_member(out, "path", c.path);
    canonical::text_member(out, "sha256", c.sha256);
    canonical::unsigned_member(out, "sourceTier", c.source_tier);
    canonical::unsigned_member(out, "collapseCount", c.collapse_count);
    canonical::text_member(out, "scheduleSha256", c.schedule_sha256);
    canonical::text_member(out, "companionSha256", c.companion_sha256);
    out += '}';
  }
  out += ']';
  canonical::write_key(out, "transitions");
  out += '[';
  for (const Transition& t : motion.transitions) {
    canonical::separate(out);
    out += '{';
    canonical::unsigned_member(out, "sourceTier", t.source_tier);
    canonical::unsigned_member(out, "targetTier", t.target_tier);
    canonical::unsigned_member(out, "carrier", t.carrier);
    canonical::unsigned_member(out, "targetStop", t.target_stop);
    canonical::number_member(out, "rootMotionBound", t.root_motion_bound);
    canonical::text_member(out, "proofSha256", t.proof_sha256);
    out += '}';
  }
  out += "]}";
}

}  // namespace zeva_rivoz_erazivedi::progressive
