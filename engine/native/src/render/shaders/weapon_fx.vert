#version 450
// Weapon effect quads, already in world space.
layout(push_constant) uniform Camera {
  mat4 view;
  mat4 projection;
} camera;
layout(location = 0) in vec3 position;
layout(location = 1) in vec2 uv;
layout(location = 2) in vec4 colour;
layout(location = 3) in vec4 parameters;
layout(location = 0) out vec2 outUv;
layout(location = 1) out vec4 outColour;
layout(location = 2) out vec4 outParameters;

void main() {
  gl_Position = camera.projection * camera.view * vec4(position, 1.0);
  outUv = uv;
  outColour = colour;
  outParameters = parameters;
}
