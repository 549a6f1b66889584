// The shared particle vertex program: a camera-facing quad of the particle's
// size at its position; a free slot collapses outside the clip volume.
layout(location = 0) in vec3 quadPosition;
layout(location = 2) in vec2 quadUv;
layout(location = 4) in vec4 positionAge;
layout(location = 5) in vec4 velocityLifetime;
#ifdef PARTICLE_STYLE_COLOUR
layout(location = 6) in vec4 particleColour;
#endif
layout(location = 7) in vec4 shape;
layout(location = 8) in vec4 extra;
layout(location = 9) in float size;
layout(location = 10) in float alive;

layout(location = 0) out vec2 uv;
layout(location = 1) out vec4 colour;
layout(location = 2) out vec4 values;

void main() {
  if (alive < 0.5) {
    gl_Position = vec4(0.0, 0.0, 2.0, 1.0);
    uv = vec2(0.0);
    colour = vec4(0.0);
    values = vec4(0.0);
    return;
  }
  vec3 right = vec3(transform.view[0][0], transform.view[1][0], transform.view[2][0]);
  vec3 up = vec3(transform.view[0][1], transform.view[1][1], transform.view[2][1]);
  float c = cos(shape.x);
  float s = sin(shape.x);
  vec2 corner = vec2(c * quadPosition.x - s * quadPosition.y, s * quadPosition.x + c * quadPosition.y);
  vec3 world = positionAge.xyz + (right * corner.x + up * corner.y) * (2.0 * size);
  gl_Position = transform.projection * transform.view * vec4(world, 1.0);
  uv = quadUv;
  float t = clamp(positionAge.w / max(velocityLifetime.w, 0.001), 0.0, 1.0);
#ifdef PARTICLE_STYLE_COLOUR
  colour = particleColour;
#else
  colour = vec4(PARTICLE_TINT, 1.0 - t);
#endif
  values = vec4(t, extra.xyz);
}
