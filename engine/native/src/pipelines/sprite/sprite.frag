#version 450
// The sprite fragment stage: the atlas texel times the straight vertex
// colour. Constant 0 is 1 when the target is the high-dynamic-range scene:
// interface colours are display values, so they are taken back to linear
// light there and come out of the tone map as authored.

layout(constant_id = 0) const uint hdrTarget = 0;

layout(set = 0, binding = 0) uniform sampler2D atlas;

layout(location = 0) in vec2 texcoord;
layout(location = 1) in vec4 color;

layout(location = 0) out vec4 outColor;

void main() {
  vec4 texel = texture(atlas, texcoord) * color;
  if (hdrTarget != 0u) {
    texel.rgb = pow(max(texel.rgb, vec3(0.0)), vec3(2.2));
  }
  outColor = texel;
}
