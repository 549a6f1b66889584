#version 450
// The basic pipeline's fragment stage: the material's four textures and
// constants lit by the frame's global lights, the ambient colour, the
// environment's irradiance and the selected local lights.

layout(constant_id = 0) const uint kHdrScene = 0;
layout(constant_id = 1) const uint kShadows = 0;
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

void main() {
  // An entity's colour multiplies its model's base colour (a team colour on
  // a grey model), in proportion to the colour's alpha.
  const vec4 model = texture(baseColorTexture, texcoord) * material.baseColorFactor;
  const vec4 base = vec4(mix(model.rgb, model.rgb * instanceTint.rgb, clamp(instanceTint.a, 0.0, 1.0)), model.a);
  const vec3 emissive = texture(emissiveTexture, texcoord).rgb * material.emissiveFactor * material.emissiveStrength;
  vec3 n = normalize(worldNormal);
  if (!gl_FrontFacing) n = -n;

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
  for (uint i = 0u; i < local.selectedCount && i < 64u; ++i) {
    const vec4 positionRange = local.selected[3u * i];
    const vec4 colorWeight = local.selected[3u * i + 1u];
    const vec3 toLight = positionRange.xyz - worldPosition;
    const float distance = length(toLight);
    const float falloff = clamp(1.0 - distance / max(positionRange.w, 0.001), 0.0, 1.0);
    light += colorWeight.rgb * colorWeight.w * falloff * falloff * max(dot(n, toLight / max(distance, 0.001)), 0.0);
  }

  vec3 color = base.rgb * light + emissive;
  if (kMaterialView == 1u) color = base.rgb;
  if (kMaterialView == 2u) color = emissive;
  if (kMaterialView == 3u) color = n * 0.5 + 0.5;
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
