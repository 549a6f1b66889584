#version 450
// The shadow pipelines' vertex stage: the 64-byte model vertex and the
// 144-byte shadow instance, placed by the light's orthographic
// view-projection (depth 0 near to 1 far).

layout(location = 0) in vec3 inPosition;
layout(location = 1) in vec3 inNormal;
layout(location = 2) in vec4 inColor;  // the vertex colour or surface vector
layout(location = 3) in vec4 instanceWorld0;
layout(location = 4) in vec4 instanceWorld1;
layout(location = 5) in vec4 instanceWorld2;
layout(location = 6) in vec4 instanceWorld3;
layout(location = 7) in vec4 instanceTreatment;  // intensity, parameter, derived, kind
layout(location = 8) in vec4 instanceMaterial;   // procedural material, or the third effect set
layout(location = 9) in vec4 instanceTerrain;
layout(location = 10) in vec4 instanceLook;      // effect value, level of detail, effect set, dither
layout(location = 11) in vec4 instanceMorph;

layout(push_constant) uniform Light {
  mat4 viewProjection;
} light;

layout(location = 0) out float dither;

void main() {
  const mat4 world = mat4(instanceWorld0, instanceWorld1, instanceWorld2, instanceWorld3);
  dither = instanceLook.w;
  gl_Position = light.viewProjection * (world * vec4(inPosition, 1.0));
}
