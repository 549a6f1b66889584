#version 450
// The bloom prefilter: level 0 of the pyramid (half the frame) holds the
// bright part of a 4-tap box over the scene, which the down-sampling blits
// then spread over the further levels.

#include "post_block.glsl"

layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 outColor;

void main() {
  const vec2 d = post.texel * 0.5;
  const vec3 box = 0.25 * (scene_at(uv + vec2(-d.x, -d.y)) + scene_at(uv + vec2(d.x, -d.y)) +
                           scene_at(uv + vec2(-d.x, d.y)) + scene_at(uv + vec2(d.x, d.y)));
  outColor = vec4(bright_part(box), 1.0);
}
