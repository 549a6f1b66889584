#version 450
// The effect kinds' shapes: tracer streaks and beam ribbons fade across
// their width and towards their tail, glows and shields are round, flashes
// have a hot core. Additive: the colour is weighted by alpha here.
layout(location = 0) in vec2 uv;
layout(location = 1) in vec4 colour;
layout(location = 2) in vec4 parameters;
layout(location = 0) out vec4 outColour;

void main() {
  int kind = int(parameters.x + 0.5);
  vec2 centred = uv * 2.0 - 1.0;
  float shape;
  if (kind == 1 || kind == 7) {
    // Across the ribbon; a head glow (y = 1 on kind 1) is round.
    float across = 1.0 - abs(centred.x);
    if (kind == 1 && parameters.y > 0.5) {
      shape = clamp(1.0 - dot(centred, centred), 0.0, 1.0);
    } else {
      shape = across * across * (kind == 1 ? uv.y : max(parameters.y, 0.44));
    }
  } else if (kind == 2) {
    float r = length(centred);
    shape = smoothstep(1.0, 0.85, r) * (0.35 + 0.65 * smoothstep(0.6, 0.98, r));
  } else {
    float r2 = dot(centred, centred);
    shape = clamp(1.0 - r2, 0.0, 1.0);
    shape *= shape;
  }
  float a = clamp(colour.a, 0.0, 1.0) * shape;
  outColour = vec4(colour.rgb * a, a);
}
