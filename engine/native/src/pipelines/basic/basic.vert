#version 450
// The basic pipeline's vertex stage: the 64-byte model vertex and the
// 208-byte instance record, placed by the frame's view and projection (depth
// 0 to w, Y already flipped by the camera's projection). It also tells the
// fragment stage whether the instance is the celestial sky and hands it the
// sky's channels.

layout(location = 0) in vec3 inPosition;
layout(location = 1) in vec3 inNormal;
layout(location = 2) in vec2 inTexcoord;
layout(location = 3) in vec4 inTangent;
layout(location = 4) in vec4 inColor;
layout(location = 5) in vec4 instanceWorld0;
layout(location = 6) in vec4 instanceWorld1;
layout(location = 7) in vec4 instanceWorld2;
layout(location = 8) in vec4 instanceWorld3;
layout(location = 9) in vec4 instanceTreatmentColor;
layout(location = 10) in vec4 instanceTreatment;
layout(location = 11) in vec4 instanceProceduralMaterial;
layout(location = 12) in vec4 instanceProceduralTerrain;
layout(location = 13) in vec4 instanceDebugColor;
layout(location = 14) in vec4 instanceLook;  // alpha, level of detail, winding, dither
layout(location = 15) in vec4 instanceEffect0;
layout(location = 16) in vec4 instanceEffect1;
layout(location = 17) in vec4 instanceMorph;

layout(set = 0, binding = 0) uniform Frame {
  mat4 view;
  mat4 projection;
} frame;

layout(location = 0) out vec3 worldPosition;
layout(location = 1) out vec3 worldNormal;
layout(location = 2) out vec2 texcoord;
layout(location = 3) out vec4 vertexColor;
layout(location = 4) out float instanceAlpha;
layout(location = 5) out vec4 instanceTint;
layout(location = 10) flat out vec4 skyCentre;  // the instance's centre; w 1 when it is the sky, else 0
layout(location = 11) flat out vec4 skyTreatmentColor;
layout(location = 12) flat out vec4 skyTreatment;
layout(location = 13) flat out vec4 skyProceduralMaterial;
layout(location = 14) flat out vec4 skyProceduralTerrain;
layout(location = 15) flat out vec4 skyColour;

void main() {
  const mat4 world = mat4(instanceWorld0, instanceWorld1, instanceWorld2, instanceWorld3);
  const vec4 position = world * vec4(inPosition, 1.0);
  worldPosition = position.xyz;
  worldNormal = transpose(inverse(mat3(world))) * inNormal;
  texcoord = inTexcoord;
  vertexColor = inColor;
  instanceAlpha = instanceLook.x;
  instanceTint = instanceDebugColor;
  // The sky is the instance centred on the eye (within 1% of its size): the
  // sky sphere travels with the camera, and no other mesh surrounds the
  // viewer. The view matrix is rigid, so the eye is -R^T t.
  const vec3 eye = -(transpose(mat3(frame.view)) * frame.view[3].xyz);
  const float size = length(instanceWorld0.xyz);
  const bool sky = size > 0.0 && distance(instanceWorld3.xyz, eye) <= 0.01 * size;
  skyCentre = vec4(instanceWorld3.xyz, sky ? 1.0 : 0.0);
  skyTreatmentColor = instanceTreatmentColor;
  skyTreatment = instanceTreatment;
  skyProceduralMaterial = instanceProceduralMaterial;
  skyProceduralTerrain = instanceProceduralTerrain;
  skyColour = instanceDebugColor;
  gl_Position = frame.projection * frame.view * position;
}
