/*
 * Fills two uniform blocks at fixed byte offsets: one with global lights, camera and shadow data,
 * the other with ranged point and spot lights sorted into a 16 by 16 grid on the XZ plane. Local
 * lights are validated, scored by intensity and distance, ranked, cut to the tier's budget and
 * listed in the cells they touch. LocalLightingSelection carries the chosen lights from one call
 * to the next, which lets lights already in use hold their place and cross-fade with their
 * replacements. The caller should therefore pass the same selection on each call and reset it to
 * start without history.
 */
#include "qorv_native/scene_lighting.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "qorv_native/application_context.h"
#include "qorv_native/camera.h"
#include "qorv_native/directional_shadow_focus.h"
#include "qorv_native/shadow_pass.h"
#include "veva_varu/numeric.h"

namespace qorv_native {
namespace {

// Five records of 64 bytes fill the first 320 bytes, right up to the ambient colour.
constexpr std::uint32_t kGlobalSlots = 5;
// The sun's direction when the frame has no directional light.
constexpr float kDefaultShadowDirection[3] = {0.35f, -0.82f, -0.28f};
// Selected lights start at 32 and take 48 bytes each: 32 + 64 * 48 = 3104.
constexpr std::uint32_t kCellCountOffset = 3104;
// The 256 cell counts take 16 bytes each: 3104 + 256 * 16 = 7200.
constexpr std::uint32_t kCellListOffset = 7200;
constexpr std::uint32_t kSelectedOffset = 32;
constexpr std::uint32_t kCells = kLocalLightingGrid * kLocalLightingGrid;

// Offsets are in bytes. Copying with memcpy avoids alignment and aliasing demands on the block.
void put_f32(void* block, std::size_t offset, float value) {
  std::memcpy(static_cast<std::uint8_t*>(block) + offset, &value, 4);
}
void put_u32(void* block, std::size_t offset, std::uint32_t value) {
  std::memcpy(static_cast<std::uint8_t*>(block) + offset, &value, 4);
}
void put_i32(void* block, std::size_t offset, std::int32_t value) {
  std::memcpy(static_cast<std::uint8_t*>(block) + offset, &value, 4);
}

bool finite3(const float v[3]) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// The SplitMix64 step: unsigned overflow wraps by design, and different inputs give different
// outputs.
std::uint64_t mix64(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Hashes the bit pattern, so 0.0 and -0.0 count as different values.
std::uint64_t word_of(float value) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, 4);
  return bits;
}

// Borrows the caller's light for one call; the flags record its part in the selection and pairing.
struct Candidate {
  const NativeLight* light = nullptr;
  std::uint32_t score = 0;
  bool previous = false;  // in the previous selection
  bool selected = false;
  bool paired = false;  // already a partner in this call
};

// The candidates and rankings of one call: fixed arrays on the stack.
struct Work {
  Candidate candidates[kLocalLightingMaxCandidates];
  std::uint32_t count = 0;
  // Both arrays hold candidate indexes: plain follows the raw scores, ranked also favours lights
  // from the previous selection.
  std::uint32_t plain[kLocalLightingMaxCandidates];
  std::uint32_t ranked[kLocalLightingMaxCandidates];
};

// The score is intensity * 2^20 / (d2 / range2 + 1), rounded. Intensity 1 scores 1048576 at the
// eye and, with range 10, 524288 at distance 10. Integer scores make the later comparisons and
// ties exact.
std::uint32_t light_score(const NativeLight& light, const float eye[3]) {
  const NativeLightRecord& r = light.record;
  const double dx = static_cast<double>(r.position[0]) - eye[0];
  const double dy = static_cast<double>(r.position[1]) - eye[1];
  const double dz = static_cast<double>(r.position[2]) - eye[2];
  const double d2 = dx * dx + dy * dy + dz * dz;
  const double range2 = static_cast<double>(r.range) * r.range;
  const double value = static_cast<double>(r.intensity) * 1048576.0 / (d2 / std::fmax(range2, 1.0) + 1.0);
  const double rounded = std::floor(value + 0.5);
  // Negated so that NaN scores 0 as well.
  if (!(rounded > 0.0)) return 0;
  if (rounded >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(veva_varu::numeric::f64_to_usize_saturating(rounded));
}

// Larger auxiliary word first, then the larger weighted score, then the
// smaller identity.
bool ranks_before(const Candidate& a, std::uint64_t weightA, const Candidate& b, std::uint64_t weightB) {
  if (a.light->record.auxiliary != b.light->record.auxiliary) {
    return a.light->record.auxiliary > b.light->record.auxiliary;
  }
  // A 32-bit score times 9 fits easily in 64 bits.
  const std::uint64_t sa = std::uint64_t{a.score} * weightA;
  const std::uint64_t sb = std::uint64_t{b.score} * weightB;
  if (sa != sb) return sa > sb;
  // Identities are unique among the candidates, so no tie remains and the input order can't change
  // the ranking.
  return a.light->identity < b.light->identity;
}

// An insertion sort over indexes. With hysteresis, a previous light is weighted 9 against 8: a
// score of 900 gives 8100 and holds off a newcomer at 1000 (8000), but loses to one at 1013
// (8104).
void rank(const Work& work, std::uint32_t* order, bool hysteresis) {
  for (std::uint32_t i = 0; i < work.count; ++i) {
    std::uint32_t j = i;
    const Candidate& c = work.candidates[i];
    const std::uint64_t wc = hysteresis && c.previous ? 9 : 8;
    while (j > 0) {
      const Candidate& o = work.candidates[order[j - 1]];
      const std::uint64_t wo = hysteresis && o.previous ? 9 : 8;
      if (!ranks_before(c, wc, o, wo)) break;
      order[j] = order[j - 1];
      --j;
    }
    order[j] = i;
  }
}

// The candidate with `identity`, or -1.
std::int32_t find_candidate(const Work& work, std::uint64_t identity) {
  for (std::uint32_t i = 0; i < work.count; ++i) {
    if (work.candidates[i].light->identity == identity) return static_cast<std::int32_t>(i);
  }
  return -1;
}

// The clamp matters at the far edge: with origin 0 and cell 16, the value 256 lands on index 16
// and is pulled back to 15.
std::int32_t cell_index(double value, double origin, double cell) {
  const std::int32_t index = veva_varu::numeric::f64_to_i32_saturating(std::floor((value - origin) / cell));
  return index < 0 ? 0 : (index > 15 ? 15 : index);
}

}  // namespace

void localLightingBudget(std::uint32_t tier, std::uint32_t* sourceBudget, std::uint32_t* perCell) {
  // The top tier matches the block's layout: 64 lights fill the selected array, and 8 indexes of 4
  // bytes fill a cell's 32. Unknown tiers fall back to 0, which turns local lights off.
  constexpr std::uint32_t kBudgets[4][2] = {{0, 0}, {24, 4}, {48, 6}, {64, 8}};
  const std::uint32_t t = tier < 4 ? tier : 0;
  if (sourceBudget != nullptr) *sourceBudget = kBudgets[t][0];
  if (perCell != nullptr) *perCell = kBudgets[t][1];
}

void resetLocalLightingSelection(LocalLightingSelection* selection) {
  if (selection != nullptr) *selection = LocalLightingSelection{};
}

// Copies up to five global lights in input order, then adds shadow, camera and ambient data. The
// block is cleared first, so unused slots read as zero. Null entries are skipped without using up
// a slot.
bool buildLightingUBO(void* uniform, const NativeCamera* camera, const NativeLight* const* lights,
                      std::int32_t lightCount, const ApplicationContext* context, const DirectionalShadowFocus* focus,
                      bool refreshShadowsEveryFrame, float sceneOpacity, double timeSeconds) {
  if (uniform == nullptr || camera == nullptr || (lights == nullptr && lightCount != 0) || lightCount < 0) {
    return false;
  }
  std::memset(uniform, 0, kLightingBlockBytes);
  // A NaN or infinite opacity becomes 0; other values are clamped to 0..1.
  const float opacity = std::isfinite(sceneOpacity) ? std::fmin(std::fmax(sceneOpacity, 0.0f), 1.0f) : 0.0f;
  put_f32(uniform, 356, opacity);
  std::int32_t slots = 0;
  const float* shadowDirection = kDefaultShadowDirection;
  for (std::int32_t i = 0; i < lightCount && slots < static_cast<std::int32_t>(kGlobalSlots); ++i) {
    const NativeLight* light = lights[i];
    if (light == nullptr) continue;
    const std::uint32_t kind = light->record.kind;
    // Point and spot lights with a positive range belong to the local lighting block; without this
    // skip they could be lit twice.
    if ((kind == native_light_kind::kPoint || kind == native_light_kind::kSpot) && light->record.range > 0.0f) continue;
    std::memcpy(static_cast<std::uint8_t*>(uniform) + 64 * slots, &light->record, 64);
    // The pointer still being the default means that none was found yet, so the first directional
    // light copied sets the shadow direction.
    if (kind == native_light_kind::kDirectional && shadowDirection == kDefaultShadowDirection) {
      shadowDirection = light->record.direction;
    }
    ++slots;
  }
  put_i32(uniform, 352, slots);
  ShadowPassContext* shadow = context != nullptr ? context->shadowPass : nullptr;
  const bool shadows = shadow != nullptr && context->quality.shadows != 0;
  // Must run before the matrix and bias are read below, or the block would carry the previous
  // view.
  if (shadows) updateShadowPassView(shadow, camera, shadowDirection, focus, refreshShadowsEveryFrame, timeSeconds);
  for (int i = 0; i < 3; ++i) put_f32(uniform, 336 + 4 * i, camera->eye[i]);
  put_f32(uniform, 348, 1.0f);
  const float ambient[4] = {0.01f, 0.01f, 0.01f, 1.0f};
  for (int i = 0; i < 4; ++i) put_f32(uniform, 320 + 4 * i, ambient[i]);
  // Runs even with shadows switched off; the flag at 444 is then 0 while the matrix and bias are
  // still filled in.
  if (shadow != nullptr) {
    float matrix[16];
    shadowPassCopyLightViewProjection(shadow, matrix);
    std::memcpy(static_cast<std::uint8_t*>(uniform) + 368, matrix, 64);
    float bias[2];
    shadowPassReceiverBias(shadow, bias);
    put_f32(uniform, 432, bias[0]);
    put_f32(uniform, 436, bias[1]);
    put_f32(uniform, 440, context->quality.toneParameters[2]);
    put_f32(uniform, 444, shadows ? 1.0f : 0.0f);
  }
  return true;
}

// Selects, fades and bins the ranged lights. One malformed light, a duplicate identity or too many
// candidates fails the whole call: the block is left zeroed, while telemetry and selection keep
// their old contents. A null selection is allowed and simply means no hysteresis or fading.
bool buildTransitionedLocalLightingUBO(void* uniform, LocalLightingTelemetry* telemetry,
                                       LocalLightingSelection* selection, const NativeCamera* camera,
                                       const NativeLight* const* lights, std::int32_t lightCount, std::uint32_t tier) {
  if (uniform == nullptr || camera == nullptr || lightCount < 0 || (lightCount > 0 && lights == nullptr)) return false;
  std::memset(uniform, 0, kLocalLightingBlockBytes);
  std::uint32_t budget = 0;
  std::uint32_t perCell = 0;
  localLightingBudget(tier, &budget, &perCell);
  put_u32(uniform, 20, kLocalLightingGrid);
  put_u32(uniform, 24, perCell);

  Work work;
  for (std::int32_t i = 0; i < lightCount; ++i) {
    const NativeLight* light = lights[i];
    if (light == nullptr) continue;
    const NativeLightRecord& r = light->record;
    if (r.kind == native_light_kind::kDirectional || r.kind == native_light_kind::kFourth) continue;
    // Lights without a finite positive range are skipped, not treated as errors.
    if (!(std::isfinite(r.range) && r.range > 0.0f)) continue;
    const bool colourOk = finite3(r.color) && r.color[0] >= 0.0f && r.color[1] >= 0.0f && r.color[2] >= 0.0f &&
                          std::isfinite(r.intensity) && r.intensity >= 0.0f;
    bool shapeOk = false;
    if (r.kind == native_light_kind::kPoint) {
      shapeOk = r.cone == 0.0f;
    } else if (r.kind == native_light_kind::kSpot) {
      // A non-zero direction is required here because it is divided by its length later.
      shapeOk = finite3(r.direction) &&
                (r.direction[0] != 0.0f || r.direction[1] != 0.0f || r.direction[2] != 0.0f) && r.cone > 0.0f &&
                r.cone < 1.0f;
    }
    if (!finite3(r.position) || !colourOk || !shapeOk || work.count >= kLocalLightingMaxCandidates) {
      std::memset(uniform, 0, kLocalLightingBlockBytes);
      return false;
    }
    // Identities link lights across calls and name their partners, so two lights sharing one would
    // be ambiguous.
    for (std::uint32_t j = 0; j < work.count; ++j) {
      if (work.candidates[j].light->identity == light->identity) {
        std::memset(uniform, 0, kLocalLightingBlockBytes);
        return false;
      }
    }
    Candidate& c = work.candidates[work.count++];
    c = Candidate{};
    c.light = light;
    c.score = light_score(*light, camera->eye);
  }
  put_u32(uniform, 28, work.count);

  LocalLightingTelemetry t;
  t.sourceCount = work.count;
  t.sourceBudget = budget;
  t.perCluster = perCell;
  t.bytes = kLocalLightingBlockBytes;
  // Dropping the history here means that lights returning later appear at once, without a fade.
  if (work.count == 0 || budget == 0) {
    resetLocalLightingSelection(selection);
    if (telemetry != nullptr) *telemetry = t;
    return true;
  }

  // The candidate set's fingerprint, whatever their order.
  std::uint64_t sum = 0;
  for (std::uint32_t i = 0; i < work.count; ++i) {
    const NativeLightRecord& r = work.candidates[i].light->record;
    std::uint64_t h = mix64(work.candidates[i].light->identity);
    // Colour and intensity are left out, so they may change without ending the hysteresis. A light
    // that moves, turns or changes range alters the fingerprint and does end it.
    const float fields[8] = {r.position[0], r.position[1], r.position[2], r.range,
                             r.direction[0], r.direction[1], r.direction[2], r.cone};
    for (const float f : fields) h = mix64(h ^ word_of(f));
    h = mix64(h ^ r.kind);
    h = mix64(h ^ (std::uint64_t{r.auxiliary} << 32));
    // Adding the hashes gives the same sum in any order.
    sum += h;
  }
  const std::uint64_t fingerprint = mix64(sum ^ mix64(work.count));
  // History applies only to the same tier and the same candidate set; the count check keeps the
  // loops below inside the selection's arrays.
  const bool inForce = selection != nullptr && selection->valid != 0 && selection->count <= kLocalLightingMaxSelected &&
                       selection->tier == tier && selection->fingerprint == fingerprint;
  if (inForce) {
    for (std::uint32_t s = 0; s < selection->count; ++s) {
      const std::int32_t c = find_candidate(work, selection->identities[s]);
      if (c >= 0) work.candidates[c].previous = true;
    }
  }
  rank(work, work.plain, false);
  rank(work, work.ranked, inForce);
  const std::uint32_t k = work.count < budget ? work.count : budget;
  float weights[kLocalLightingMaxSelected];
  std::uint64_t partners[kLocalLightingMaxSelected] = {};
  std::uint8_t flags[kLocalLightingMaxSelected] = {};
  for (std::uint32_t s = 0; s < k; ++s) {
    work.candidates[work.ranked[s]].selected = true;
    weights[s] = 1.0f;
  }

  if (inForce) {
    for (std::uint32_t s = 0; s < k; ++s) {
      Candidate& light = work.candidates[work.ranked[s]];
      const std::uint64_t c = light.score;
      if (light.previous) {
        bool topK = false;
        // Tells whether the light would be chosen on its raw score; if not, it stays only through
        // the 9 to 8 advantage.
        for (std::uint32_t p = 0; p < k; ++p) topK = topK || work.plain[p] == work.ranked[s];
        if (work.plain[0] != work.ranked[s] && !topK) {
          // The rival is the best unselected candidate with the same auxiliary word, the one this
          // light is holding out.
          const Candidate* rival = nullptr;
          for (std::uint32_t p = 0; p < work.count && rival == nullptr; ++p) {
            const Candidate& other = work.candidates[work.plain[p]];
            if (!other.selected && other.light->record.auxiliary == light.light->record.auxiliary) rival = &other;
          }
          float weight = 1.0f;
          if (rival != nullptr && c != 0 && c < rival->score) {
            const std::uint64_t rivalScore = rival->score;
            // Fades the old light as its rival catches up: 900 against 1000 gives (8100 - 8000) /
            // 900, about 0.11. Equal scores give 1, and the weight reaches 0 at 9c = 8r, just
            // where the rival takes over, so the swap doesn't pop. The guard also keeps the
            // unsigned subtraction from wrapping.
            weight = 9 * c > 8 * rivalScore
                         ? static_cast<float>(static_cast<double>(9 * c - 8 * rivalScore) / static_cast<double>(c))
                         : 0.0f;
          }
          weights[s] = weight;
          ++t.hysteresis;
          if (weight < 1.0f) ++t.fadeOut;
        }
        // A light already fading in keeps its partner.
        for (std::uint32_t p = 0; p < selection->count; ++p) {
          if (selection->identities[p] == light.light->identity && selection->transition[p] != 0) {
            flags[s] = 1;
            partners[s] = selection->partners[p];
          }
        }
      } else {
        // A newcomer is paired with the strongest light that just lost its place and shares its
        // auxiliary word, ties going to the smaller identity. The paired flag stops two newcomers
        // from claiming the same one. With no match it appears at full weight.
        std::int32_t best = -1;
        for (std::uint32_t p = 0; p < selection->count; ++p) {
          const std::int32_t index = find_candidate(work, selection->identities[p]);
          if (index < 0) continue;
          const Candidate& old = work.candidates[index];
          if (old.selected || old.paired || old.light->record.auxiliary != light.light->record.auxiliary) continue;
          if (best < 0 || old.score > work.candidates[best].score ||
              (old.score == work.candidates[best].score && old.light->identity < work.candidates[best].light->identity)) {
            best = index;
          }
        }
        if (best >= 0) {
          work.candidates[best].paired = true;
          flags[s] = 1;
          partners[s] = work.candidates[best].light->identity;
        }
      }
      if (flags[s] != 0) {
        double h = 1.0;
        const std::int32_t partner = find_candidate(work, partners[s]);
        if (partner >= 0 && work.candidates[partner].light->record.auxiliary == light.light->record.auxiliary) {
          // The fade-in mirrors the fade-out: it is 0 while 8c <= 9o and reaches 1 at 8c = 10o. A
          // newcomer at 950 against a partner at 800 gives (7600 - 7200) / 800 = 0.5.
          const double o = work.candidates[partner].score;
          const double cc = static_cast<double>(c);
          if (o == 0.0) {
            h = 1.0;
          } else if (8.0 * cc <= 9.0 * o) {
            h = 0.0;
          } else if (8.0 * cc < 10.0 * o) {
            h = (8.0 * cc - 9.0 * o) / o;
          }
        }
        // A light can be fading both ways at once, and the smaller weight wins.
        weights[s] = std::fmin(weights[s], static_cast<float>(h));
        if (h < 1.0) {
          ++t.fadeIn;
        } else {
          // At full weight the transition is over; clearing the partner keeps the next call from
          // resuming it.
          flags[s] = 0;
          partners[s] = 0;
        }
      }
    }
  }

  // The selected lights.
  float minX = 0.0f, minZ = 0.0f, maxX = 0.0f, maxZ = 0.0f;
  for (std::uint32_t s = 0; s < k; ++s) {
    const NativeLightRecord& r = work.candidates[work.ranked[s]].light->record;
    std::uint8_t* out = static_cast<std::uint8_t*>(uniform) + kSelectedOffset + 48 * s;
    std::memcpy(out, &r, 16);
    // The fade is folded into the intensity, so the block needs no separate weight.
    const float colour[4] = {r.color[0], r.color[1], r.color[2], weights[s] * r.intensity};
    std::memcpy(out + 16, colour, 16);
    if (r.kind == native_light_kind::kSpot) {
      const float length =
          std::sqrt(r.direction[0] * r.direction[0] + r.direction[1] * r.direction[1] + r.direction[2] * r.direction[2]);
      const float direction[4] = {r.direction[0] / length, r.direction[1] / length, r.direction[2] / length, r.cone};
      std::memcpy(out + 32, direction, 16);
    }
    // The bounds are the lights' squares on X and Z; height plays no part in the grid.
    const float lx = r.position[0] - r.range;
    const float hx = r.position[0] + r.range;
    const float lz = r.position[2] - r.range;
    const float hz = r.position[2] + r.range;
    minX = s == 0 ? lx : std::fmin(minX, lx);
    maxX = s == 0 ? hx : std::fmax(maxX, hx);
    minZ = s == 0 ? lz : std::fmin(minZ, lz);
    maxZ = s == 0 ? hz : std::fmax(maxZ, hz);
  }
  const float extent = std::fmax(maxX - minX, maxZ - minZ);
  // A sixteenth of the extent, rounded up, and at least 16 units: extent 400 gives 25, while
  // extent 100 gives 7 and is raised to 16.
  const float cell = std::fmax(std::ceil(extent * 0.0625f), 16.0f);
  put_f32(uniform, 0, minX);
  put_f32(uniform, 4, minZ);
  put_f32(uniform, 8, 1.0f / cell);
  put_f32(uniform, 12, cell);
  put_u32(uniform, 16, k);

  std::uint32_t counts[kCells] = {};
  // Lights are visited in rank order, so when a cell fills up the lower-ranked ones are left out.
  for (std::uint32_t s = 0; s < k; ++s) {
    const NativeLightRecord& r = work.candidates[work.ranked[s]].light->record;
    const std::int32_t row0 = cell_index(static_cast<double>(r.position[2]) - r.range, minZ, cell);
    const std::int32_t row1 = cell_index(static_cast<double>(r.position[2]) + r.range, minZ, cell);
    const std::int32_t col0 = cell_index(static_cast<double>(r.position[0]) - r.range, minX, cell);
    const std::int32_t col1 = cell_index(static_cast<double>(r.position[0]) + r.range, minX, cell);
    for (std::int32_t row = row0; row <= row1; ++row) {
      for (std::int32_t col = col0; col <= col1; ++col) {
        const double cellX0 = static_cast<double>(minX) + col * static_cast<double>(cell);
        const double cellZ0 = static_cast<double>(minZ) + row * static_cast<double>(cell);
        // Clamping the light's position to the cell finds the cell's nearest point. If that is 3
        // and 4 units away, the squared distance 25 exceeds 20.25 for range 4.5, and the cell is
        // skipped although the light's square covers it.
        const double nx = std::fmin(std::fmax(static_cast<double>(r.position[0]), cellX0), cellX0 + cell);
        const double nz = std::fmin(std::fmax(static_cast<double>(r.position[2]), cellZ0), cellZ0 + cell);
        const double dx = nx - r.position[0];
        const double dz = nz - r.position[2];
        if (dx * dx + dz * dz > static_cast<double>(r.range) * r.range) continue;
        const std::uint32_t index = static_cast<std::uint32_t>(row) * kLocalLightingGrid + static_cast<std::uint32_t>(col);
        if (counts[index] < perCell) {
          // Stores the position in the selected array, not the candidate index, so a reader can
          // look the light up directly.
          put_u32(uniform, kCellListOffset + index * 32 + counts[index] * 4, s);
          ++counts[index];
          ++t.references;
        } else {
          ++t.overflow;
        }
      }
    }
  }
  for (std::uint32_t index = 0; index < kCells; ++index) {
    put_u32(uniform, kCellCountOffset + index * 16, counts[index]);
    if (counts[index] > 0) ++t.populatedClusters;
  }

  // Saved only after a complete build, with partners and transition flags in the same order as the
  // identities, so the next call can continue the fades.
  if (selection != nullptr) {
    *selection = LocalLightingSelection{};
    selection->fingerprint = fingerprint;
    for (std::uint32_t s = 0; s < k; ++s) {
      selection->identities[s] = work.candidates[work.ranked[s]].light->identity;
      selection->partners[s] = partners[s];
      selection->transition[s] = flags[s];
    }
    selection->count = k;
    selection->tier = tier;
    selection->valid = 1;
  }
  t.selectedCount = k;
  t.cellSize = cell;
  if (telemetry != nullptr) *telemetry = t;
  return true;
}

}  // namespace qorv_native
