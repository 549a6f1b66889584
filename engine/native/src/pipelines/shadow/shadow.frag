#version 450
// The shadow pipelines' fragment stage, used by casters that fade between
// levels of detail or carry an effect set: a caster fading by its dither
// value drops that share of its texels in an ordered 4 x 4 pattern, so its
// shadow fades with it. The depth is the rasteriser's.

layout(location = 0) in float dither;

// The 4 x 4 ordered threshold of a pixel, in (0, 1).
float threshold(uvec2 pixel) {
  const uint bayer[16] = uint[16](0u, 8u, 2u, 10u, 12u, 4u, 14u, 6u, 3u, 11u, 1u, 9u, 15u, 7u, 13u, 5u);
  return (float(bayer[(pixel.y & 3u) * 4u + (pixel.x & 3u)]) + 0.5) / 16.0;
}

void main() {
  if (dither != 0.0 && threshold(uvec2(gl_FragCoord.xy)) < abs(dither)) discard;
}
