#version 450
// The tone-mapping stage: the scene times the exposure plus the bloom (the
// pyramid's levels, or a thresholded 9-tap of the scene), through the
// renderer's soft curve, encoded for the display.
// Constant 0 is the policy's post quality: 2 samples each pyramid level
// with a 4-tap tent instead of one tap.

#include "post_block.glsl"

layout(constant_id = 0) const uint postQuality = 0;

layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 outColor;

vec3 pyramid_bloom() {
  vec3 sum = vec3(0.0);
  float weights = 0.0;
  const int levels = int(post.levels + 0.5);
  for (int level = 0; level < levels && level < 4; ++level) {
    const float weight = 1.0 / float(level + 1);
    vec3 texel;
    if (postQuality >= 2u) {
      const vec2 d = post.texel * float(2 << level) * 0.5;
      texel = 0.25 * (textureLod(bloomSource, uv + vec2(-d.x, -d.y), float(level)).rgb +
                      textureLod(bloomSource, uv + vec2(d.x, -d.y), float(level)).rgb +
                      textureLod(bloomSource, uv + vec2(-d.x, d.y), float(level)).rgb +
                      textureLod(bloomSource, uv + vec2(d.x, d.y), float(level)).rgb);
    } else {
      texel = textureLod(bloomSource, uv, float(level)).rgb;
    }
    sum += texel * weight;
    weights += weight;
  }
  return weights > 0.0 ? sum / weights * 2.0 : vec3(0.0);
}

vec3 threshold_bloom() {
  vec3 sum = vec3(0.0);
  const vec2 step = post.texel * 3.0;
  for (int y = -1; y <= 1; ++y) {
    for (int x = -1; x <= 1; ++x) {
      sum += bright_part(scene_at(uv + vec2(float(x), float(y)) * step));
    }
  }
  return sum / 9.0;
}

// The sRGB transfer function of a linear value in [0, 1]: the swapchain is
// a UNORM image in the sRGB non-linear colour space.
vec3 encode_srgb(vec3 linear) {
  const vec3 low = linear * 12.92;
  const vec3 high = 1.055 * pow(linear, vec3(1.0 / 2.4)) - 0.055;
  return mix(high, low, lessThanEqual(linear, vec3(0.0031308)));
}

void main() {
  vec3 color = scene_at(uv) * post.exposure;
  if (post.bloomMode > 1.5) {
    color += pyramid_bloom() * post.bloomIntensity;
  } else if (post.bloomMode > 0.5) {
    color += threshold_bloom() * post.bloomIntensity;
  }
  color = color / (1.0 + max(max(color.r, color.g), color.b) * 0.25);
  color = encode_srgb(clamp(color, vec3(0.0), vec3(1.0)));
  outColor = vec4(color, 1.0);
}
