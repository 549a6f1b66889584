// The push block both post-process draws read, and the bright part of the
// scene the bloom starts from.

layout(set = 0, binding = 0) uniform sampler2D sceneColor;
layout(set = 0, binding = 1) uniform sampler2D bloomSource;  // the pyramid, or the scene colour again

layout(push_constant) uniform PostBlock {
  float exposure;
  float bloomThreshold;
  float bloomIntensity;
  float bloomMode;  // 0 off, 1 threshold 9-tap, 2 pyramid (and the prefilter draw)
  vec2 texel;       // 1 / frame width, 1 / frame height
  float levels;
  float postQuality;
  float sceneScale;  // the part of the scene colour the primary pass drew
} post;

// The scene colour at a frame coordinate (0..1 over the frame).
vec3 scene_at(vec2 frameUv) {
  return max(texture(sceneColor, clamp(frameUv, vec2(0.0), vec2(1.0)) * post.sceneScale).rgb, vec3(0.0));
}

// What exceeds the threshold, with a soft knee of half the threshold.
vec3 bright_part(vec3 color) {
  const float peak = max(max(color.r, color.g), color.b);
  const float knee = max(post.bloomThreshold * 0.5, 1e-4);
  const float soft = clamp(peak - post.bloomThreshold + knee, 0.0, 2.0 * knee);
  const float weight = max(soft * soft / (4.0 * knee), peak - post.bloomThreshold) / max(peak, 1e-4);
  return color * max(weight, 0.0);
}
