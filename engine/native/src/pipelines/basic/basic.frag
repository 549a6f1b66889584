#version 450
// The basic pipeline's fragment stage: the material's four textures and
// constants lit by the frame's global lights, the ambient colour, the
// environment's irradiance and the selected local lights; the celestial
// sky, told apart by the vertex stage, shaded from its instance's channels.

layout(constant_id = 0) const uint kHdrScene = 0;
layout(constant_id = 1) const uint kShadows = 0;
layout(constant_id = 3) const uint kCelestialQuality = 0;  // the tier: 0 low to 3 ultra
layout(constant_id = 8) const uint kMaterialView = 0;  // 0 lit, 1 base colour, 2 emissive, 3 normals, 4 wireframe

struct Light {
  vec4 positionRange;
  vec4 colorOne;
  vec4 directionCone;
  vec4 kindIntensityWords;  // kind (bits), intensity, auxiliary word, identity
};

layout(set = 1, binding = 0) uniform Lighting {
  Light lights[5];
  vec4 ambient;
  vec4 cameraPosition;
  int lightCount;
  float sceneOpacity;
  mat4 lightViewProjection;
  vec2 receiverBias;
  float qualityFactor;
  float shadowsEnabled;
} lighting;
layout(set = 1, binding = 1) uniform sampler2D environmentIrradiance;
layout(set = 1, binding = 2) uniform sampler2D environmentSpecular;
layout(set = 1, binding = 3) uniform sampler2D environmentBrdf;
layout(set = 1, binding = 4) uniform LocalLighting {
  vec2 gridOrigin;
  float inverseCellSize;
  float cellSize;
  uint selectedCount;
  uint gridDimension;
  uint lightsPerCell;
  uint candidateCount;
  vec4 selected[192];  // three vectors a light
  uvec4 cellCounts[256];
  uvec4 cellLists[512];
} local;

layout(set = 2, binding = 0) uniform sampler2D baseColorTexture;
layout(set = 2, binding = 1) uniform sampler2D normalTexture;
layout(set = 2, binding = 2) uniform sampler2D metallicRoughnessTexture;
layout(set = 2, binding = 3) uniform sampler2D emissiveTexture;
layout(set = 3, binding = 0) uniform sampler2DShadow shadowMap;

layout(push_constant) uniform Material {
  vec4 baseColorFactor;
  float metallicFactor;
  float roughnessFactor;
  float normalScale;
  float modelClass;
  vec3 emissiveFactor;
  float emissiveStrength;
} material;

layout(location = 0) in vec3 worldPosition;
layout(location = 1) in vec3 worldNormal;
layout(location = 2) in vec2 texcoord;
layout(location = 3) in vec4 vertexColor;
layout(location = 4) in float instanceAlpha;
layout(location = 5) in vec4 instanceTint;  // the entity's colour, applied by its alpha (0: none)

layout(location = 0) out vec4 outColor;

const uint kPoint = 0u;
const uint kSpot = 1u;
const uint kDirectional = 2u;
const uint kFourth = 3u;

// The share of a global point or spot light that reaches a surface
// `distance` away. A light without a range (0 or not a number) has no
// falloff; one with a range follows the inverse-square law, windowed so that
// it reaches zero smoothly at the range (the windowing glTF's punctual lights
// recommend), with distances below 0.1 counted as 0.1.
float rangedFalloff(float distance, float range) {
  if (!(range > 0.0)) return 1.0;
  const float ratio = distance / range;
  const float window = clamp(1.0 - ratio * ratio * ratio * ratio, 0.0, 1.0);
  return window * window / max(distance * distance, 0.01);
}

// The sRGB transfer function of a linear value in [0, 1].
vec3 encodeSrgb(vec3 linear) {
  const vec3 low = linear * 12.92;
  const vec3 high = 1.055 * pow(linear, vec3(1.0 / 2.4)) - 0.055;
  return mix(high, low, lessThanEqual(linear, vec3(0.0031308)));
}

// The share of the sun's light that reaches `position` through the
// directional shadow map: 1 with shadows off, outside the map or beyond its
// depth range; a 3 x 3 comparison filter softens the edges. The receiver
// bias grows as the surface turns away from the sun, whose direction is the
// depth axis of the light's matrix.
float directionalShadow(vec3 position, vec3 n) {
  if (kShadows == 0u || lighting.shadowsEnabled < 0.5) return 1.0;
  const mat4 m = lighting.lightViewProjection;
  const vec4 clip = m * vec4(position, 1.0);
  if (!(clip.w > 0.0)) return 1.0;
  const vec3 ndc = clip.xyz / clip.w;
  if (ndc.z <= 0.0 || ndc.z >= 1.0) return 1.0;
  const vec3 toSun = -normalize(vec3(m[0][2], m[1][2], m[2][2]));
  const float facing = clamp(dot(n, toSun), 0.0, 1.0);
  const float depth = ndc.z - (lighting.receiverBias.x + lighting.receiverBias.y * (1.0 - facing));
  const vec2 uv = ndc.xy * 0.5 + 0.5;
  const vec2 texel = 1.0 / vec2(textureSize(shadowMap, 0));
  float lit = 0.0;
  for (int y = -1; y <= 1; ++y) {
    for (int x = -1; x <= 1; ++x) lit += texture(shadowMap, vec3(uv + vec2(x, y) * texel, depth));
  }
  return lit / 9.0;
}

// ---- The celestial sky -----------------------------------------------------
//
// The sky mesh carries its whole environment in the instance's channels:
//   treatment colour: primary azimuth (w * 90 - 45), primary elevation
//     (w * 40 - 12), ring inclination (w * 60 + 8), sun azimuth (w * 360 - 180);
//   treatment: seed, family (0 rocky, 1 gas giant, 2 eclipse), -, -;
//   procedural material: primary radius, ring outer radius (in primary
//     radii, 0 without a ring), sun radius (radians), the body's albedo;
//   procedural terrain: ring flag, the body's feature scale, lead body
//     radius (radians), sun elevation (w * 54 - 18);
//   colour: star, nebula and body seeds (/ 9,999,999), layer mask / 15
//     (1 stars, 2 nebula, 4 primary body and ring, 8 sun).
// Angles are degrees; azimuth 0 looks along +Z and 90 along +X, elevation
// 90 along +Y. The sky is emitted light: the arena's lights do not reach it.

layout(location = 10) flat in vec4 skyCentre;
layout(location = 11) flat in vec4 skyTreatmentColor;
layout(location = 12) flat in vec4 skyTreatment;
layout(location = 13) flat in vec4 skyProceduralMaterial;
layout(location = 14) flat in vec4 skyProceduralTerrain;
layout(location = 15) flat in vec4 skyColour;  // unblended, so that the seeds read back whole

// Integer hashing, so that every device draws the same sky.
uint skyHash(uint x) {
  x ^= x >> 16;
  x *= 0x7feb352du;
  x ^= x >> 15;
  x *= 0x846ca68bu;
  x ^= x >> 16;
  return x;
}

// One round for a lattice point: the coordinates spread by large odd
// factors, so that neighbouring points hash apart.
uint skyHash3(ivec3 c, uint seed) {
  return skyHash(uint(c.x) * 0x8da6b343u ^ uint(c.y) * 0xd8163841u ^ uint(c.z) * 0xcb1ab31fu ^ seed * 0x9e3779b9u);
}

// A value in [0, 1) from a hash.
float skyUnit(uint h) { return float(h >> 8) * (1.0 / 16777216.0); }

float skyValueNoise(vec3 p, uint seed) {
  const vec3 cell = floor(p);
  const vec3 f = p - cell;
  const vec3 u = f * f * (3.0 - 2.0 * f);
  const ivec3 c = ivec3(cell);
  const float a = skyUnit(skyHash3(c, seed));
  const float b = skyUnit(skyHash3(c + ivec3(1, 0, 0), seed));
  const float d = skyUnit(skyHash3(c + ivec3(0, 1, 0), seed));
  const float e = skyUnit(skyHash3(c + ivec3(1, 1, 0), seed));
  const float g = skyUnit(skyHash3(c + ivec3(0, 0, 1), seed));
  const float h = skyUnit(skyHash3(c + ivec3(1, 0, 1), seed));
  const float i = skyUnit(skyHash3(c + ivec3(0, 1, 1), seed));
  const float j = skyUnit(skyHash3(c + ivec3(1, 1, 1), seed));
  return mix(mix(mix(a, b, u.x), mix(d, e, u.x), u.y), mix(mix(g, h, u.x), mix(i, j, u.x), u.y), u.z);
}

// Fractal noise in [0, 1] of `octaves` octaves.
float skyFbm(vec3 p, uint seed, uint octaves) {
  float sum = 0.0;
  float amplitude = 0.5;
  float total = 0.0;
  for (uint o = 0u; o < octaves; ++o) {
    sum += amplitude * skyValueNoise(p, seed + o * 0x9e3779b9u);
    total += amplitude;
    p = p * 2.03 + vec3(17.13, 5.71, 11.37);
    amplitude *= 0.5;
  }
  return sum / total;
}

vec3 skyDirection(float azimuthDegrees, float elevationDegrees) {
  const float a = radians(azimuthDegrees);
  const float e = radians(elevationDegrees);
  return vec3(cos(e) * sin(a), sin(e), cos(e) * cos(a));
}

vec3 skyHue(float hue, float saturation, float value) {
  const vec3 k = clamp(abs(fract(hue + vec3(0.0, 2.0 / 3.0, 1.0 / 3.0)) * 6.0 - 3.0) - 1.0, 0.0, 1.0);
  return value * mix(vec3(1.0), k, saturation);
}

// Stars: points in the cells of a cube map around the viewer, one layer of
// cells at the lowest celestial quality, three at high and above. `pixel`
// is the angle one pixel spans, so a star stays about a pixel wide.
vec3 skyStars(vec3 d, uint seed, float pixel) {
  const vec3 a = abs(d);
  uint face;
  vec2 uv;
  if (a.x >= a.y && a.x >= a.z) {
    face = d.x > 0.0 ? 0u : 1u;
    uv = d.zy / a.x;
  } else if (a.y >= a.z) {
    face = d.y > 0.0 ? 2u : 3u;
    uv = d.xz / a.y;
  } else {
    face = d.z > 0.0 ? 4u : 5u;
    uv = d.xy / a.z;
  }
  const float faceSign = (face & 1u) == 0u ? 1.0 : -1.0;
  const uint layers = 1u + min(kCelestialQuality, 2u);
  const float radius = max(pixel * 0.55, 0.0006);
  vec3 sum = vec3(0.0);
  for (uint layer = 0u; layer < layers; ++layer) {
    const float cells = 40.0 + 35.0 * float(layer);
    const vec2 grid = (uv * 0.5 + 0.5) * cells;
    const ivec2 cell = ivec2(floor(grid));
    const uint h = skyHash3(ivec3(cell, int(face)), seed + layer * 0x632be5abu);
    if (skyUnit(h) > 0.3 - 0.08 * float(layer)) continue;
    const vec2 jitter = vec2(skyUnit(skyHash(h ^ 0x1u)), skyUnit(skyHash(h ^ 0x2u))) * 0.5 + 0.25;
    const vec2 at = (vec2(cell) + jitter) / cells * 2.0 - 1.0;
    vec3 star;
    if (face < 2u) {
      star = vec3(faceSign, at.y, at.x);
    } else if (face < 4u) {
      star = vec3(at.x, faceSign, at.y);
    } else {
      star = vec3(at.x, at.y, faceSign);
    }
    const float angle = length(cross(d, normalize(star)));
    const float brightness = pow(skyUnit(skyHash(h ^ 0x3u)), 5.0) * 2.5 + 0.04;
    const vec3 tint = mix(vec3(0.7, 0.8, 1.0), vec3(1.0, 0.78, 0.55), skyUnit(skyHash(h ^ 0x4u)));
    sum += tint * brightness / float(1u + 2u * layer) * exp(-(angle * angle) / (radius * radius));
  }
  return sum;
}

// The nebula: a band of coloured cloud across the sky, tilted by the seed,
// with more octaves at higher celestial quality.
vec3 skyNebula(vec3 d, uint seed) {
  const uint octaves = 2u + min(kCelestialQuality, 3u);
  const vec3 tilt = vec3(skyUnit(skyHash(seed ^ 0x11u)) - 0.5, 1.0, skyUnit(skyHash(seed ^ 0x12u)) - 0.5);
  const float across = dot(d, normalize(tilt));
  const float band = exp(-(across * across) / 0.12);
  const vec3 offset = vec3(skyUnit(skyHash(seed ^ 0x13u)), skyUnit(skyHash(seed ^ 0x14u)),
                           skyUnit(skyHash(seed ^ 0x15u))) * 64.0;
  const float cloud = skyFbm(d * 2.4 + offset, seed, octaves);
  const float wisp = kCelestialQuality > 0u ? skyFbm(d * 6.0 + offset.zxy, seed ^ 0x5bd1e995u, octaves) : cloud;
  const float hue = skyUnit(skyHash(seed ^ 0x16u));
  const vec3 near = skyHue(hue, 0.7, 1.0);
  const vec3 far = skyHue(fract(hue + 0.18 + 0.3 * skyUnit(skyHash(seed ^ 0x17u))), 0.6, 1.0);
  const float density = smoothstep(0.42, 0.8, cloud) * (0.25 + 0.75 * band);
  return mix(near, far, wisp) * (density * 0.09 + band * 0.012);
}

// Where the ray from `origin` along `d` first meets the sphere of `radius`
// around `centre`: the distance along the ray, or -1 when it misses.
float skySphere(vec3 origin, vec3 d, vec3 centre, float radius) {
  const vec3 o = centre - origin;
  const float b = dot(d, o);
  const float h = b * b - dot(o, o) + radius * radius;
  if (h < 0.0) return -1.0;
  const float t = b - sqrt(h);
  return t > 0.0 ? t : -1.0;
}

// The sky's emitted light along the view direction `d`, `pixel` the angle
// a pixel spans. Bodies sit at unit distance, their angular radii giving
// their size.
vec3 celestialSky(vec3 d, float pixel) {
  const float family = skyTreatment.y;
  const uint seed = uint(max(skyTreatment.x, 0.0));
  const uint starSeed = uint(skyColour.x * 9999999.0 + 0.5);
  const uint nebulaSeed = uint(skyColour.y * 9999999.0 + 0.5);
  const uint bodySeed = uint(skyColour.z * 9999999.0 + 0.5);
  const uint layers = uint(skyColour.w * 15.0 + 0.5);
  const vec3 primary = skyDirection(skyTreatmentColor.x * 90.0 - 45.0, skyTreatmentColor.y * 40.0 - 12.0);
  const float inclination = radians(skyTreatmentColor.z * 60.0 + 8.0);
  const float sunAzimuth = skyTreatmentColor.w * 360.0 - 180.0;
  const float sunElevation = skyProceduralTerrain.w * 54.0 - 18.0;
  const vec3 sun = skyDirection(sunAzimuth, sunElevation);
  const float bodyRadius = sin(clamp(skyProceduralMaterial.x, 0.0, 1.2));
  const float ringOuter = skyProceduralTerrain.x > 0.5 ? skyProceduralMaterial.y : 0.0;
  const float sunRadius = max(skyProceduralMaterial.z, 0.002);
  const float albedo = skyProceduralMaterial.w;
  const float featureScale = skyProceduralTerrain.y;
  const vec3 sunColour = vec3(1.0, 0.93, 0.82);

  // The backdrop, a little brighter towards the horizon.
  vec3 colour = vec3(0.004, 0.007, 0.018) + vec3(0.004, 0.006, 0.012) * (1.0 - abs(d.y));
  if ((layers & 1u) != 0u) colour += skyStars(d, starSeed ^ seed, pixel);
  if ((layers & 2u) != 0u) colour += skyNebula(d, nebulaSeed ^ (seed * 0x27d4eb2du));

  // The sun: a disc and its glow; an eclipse puts the lead body over it,
  // leaving a crescent and a corona.
  if ((layers & 8u) != 0u) {
    const float angle = acos(clamp(dot(d, sun), -1.0, 1.0));
    float disc = 1.0 - smoothstep(sunRadius - pixel, sunRadius + pixel, angle);
    vec3 glow = sunColour * (0.5 * exp(-angle / (sunRadius * 1.2)) + 0.08 * exp(-angle / (sunRadius * 7.0)));
    if (family > 1.5) {
      const vec3 cover = skyDirection(sunAzimuth + 0.8, sunElevation - 0.35);
      const float coverRadius = max(skyProceduralTerrain.z, sunRadius * 0.9);
      const float coverAngle = acos(clamp(dot(d, cover), -1.0, 1.0));
      const float covered = 1.0 - smoothstep(coverRadius - pixel, coverRadius + pixel, coverAngle);
      disc *= 1.0 - covered;
      glow *= 1.0 - 0.85 * covered;
      const vec3 east = normalize(cross(vec3(0.0, 1.0, 0.0), sun));
      const vec3 north = cross(sun, east);
      const float polar = atan(dot(d, north), dot(d, east));
      float streaks = 1.0;
      if (kCelestialQuality > 0u) streaks = 0.6 + 0.4 * skyValueNoise(vec3(polar * 3.0, 0.0, 0.0), bodySeed);
      const float corona = exp(-max(angle - sunRadius, 0.0) / (sunRadius * 0.7));
      glow += vec3(0.75, 0.85, 1.0) * 0.9 * streaks * corona * (1.0 - covered);
    }
    colour += glow + sunColour * 24.0 * disc;
  }

  if ((layers & 4u) == 0u) return colour;

  // The primary body: a sphere at unit distance lit by the sun, its pole
  // tilted by the ring inclination; then its ring, the same tilt.
  const vec3 up = normalize(vec3(0.0, 1.0, 0.0) - primary * primary.y);
  const vec3 side = cross(primary, up);
  const float roll = (skyUnit(skyHash(bodySeed ^ 0x21u)) - 0.5) * 0.7;
  const vec3 rolled = cos(roll) * up + sin(roll) * side;
  const vec3 pole = normalize(cos(inclination) * rolled - sin(inclination) * primary);
  const float bodyT = skySphere(vec3(0.0), d, primary, bodyRadius);
  const uint octaves = 2u + min(kCelestialQuality, 3u);
  const float hue = skyUnit(skyHash(bodySeed ^ 0x22u));
  if (bodyT > 0.0) {
    const vec3 n = normalize(bodyT * d - primary);
    const vec3 local = vec3(dot(n, rolled), dot(n, pole), dot(n, side));
    vec3 surface;
    if (family > 0.5 && family < 1.5) {
      // A gas giant: bands along its latitude, stirred by turbulence.
      const float turbulence = skyFbm(local * 3.0 * featureScale, bodySeed, octaves);
      const float bands = 0.5 + 0.5 * sin(local.y * 14.0 * featureScale + turbulence * 5.0);
      const vec3 light = skyHue(fract(0.06 + hue * 0.5), 0.35, 0.95);
      const vec3 dark = skyHue(fract(0.02 + hue * 0.5 + 0.04), 0.55, 0.55);
      surface = mix(dark, light, bands);
    } else {
      // A rocky body: continents and craters of the body seed.
      const float land = skyFbm(local * 2.2 * featureScale, bodySeed, octaves);
      const float detail = skyFbm(local * 9.0 * featureScale, bodySeed ^ 0x68e31da4u, octaves);
      const vec3 low = skyHue(fract(0.55 + hue * 0.15), 0.3, 0.35);
      const vec3 high = skyHue(fract(0.05 + hue * 0.1), 0.35, 0.75);
      surface = mix(low, high, smoothstep(0.42, 0.58, land)) * (0.75 + 0.5 * detail);
    }
    const float lit = dot(n, sun);
    const float day = smoothstep(-0.08, 0.35, lit) * max(lit, 0.0) + 0.06 * smoothstep(-0.1, 0.2, lit);
    const float rim = pow(1.0 - clamp(dot(n, -d), 0.0, 1.0), 3.0);
    colour = surface * albedo * (1.6 * day + 0.012) + skyHue(fract(0.58 + hue * 0.2), 0.5, 1.0) * rim *
             (0.05 + 0.9 * smoothstep(-0.3, 0.3, lit));
  }
  if (ringOuter > 1.0) {
    const float facing = dot(d, pole);
    if (abs(facing) > 1e-4) {
      const float t = dot(primary, pole) / facing;
      const float r = length(t * d - primary) / bodyRadius;
      const float inner = 1.18;
      if (t > 0.0 && r > inner && r < ringOuter && (bodyT < 0.0 || t < bodyT)) {
        const float across = (r - inner) / (ringOuter - inner);
        float density = 0.55 + 0.45 * skyValueNoise(vec3(r * 26.0, 0.0, 0.0), bodySeed ^ 0x31u);
        if (kCelestialQuality > 0u) density *= 0.7 + 0.3 * skyValueNoise(vec3(r * 90.0, 0.0, 0.0), bodySeed ^ 0x32u);
        const float fromGap = (across - 0.62) / 0.04;
        density *= 1.0 - 0.85 * exp(-fromGap * fromGap);  // the gap
        density *= smoothstep(0.0, 0.06, across) * smoothstep(1.0, 0.92, across);
        float sunlit = 0.3 + 0.7 * abs(dot(pole, sun));
        if (kCelestialQuality > 0u && skySphere(t * d, sun, primary, bodyRadius) > 0.0) sunlit *= 0.15;
        const vec3 ring = skyHue(fract(0.08 + hue * 0.5), 0.3, 0.9) * albedo * 1.4 * sunlit;
        colour = mix(colour, ring, clamp(density, 0.0, 1.0) * 0.85);
      }
    }
  }
  return colour;
}

// Adds to `light` what the selected local lights give a surface at
// `position` facing `n`. The grid on the horizontal plane lists, for each of
// its cells, the selected lights whose range reaches the cell, in selection
// order; a light a cell does not list adds nothing there, and none reaches
// beyond the grid, so a fragment walks its own cell's list only. A full cell
// may have turned a light away: its fragments walk the whole selection.
void addLocalLights(inout vec3 light, vec3 position, vec3 n) {
  const uint selected = min(local.selectedCount, 64u);
  if (selected == 0u) return;
  const vec2 at = (position.xz - local.gridOrigin) * local.inverseCellSize;
  const float cells = float(min(local.gridDimension, 16u));
  if (!(at.x >= 0.0 && at.y >= 0.0 && at.x < cells && at.y < cells)) return;
  const uint cell = uint(at.y) * 16u + uint(at.x);  // rows along z, columns along x
  const uint listed = local.cellCounts[cell].x;
  const bool whole = listed >= local.lightsPerCell;
  const uint count = whole ? selected : min(listed, 8u);
  for (uint k = 0u; k < count; ++k) {
    const uint i = whole ? k : local.cellLists[2u * cell + (k >> 2u)][k & 3u];
    if (i >= selected) continue;
    const vec4 positionRange = local.selected[3u * i];
    const vec4 colorWeight = local.selected[3u * i + 1u];
    const vec3 toLight = positionRange.xyz - position;
    const float distance = length(toLight);
    const float falloff = clamp(1.0 - distance / max(positionRange.w, 0.001), 0.0, 1.0);
    light += colorWeight.rgb * colorWeight.w * falloff * falloff * max(dot(n, toLight / max(distance, 0.001)), 0.0);
  }
}

// The lit colour of a surface of base colour `base`: the global lights, the
// ambient colour, the environment's irradiance and the local lights, plus
// the material's emission; or one of the material views.
vec3 litSurface(vec3 base) {
  const vec3 emissive = texture(emissiveTexture, texcoord).rgb * material.emissiveFactor * material.emissiveStrength;
  vec3 n = normalize(worldNormal);
  if (!gl_FrontFacing) n = -n;
  if (kMaterialView == 3u) return n * 0.5 + 0.5;

  const float sunShadow = directionalShadow(worldPosition, n);
  bool sunSeen = false;  // the first directional light is the sun that casts
  vec3 light = lighting.ambient.rgb + texture(environmentIrradiance, vec2(0.5, 0.5 - 0.5 * n.y)).rgb;
  for (int i = 0; i < lighting.lightCount && i < 5; ++i) {
    const Light l = lighting.lights[i];
    const uint kind = floatBitsToUint(l.kindIntensityWords.x);
    const vec3 radiance = l.colorOne.rgb * l.kindIntensityWords.y;
    if (kind == kFourth) {
      light += radiance * 0.5;
    } else if (kind == kDirectional) {
      light += radiance * max(dot(n, -normalize(l.directionCone.xyz)), 0.0) * 0.25 * (sunSeen ? 1.0 : sunShadow);
      sunSeen = true;
    } else {
      const vec3 toLight = l.positionRange.xyz - worldPosition;
      const float falloff = rangedFalloff(length(toLight), l.positionRange.w);
      light += radiance * max(dot(n, normalize(toLight)), 0.0) * 0.25 * falloff;
    }
  }
  addLocalLights(light, worldPosition, n);

  if (kMaterialView == 1u) return base;
  if (kMaterialView == 2u) return emissive;
  return base * light + emissive;
}

void main() {
  // An entity's colour multiplies its model's base colour (a team colour on
  // a grey model), in proportion to the colour's alpha.
  const vec4 model = texture(baseColorTexture, texcoord) * material.baseColorFactor;
  const vec4 base = vec4(mix(model.rgb, model.rgb * instanceTint.rgb, clamp(instanceTint.a, 0.0, 1.0)), model.a);
  // The angle one pixel spans on the sky (derivatives taken in uniform flow).
  const float skyPixel = length(fwidth(worldPosition)) / max(length(worldPosition - skyCentre.xyz), 1e-3);

  // The sky is emitted light: the arena's lights are not worked out for it.
  // (The branch is the same for a whole primitive, whose inputs are flat.)
  vec3 color;
  if (skyCentre.w > 0.5 && kMaterialView != 3u) {
    color = celestialSky(normalize(worldPosition - skyCentre.xyz), skyPixel);
  } else {
    color = litSurface(base.rgb);
  }
  const float alpha = base.a * instanceAlpha * clamp(lighting.sceneOpacity, 0.0, 1.0);
  if (kHdrScene != 0u) {
    // The post-process pass tone-maps the HDR scene, and its bloom needs
    // what lies above 1.
    outColor = vec4(max(color, vec3(0.0)), alpha);
    return;
  }
  color = color / (1.0 + max(max(color.r, color.g), color.b) * 0.25);
  // Without the HDR scene the pass draws straight into the swapchain image,
  // a UNORM format in the sRGB non-linear colour space: the display reads
  // what it holds as encoded values, so the lit colour is encoded here.
  color = clamp(color, vec3(0.0), vec3(1.0));
  if (kMaterialView == 0u) color = encodeSrgb(color);
  outColor = vec4(color, alpha);
}
