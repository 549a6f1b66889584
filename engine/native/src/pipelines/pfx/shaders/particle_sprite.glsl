// The shared particle fragment program: the material's sprite tinted by the
// particle colour; the plume programs shape it by their quality constant.
layout(set = 1, binding = 0) uniform sampler2D sprite;
layout(location = 0) in vec2 uv;
layout(location = 1) in vec4 colour;
layout(location = 2) in vec4 values;
layout(location = 0) out vec4 outColour;
#ifdef PARTICLE_PLUME
layout(constant_id = 0) const uint plumeQuality = 1u;
#endif

void main() {
  vec4 texel = texture(sprite, uv);
  vec4 result = texel * colour;
#ifdef PARTICLE_PLUME
  // The plume's density along the view ray through the sprite.
  uint samples = plumeQuality >= 2u ? 6u : (plumeQuality == 1u ? 4u : 1u);
  float density = 0.0;
  for (uint i = 0u; i < samples; ++i) {
    float d = (float(i) + 0.5) / float(samples);
    density += exp(-4.0 * d * values.x);
  }
  result.a *= density / float(samples);
#endif
  outColour = result;
}
