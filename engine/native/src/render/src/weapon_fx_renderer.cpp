/*
 * Builds camera-dependent quads for weapon effects on the CPU each time it is synced and draws
 * them with one call. The sync walks the entities, picks a shape by effect kind and writes six
 * vertices per quad straight into a persistently mapped vertex buffer. A quad budget kept beside
 * the vertices decides whether a quad is written or counted as rejected. Recording then binds that
 * buffer, pushes the camera's matrices and draws the vertex count the build left, so the sync has
 * to come before the recording.
 */
#include "qorv_native/weapon_fx_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "qorv_native/camera.h"
#include "qorv_native/entity.h"
#include "qorv_native/render_visibility.h"
#include "qorv_native/renderer_device_services.h"
#include "qorv_native/shader_module.h"
#include "qorv_native/vulkan_memory.h"

#include "effect_pipeline.h"

namespace qorv_native {

namespace {
// Copy of the counters from the latest sync, so they can be read without a renderer pointer. A
// sync with a null renderer leaves the old values.
WeaponFxTelemetry lastTelemetry;
}  // namespace

void weaponFxCapacityReset(WeaponFxCapacity* capacity) {
  if (capacity != nullptr) *capacity = WeaponFxCapacity{};
}

// Only the per-frame use is cleared; peak and rejected go on accumulating until
// weaponFxCapacityReset.
void weaponFxCapacityBeginFrame(WeaponFxCapacity* capacity) {
  if (capacity != nullptr) capacity->used = 0;
}

// One unit is one quad of six vertices. A refusal is counted and changes nothing else, so peak
// never passes kWeaponFxQuadCapacity by way of this function.
bool weaponFxCapacityTryReserve(WeaponFxCapacity* capacity) {
  if (capacity == nullptr) return false;
  if (capacity->used >= kWeaponFxQuadCapacity) {
    ++capacity->rejected;
    return false;
  }
  ++capacity->used;
  capacity->peak = std::max(capacity->peak, capacity->used);
  return true;
}

WeaponFxCapacity weaponFxCapacitySnapshot(const WeaponFxCapacity* capacity) {
  return capacity != nullptr ? *capacity : WeaponFxCapacity{};
}

namespace {

struct V3 {
  float x = 0.0f, y = 0.0f, z = 0.0f;
};
V3 v3(const float* p) { return {p[0], p[1], p[2]}; }
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float length(V3 a) { return std::sqrt(dot(a, a)); }
bool finite(V3 a) { return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z); }

// Shortest length that still counts as a direction; dividing by less would blow up rounding noise.
constexpr float kDegenerate = 1e-4f;

// The unit vector of `a`, or false when it is shorter than 1e-4 or not finite.
bool normalised(V3 a, V3* out) {
  const float n = length(a);
  // On failure *out keeps its earlier value, and facing_square depends on that for its default
  // axes.
  if (!std::isfinite(n) || n < kDegenerate) return false;
  *out = a * (1.0f / n);
  return true;
}

// The environment is read once, on the first call; later changes to the variable have no effect.
// Unset, empty and "0" all mean off.
bool diagnostics_on() {
  static const bool on = [] {
    const char* value = std::getenv("QORV_WEAPON_FX_DIAGNOSTICS");
    return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
  }();
  return on;
}

// Holds references to the stream and camera for a single build, so it must not outlive the
// weaponFxBuildFrame call that makes it.
struct Builder {
  WeaponFxStream& stream;
  VkExtent2D extent;
  const NativeCamera& camera;

  // Applies the third row of the column-major view matrix, which gives the view-space z. The
  // absolute value makes the result independent of whether the camera looks along plus or minus z.
  float depth_of(V3 p) const {
    const float* v = camera.view;
    return std::fabs(v[2] * p.x + v[6] * p.y + v[10] * p.z + v[14]);
  }
  // Widens a half width so that it covers at least minimumPixels at this point's depth, with 2.5
  // world units as the ceiling for the widening.
  float readable(float requested, V3 at, float minimumPixels) const {
    return weaponFxReadableHalfWidth(extent.height, requested, depth_of(at), std::fabs(camera.projection[5]),
                                     minimumPixels, 2.5f);
  }

  // Appends the quad (c0 -side -up, c1 +side -up, c2 -side +up, c3 +side +up)
  // as two triangles; the vertices' parameter y is left for the caller.
  WeaponFxVertex* quad(const Entity& e, const V3 corners[4], float alpha, std::int32_t kind) {
    // The reservation comes before any write. Since each success adds one to used and six to
    // vertexCount, and both are zeroed together at the start of a build, the vertex count stays
    // six times the quads used.
    if (!weaponFxCapacityTryReserve(&stream.capacity)) return nullptr;
    float intensity = std::max(e.effect.color[3], 0.0f);
    // The scale brightens these two kinds by its square root, within limits: a scale of 4 is
    // clamped to 2.2 and gives about 1.48, and a scale below 1 does not dim.
    if (kind == 2 || kind == 5) intensity *= std::sqrt(std::clamp(e.scale[0], 1.0f, 2.2f));
    // The debug colour replaces only red, green and blue; the intensity still comes from the
    // effect colour's fourth component, and alpha from the caller.
    const bool debug = (kind == 1 || kind == 5 || kind == 6) && e.debugColor[3] > 0.5f;
    const float* source = debug ? e.debugColor : e.effect.color;
    // The first component carries the kind and the other three the velocity, except where the
    // branches below replace them. Kind 1 must start at zero because tracer() sets y to 1 on heads
    // only, leaving 0 on streaks.
    float parameters[4] = {static_cast<float>(kind), e.velocity[0], e.velocity[1], e.velocity[2]};
    if (kind == 1) {
      parameters[1] = parameters[2] = parameters[3] = 0.0f;
    } else if (kind == 5) {
      parameters[1] = std::max(e.effect.size, 0.2f) * 0.5f;
    }
    // The triangles are 0-1-3 and 0-3-2, sharing the diagonal from corner 0 to corner 3. Corners
    // given in another order would produce a folded quad.
    static constexpr int kOrder[6] = {0, 1, 3, 0, 3, 2};
    static constexpr float kUv[4][2] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {0.0f, 1.0f}, {1.0f, 1.0f}};
    WeaponFxVertex* first = stream.vertices + stream.vertexCount;
    for (int i = 0; i < 6; ++i) {
      const int c = kOrder[i];
      WeaponFxVertex& v = first[i];
      v.position[0] = corners[c].x;
      v.position[1] = corners[c].y;
      v.position[2] = corners[c].z;
      v.uv[0] = kUv[c][0];
      v.uv[1] = kUv[c][1];
      v.colour[0] = source[0] * intensity;
      v.colour[1] = source[1] * intensity;
      v.colour[2] = source[2] * intensity;
      v.colour[3] = alpha;
      std::memcpy(v.parameters, parameters, sizeof parameters);
    }
    stream.vertexCount += 6;
    return first;
  }

  static void set_parameter_y(WeaponFxVertex* first, float value) {
    // Accepts the null that quad() and billboard() return when nothing was written, so callers can
    // pass their result straight in.
    if (first == nullptr) return;
    for (int i = 0; i < 6; ++i) first[i].parameters[1] = value;
  }

  // The size is a half extent: the corners lie one size either side of the centre along the view's
  // right and up axes. Nothing is drawn, and no quad reserved, when the view matrix gives no
  // usable basis.
  WeaponFxVertex* billboard(const Entity& e, V3 centre, std::int32_t kind, float size, float alpha) {
    float r[3];
    float u[3];
    if (!weaponFxBillboardBasis(&camera, r, u)) return nullptr;
    const V3 right = v3(r) * size;
    const V3 up = v3(u) * size;
    const V3 corners[4] = {centre - right - up, centre + right - up, centre - right + up, centre + right + up};
    return quad(e, corners, alpha, kind);
  }

  // Unlike billboard(), this derives its axes from the camera's forward and up vectors, and each
  // axis falls back to a world axis when it cannot be normalised. It therefore still draws where
  // the view matrix is unusable.
  WeaponFxVertex* facing_square(const Entity& e, float half, float alpha, std::int32_t kind) {
    V3 forward{0.0f, 0.0f, -1.0f};
    normalised(v3(camera.forward), &forward);
    V3 right{1.0f, 0.0f, 0.0f};
    normalised(cross(forward, v3(camera.up)), &right);
    V3 up{0.0f, 1.0f, 0.0f};
    normalised(cross(right, forward), &up);
    const V3 p = v3(e.position);
    const V3 r = right * half;
    const V3 u = up * half;
    const V3 corners[4] = {p - r - u, p + r - u, p - r + u, p + r + u};
    return quad(e, corners, alpha, kind);
  }

  void tracer(const Entity& e, int pass) {
    const V3 velocity = v3(e.velocity);
    V3 d;
    // The comparison is written as a negation so that a NaN velocity also returns here.
    if (!(length(velocity) >= kDegenerate) || !normalised(velocity, &d)) return;
    const float s = std::clamp(e.scale[0], 0.25f, 2.5f);
    // The lower bound keeps alpha just above zero; a nearly faded tracer is dropped by the length
    // test below instead, because alpha also scales the length.
    const float a = std::max(std::min(e.alpha, 1.0f), 1.1920929e-7f);
    // Length 10 at alpha 0.5 and scale 1 gives 5. The scale has a weak effect on length: its limit
    // of 2.5 multiplies by only 1.375.
    const float L = std::max(e.effect.length, 0.0f) * a * (0.25f * s + 0.75f);
    if (!(L >= 0.01f)) return;
    float w = std::max(e.effect.size, 0.05f) * 0.5f;
    const V3 position = v3(e.position);
    // Kind 1 at lodClass 8 is drawn in two parts. Pass 0 emits just the head as a billboard and
    // returns; pass 1 emits the streak. Other tracers draw their streak in pass 0.
    const bool head = e.effect.kind == 1 && e.lodClass == 8;
    if (pass == 0 && head) {
      if (extent.height > 0) w = readable(w, position, 4.0f);
      set_parameter_y(billboard(e, position, 1, s * w, a), 1.0f);
      return;
    }
    const V3 tail = position - d * L;
    // The streak reaches a quarter of its length ahead of the position, at most 0.8: L of 2 gives
    // 0.5, while L of 4 would give 1 and is held at 0.8. The tail lies the full L behind.
    const V3 tip = position + d * std::min(0.25f * L, 0.8f);
    const V3 middle = (tail + tip) * 0.5f;
    V3 side;
    // The side is perpendicular to both the flight and the line to the eye, which turns the flat
    // streak towards the viewer. Seen end-on that cross product vanishes, so the camera's up
    // vector takes over; if that fails too, the streak is skipped.
    if (!normalised(cross(d, v3(camera.eye) - middle), &side) && !normalised(cross(d, v3(camera.up)), &side)) return;
    if (extent.height > 0) w = readable(w, middle, 4.0f);
    // The scale is applied after the pixel minimum, so a scale below 1 can make the streak thinner
    // than four pixels.
    const V3 offset = side * (s * w);
    const V3 corners[4] = {tail - offset, tail + offset, tip - offset, tip + offset};
    quad(e, corners, a, 1);
  }

  // A vector perpendicular to `d`, from the camera or the world's axes.
  bool perpendicular(V3 d, V3 toCamera, V3* out) const {
    if (normalised(cross(d, toCamera), out)) return true;
    const V3 axes[3] = {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
    // Picks the axis with the smallest dot product, the one furthest from parallel to d, so that
    // the cross product is as long as possible. For d of (0, 0.6, 0.8) that is the x axis.
    const V3* least = &axes[0];
    for (const V3& axis : axes) {
      if (std::fabs(dot(axis, d)) < std::fabs(dot(*least, d))) least = &axis;
    }
    if (normalised(cross(d, *least), out)) return true;
    return normalised(cross(d, v3(camera.up)), out);
  }

  // Reads the velocity as direction only, scale[2] as the beam's length and alpha as its strength.
  // A full beam takes four quads, or five with the end glow, and each reserves separately, so a
  // nearly full stream can hold part of a beam.
  void beam(const Entity& e) {
    V3 d;
    if (!normalised(v3(e.velocity), &d)) return;
    const float J = std::clamp(e.alpha, 0.0f, 1.0f);
    const float beamLength = std::max(e.scale[2], 0.0f);
    if (J <= 0.001f || !(beamLength >= 0.01f)) return;
    float startPoint[3];
    float endPoint[3];
    weaponFxResolveBeamSegment(e.position, &d.x, beamLength, startPoint, endPoint);
    const V3 start = v3(startPoint);
    const V3 end = v3(endPoint);
    const V3 middle = (start + end) * 0.5f;
    V3 side;
    if (!perpendicular(d, v3(camera.eye) - middle, &side)) return;
    V3 w;
    // The vector w completes a frame across the beam: perpendicular to both d and side.
    if (!normalised(cross(side, d), &w) && !perpendicular(side, d, &w)) return;
    // Three ribbons share the beam's axis, turned 0, 60 and -60 degrees from side; 0.5 and
    // 0.8660254 are the cosine and sine of 60 degrees. This way some ribbon shows its width from
    // any direction around the axis.
    V3 ribbons[3] = {side, {}, {}};
    if (!normalised(side * 0.5f + w * 0.8660254f, &ribbons[1]) ||
        !normalised(side * 0.5f - w * 0.8660254f, &ribbons[2])) {
      return;
    }
    float x = std::max(e.effect.size, 0.12f) * 0.5f;
    float y = x;
    if (extent.height > 0) {
      // Each end is widened for its own depth, so a beam running into the distance may be wider in
      // world units at the far end to stay visible.
      x = readable(x, start, 3.0f);
      y = readable(y, end, 3.0f);
    }
    for (int i = 0; i < 3; ++i) {
      const V3 r = ribbons[i];
      const V3 corners[4] = {start - r * x, start + r * x, end - r * y, end + r * y};
      // The ribbon turned to the camera gets 1 and the two tilted ones 0.44, overwriting the
      // velocity component that quad() put there.
      set_parameter_y(quad(e, corners, J, 7), i == 0 ? 1.0f : 0.44f);
    }
    billboard(e, start, 6, std::max(1.7f * e.effect.size, 0.58f), J);
    // The end glow is drawn only when scale[0] exceeds 0.5, and its alpha is held to 0.86 at most.
    if (e.scale[0] > 0.5f) billboard(e, end, 6, std::max(1.15f * e.effect.size, 0.34f), std::min(J, 0.86f));
  }

  void shield(const Entity& e, float h) {
    const float speed = length(v3(e.velocity));
    // The velocity's length serves as the radius when it is finite and at least 0.1: a length of 3
    // gives a half extent of 3.15. Otherwise the effect size is used as a diameter, so size 2
    // gives 1.05.
    const float half = speed >= 0.1f && std::isfinite(speed) ? 1.05f * speed
                                                             : 1.05f * std::max(e.effect.size, 0.2f) * 0.5f;
    // Lets the log line show whether the quad was accepted: the difference is 6, or 0 when the
    // budget refused it.
    const std::uint32_t before = stream.vertexCount;
    facing_square(e, half, h, 2);
    if (diagnostics_on()) {
      std::fprintf(stderr,
                   "[weapon-fx] phase=shield-submit position=%.6f,%.6f,%.6f directionRadius=%.6f,%.6f,%.6f "
                   "radius=%.6f alpha=%.6f scale=%.6f intensity=%.6f camera=%.6f,%.6f,%.6f "
                   "cameraForward=%.6f,%.6f,%.6f cameraUp=%.6f,%.6f,%.6f vertices=%u\n",
                   e.position[0], e.position[1], e.position[2], e.velocity[0], e.velocity[1], e.velocity[2],
                   static_cast<double>(speed), e.alpha, e.scale[0], e.effect.color[3], camera.eye[0],
                   camera.eye[1], camera.eye[2], camera.forward[0], camera.forward[1], camera.forward[2],
                   camera.up[0], camera.up[1], camera.up[2], stream.vertexCount - before);
    }
  }

  void entity(const Entity& e) {
    const float h = std::clamp(e.alpha, 0.0f, 1.0f);
    const float size = e.effect.size;
    const auto small_billboard = [&](std::int32_t kind) {
      // The billboard grows as it fades: the factor is 0.65 at full alpha and 1.2 at zero. With
      // size 1 and scale 1 the half extent goes from 0.325 to 0.6.
      const float half = std::max(size, 0.1f) * 0.5f * ((1.0f - h) * 0.55f + 0.65f) *
                         std::clamp(e.scale[0], 0.25f, 2.5f);
      billboard(e, v3(e.position), kind, half, h);
    };
    switch (e.effect.kind) {
      case 1:
        tracer(e, 0);
        break;
      case 2:
        shield(e, h);
        break;
      case 3:
        small_billboard(3);
        break;
      case 4:
        // Above a speed of 1 this kind is drawn as a tracer streak, whose quad is written as kind
        // 1; slower ones become a billboard that keeps kind 4.
        if (length(v3(e.velocity)) > 1.0f) {
          tracer(e, 0);
        } else {
          small_billboard(4);
        }
        break;
      case 5:
        facing_square(e, 1.05f * std::max(size, 0.2f) * 0.5f, h, 5);
        break;
      case 6:
        if (h > 0.001f) {
          // Also grows while fading, from 0.18 of the size at full alpha towards 0.5 as alpha
          // nears zero.
          const float half = ((1.0f - h) * 0.32f + 0.18f) * std::max(size, 0.2f) *
                             std::max(std::min(e.scale[0], 2.5f), 0.25f);
          billboard(e, v3(e.position), 6, half, h);
        }
        break;
      case 7:
        beam(e);
        break;
      case 8:
        if (h > 0.001f) {
          billboard(e, v3(e.position), 8, std::max(e.scale[0], 0.2f) * std::max(size, 0.2f) * 0.5f, h);
        }
        break;
      default:
        break;
    }
  }
};

}  // namespace

float weaponFxReadableHalfWidth(std::uint32_t sceneHeight, float requested, float depth, float projectionYScale,
                                float minimumPixels, float maximumHalfWidth) {
  // The negated comparison catches NaN as well as negative widths; both become 0.
  if (!(requested >= 0.0f) || !std::isfinite(requested)) requested = 0.0f;
  if (sceneHeight == 0 || !(depth >= 0.001f) || !std::isfinite(depth) || !(projectionYScale >= 0.001f) ||
      !std::isfinite(projectionYScale) || !(minimumPixels > 0.0f) || !(maximumHalfWidth > 0.0f)) {
    // Without a usable projection, depth or limit there is no pixel size to work from, so the
    // width is returned unwidened.
    return requested;
  }
  // Solves the perspective projection for the half width that spans minimumPixels. At height 1080,
  // depth 10, scale 1 and 4 pixels it is 80/1080, about 0.074.
  const float covering = minimumPixels * 2.0f * depth / (static_cast<float>(sceneHeight) * projectionYScale);
  // The ceiling limits only the widening: a requested half width of 3 stays 3 even with a maximum
  // of 2.5.
  return std::max(requested, std::min(maximumHalfWidth, covering));
}

bool weaponFxBillboardBasis(const NativeCamera* camera, float right[3], float up[3]) {
  if (camera == nullptr) return false;
  const float* v = camera->view;
  // In a column-major view matrix the camera's right and up axes are the first two rows, hence the
  // stride of 4.
  const V3 r{v[0], v[4], v[8]};
  const V3 u{v[1], v[5], v[9]};
  if (!finite(r) || !finite(u) || dot(r, r) < 1e-4f || dot(u, u) < 1e-4f) return false;
  const V3 rn = r * (1.0f / length(r));
  const V3 un = u * (1.0f / length(u));
  // Both vectors are unit length here, so the dot product is the cosine of their angle; a skewed
  // matrix is refused. The outputs are written only after the last test passes.
  if (!(std::fabs(dot(rn, un)) < 0.001f)) return false;
  right[0] = rn.x;
  right[1] = rn.y;
  right[2] = rn.z;
  up[0] = un.x;
  up[1] = un.y;
  up[2] = un.z;
  return true;
}

// The direction must already be unit length for `length` to be in world units; beam() passes a
// normalised one.
void weaponFxResolveBeamSegment(const float position[3], const float direction[3], float length, float start[3],
                                float end[3]) {
  for (int i = 0; i < 3; ++i) {
    start[i] = position[i];
    end[i] = position[i] + direction[i] * length;
  }
}

void weaponFxBuildFrame(WeaponFxStream* stream, const EntityView* entities, VkExtent2D extent,
                        const NativeCamera* camera) {
  if (stream == nullptr || stream->vertices == nullptr || entities == nullptr || camera == nullptr) return;
  // The vertex count and the quad use have to restart together, or the budget would no longer
  // bound the writes in quad().
  stream->vertexCount = 0;
  weaponFxCapacityBeginFrame(&stream->capacity);
  Builder builder{*stream, extent, *camera};
  for (std::int32_t i = 0; i < entities->count; ++i) {
    if (entities->entities[i] != nullptr) builder.entity(*entities->entities[i]);
  }
  // The streaks of tracers whose heads the first walk drew, while room is left.
  for (std::int32_t i = 0; i < entities->count && stream->capacity.used < kWeaponFxQuadCapacity; ++i) {
    const Entity* e = entities->entities[i];
    // This test must agree with `head` in tracer(). A looser one would draw a second streak for
    // tracers whose streak was already drawn in pass 0.
    if (e != nullptr && e->effect.kind == 1 && e->lodClass == 8) builder.tracer(*e, 1);
  }
}

VkPipeline createWeaponFxPipeline(VkDevice device, VkRenderPass renderPass, VkPipelineLayout layout,
                                  VkShaderModule vertexModule, VkShaderModule fragmentModule) {
  const VkVertexInputBindingDescription binding{0, sizeof(WeaponFxVertex), VK_VERTEX_INPUT_RATE_VERTEX};
  // The offsets are tied to the layout of WeaponFxVertex: position at 0, uv at 12, colour at 32,
  // parameters at 48. No attribute reads bytes 20 to 31. Any change to the struct has to be
  // repeated here and in the shader's inputs.
  const VkVertexInputAttributeDescription attributes[4] = {{0, 0, VK_FORMAT_R32G32B32_SFLOAT, 0},
                                                           {1, 0, VK_FORMAT_R32G32_SFLOAT, 12},
                                                           {2, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 32},
                                                           {3, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 48}};
  return createAdditiveEffectPipeline(device, renderPass, layout, vertexModule, fragmentModule, binding, attributes,
                                      VK_BLEND_FACTOR_ONE);
}

// Also cleans up a half-built renderer, which is why each handle is tested. The services are used
// here, so they must outlive the renderer, and Vulkan requires that the device has finished with
// these objects.
void destroyWeaponFxRenderer(WeaponFxRenderer* renderer) {
  if (renderer == nullptr) return;
  if (renderer->device != VK_NULL_HANDLE) {
    // A non-null vertex pointer doubles as the record that the memory is mapped; unmapping has to
    // precede the release of the buffer.
    if (renderer->stream.vertices != nullptr) vkUnmapMemory(renderer->device, renderer->buffer.memory);
    destroyBufferMemory(renderer->services->deviceContext, &renderer->buffer);
    if (renderer->pipeline != VK_NULL_HANDLE) vkDestroyPipeline(renderer->device, renderer->pipeline, nullptr);
    if (renderer->layout != VK_NULL_HANDLE) vkDestroyPipelineLayout(renderer->device, renderer->layout, nullptr);
  }
  delete renderer;
}

WeaponFxRenderer* createWeaponFxRenderer(const WeaponFxRendererCreateInfo& info) {
  if (info.services == nullptr || info.renderPass == VK_NULL_HANDLE || info.services->device == VK_NULL_HANDLE ||
      info.services->deviceContext == nullptr) {
    return nullptr;
  }
  const VkDevice device = info.services->device;
  const VkShaderModule vertex = createShaderModule(device, "assets/shaders/weapon_fx.vert.spv");
  const VkShaderModule fragment = createShaderModule(device, "assets/shaders/weapon_fx.frag.spv");
  auto* renderer = vertex != VK_NULL_HANDLE && fragment != VK_NULL_HANDLE ? new (std::nothrow) WeaponFxRenderer{}
                                                                          : nullptr;
  if (renderer != nullptr) {
    renderer->services = info.services;
    renderer->device = device;
    // The 128 bytes hold two 4 x 4 float matrices, which is also the smallest push constant limit
    // Vulkan guarantees.
    const VkPushConstantRange range{VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, 128};
    VkPipelineLayoutCreateInfo layout{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    layout.pushConstantRangeCount = 1;
    layout.pPushConstantRanges = &range;
    if (vkCreatePipelineLayout(device, &layout, nullptr, &renderer->layout) == VK_SUCCESS) {
      renderer->pipeline = createWeaponFxPipeline(device, info.renderPass, renderer->layout, vertex, fragment);
    }
  }
  // Vulkan needs the modules only while the pipeline is being created, so they are released on
  // success and failure alike, including when just one of them loaded.
  if (vertex != VK_NULL_HANDLE) vkDestroyShaderModule(device, vertex, nullptr);
  if (fragment != VK_NULL_HANDLE) vkDestroyShaderModule(device, fragment, nullptr);
  if (renderer == nullptr) return nullptr;
  // This also covers a failed layout, since the pipeline is then never created and stays null.
  if (renderer->pipeline == VK_NULL_HANDLE) {
    destroyWeaponFxRenderer(renderer);
    return nullptr;
  }
  constexpr VkDeviceSize kBytes = VkDeviceSize{kWeaponFxVertexCapacity} * sizeof(WeaponFxVertex);
  void* mapped = nullptr;
  // Host-coherent memory spares the build an explicit flush after writing vertices. If mapping
  // fails, stream.vertices is still null, so the destroy call skips the unmap.
  if (!tryCreateNamedBufferMemory(info.services->deviceContext, &renderer->buffer, kBytes,
                                  VK_BUFFER_USAGE_VERTEX_BUFFER_BIT,
                                  VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                                  "weapon-fx-vertex-stream", memory_lifetime::kApplication) ||
      vkMapMemory(device, renderer->buffer.memory, 0, kBytes, 0, &mapped) != VK_SUCCESS) {
    std::fputs("Failed to allocate or persistently map the weapon FX buffer\n", stderr);
    destroyWeaponFxRenderer(renderer);
    return nullptr;
  }
  std::memset(mapped, 0, kBytes);
  renderer->stream.vertices = static_cast<WeaponFxVertex*>(mapped);
  return renderer;
}

void syncWeaponFxRenderer(WeaponFxRenderer* renderer, const EntityView* entities, VkExtent2D sceneExtent,
                          const NativeCamera* camera) {
  if (renderer == nullptr) return;
  weaponFxBuildFrame(&renderer->stream, entities, sceneExtent, camera);
  getWeaponFxTelemetry(&lastTelemetry, renderer);
}

WeaponFxTelemetry getLastWeaponFxTelemetry() { return lastTelemetry; }

void recordWeaponFxRenderer(WeaponFxRenderer* renderer, VkCommandBuffer commandBuffer, VkExtent2D sceneExtent,
                            const NativeCamera* camera) {
  if (renderer == nullptr || commandBuffer == VK_NULL_HANDLE || camera == nullptr ||
      renderer->stream.vertexCount == 0 || sceneExtent.width == 0 || sceneExtent.height == 0) {
    return;
  }
  const VkViewport viewport{0.0f, 0.0f, static_cast<float>(sceneExtent.width),
                            static_cast<float>(sceneExtent.height), 0.0f, 1.0f};
  const VkRect2D scissor{{0, 0}, sceneExtent};
  vkCmdSetViewport(commandBuffer, 0, 1, &viewport);
  vkCmdSetScissor(commandBuffer, 0, 1, &scissor);
  vkCmdBindPipeline(commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, renderer->pipeline);
  // The view matrix fills floats 0 to 15 and the projection 16 to 31, sent separately instead of
  // as a product.
  float matrices[32];
  std::memcpy(matrices, camera->view, 64);
  std::memcpy(matrices + 16, camera->projection, 64);
  // The stage flags and size match the layout's single range; Vulkan requires all stages of an
  // overlapped range to be named.
  vkCmdPushConstants(commandBuffer, renderer->layout, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                     sizeof matrices, matrices);
  const VkDeviceSize offset = 0;
  vkCmdBindVertexBuffers(commandBuffer, 0, 1, &renderer->buffer.buffer, &offset);
  vkCmdDraw(commandBuffer, renderer->stream.vertexCount, 1, 0, 0);
}

void getWeaponFxTelemetry(WeaponFxTelemetry* telemetry, const WeaponFxRenderer* renderer) {
  if (telemetry == nullptr) return;
  *telemetry = WeaponFxTelemetry{};
  if (renderer == nullptr) return;
  telemetry->used = renderer->stream.capacity.used;
  telemetry->peak = renderer->stream.capacity.peak;
  telemetry->capacity = kWeaponFxQuadCapacity;
  telemetry->rejected = renderer->stream.capacity.rejected;
}

}  // namespace qorv_native
