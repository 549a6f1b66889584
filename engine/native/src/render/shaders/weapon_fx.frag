#version 450
// The effect kinds' shapes: tracer streaks and beam ribbons fade across
// their width and towards their tail, glows are round, shields are shells
// with a bright rim, flashes have a hot core. Additive: the colour is
// weighted by alpha here.
layout(location = 0) in vec2 uv;
layout(location = 1) in vec4 colour;
layout(location = 2) in vec4 parameters;
layout(location = 0) out vec4 outColour;

const float kTau = 6.2831853;

// A stable value in [0, 1) per whole-number cell.
float cell_noise(float cell) {
  return fract(sin(cell * 12.9898) * 43758.5453);
}

// Kind 5, a relay shield seen from outside: parameters y = the sphere's
// radius in metres, z = 1 while the field is depleted, w = the shimmer
// phase. The square's half extent is 1.05 radii, so the sphere's outline
// lies at 1 / 1.05 of it.
float relay_shield(vec2 centred) {
  vec2 p = centred * 1.05;
  float r = length(p);
  float outline = 1.0 - smoothstep(0.98, 1.04, r);
  float facing = sqrt(max(1.0 - r * r, 0.0));  // the surface normal towards the viewer
  float rim = pow(1.0 - facing, 3.0);
  float radius = max(parameters.y, 0.1);
  float phase = parameters.w;
  // Latitude bands about a metre and a half apart drift up the shell.
  float bands = 0.5 + 0.5 * sin(p.y * radius * 4.0 - phase * 2.0);
  if (parameters.z < 0.5) {
    float body = 0.1 + 0.9 * rim;
    return outline * body * (0.8 + 0.2 * bands);
  }
  // Depleted: the shell has broken into arcs that stutter on and off, and
  // its face holds almost nothing.
  float turn = atan(p.y, p.x) / kTau + 0.5;
  float segment = floor(turn * 18.0 + phase * 0.15);
  float gap = step(0.4, fract(turn * 18.0 + phase * 0.15));
  float flicker = step(0.35, fract(cell_noise(segment) + phase * (0.6 + 0.8 * cell_noise(segment + 41.0))));
  float arcs = rim * rim * gap * (0.25 + 0.75 * flicker);
  return outline * (0.02 + 0.7 * arcs) * (0.9 + 0.1 * bands);
}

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
  } else if (kind == 5) {
    shape = relay_shield(centred);
  } else {
    float r2 = dot(centred, centred);
    shape = clamp(1.0 - r2, 0.0, 1.0);
    shape *= shape;
  }
  float a = clamp(colour.a, 0.0, 1.0) * shape;
  outColour = vec4(colour.rgb * a, a);
}
