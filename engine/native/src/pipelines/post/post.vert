#version 450
// The post-process vertex stage: one triangle that covers the whole target,
// made from the vertex index (0, 1, 2), with texture coordinates 0..1 over
// the visible part.

layout(location = 0) out vec2 uv;

void main() {
  uv = vec2(float((gl_VertexIndex << 1) & 2), float(gl_VertexIndex & 2));
  gl_Position = vec4(uv * 2.0 - 1.0, 0.0, 1.0);
}
