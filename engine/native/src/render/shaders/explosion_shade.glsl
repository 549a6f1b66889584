// The colour of a profile at an age: white-hot, then the profile's colour,
// then smoke; the accessibility setting tones the brightness down.
layout(location = 0) in vec4 shade;
layout(location = 1) in vec2 local;
layout(location = 0) out vec4 outColour;

vec3 explosionProfileColour(float profile) {
  if (profile < 0.5) return vec3(1.0, 0.45, 0.12);
  if (profile < 1.5) return vec3(0.2, 0.62, 1.0);
  if (profile < 2.5) return vec3(1.0, 0.32, 0.06);
  return vec3(0.82, 0.25, 1.0);
}

vec4 explosionColour(float t, float weight) {
  vec3 hot = mix(vec3(1.0, 0.95, 0.8), explosionProfileColour(shade.z), smoothstep(0.0, 0.35, t));
  vec3 colour = mix(hot, vec3(0.18, 0.16, 0.15), smoothstep(0.55, 1.0, t));
  float toned = shade.w > 1.5 ? 0.45 : (shade.w > 0.5 ? 0.7 : 1.0);
  float alpha = clamp(weight * (1.0 - t), 0.0, 1.0);
  return vec4(colour * toned, alpha);
}
