#version 450
// The sprite vertex stage: the 48-byte sprite vertex placed by the two
// matrices of the 128-byte push block (model, then projection x view; the
// screen layer pushes the identity and the orthographic map of its target in
// pixels).

layout(location = 0) in vec3 inPosition;
layout(location = 1) in vec2 inTexcoord;
layout(location = 2) in vec4 inColor;

layout(push_constant) uniform Transform {
  mat4 model;
  mat4 viewProjection;
} transform;

layout(location = 0) out vec2 texcoord;
layout(location = 1) out vec4 color;

void main() {
  texcoord = inTexcoord;
  color = inColor;
  gl_Position = transform.viewProjection * transform.model * vec4(inPosition, 1.0);
}
