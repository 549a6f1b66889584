#pragma once
// The lines the probes print for what a publication pushed into a draft:
// floats in their shortest round-trip form, and one line per mesh and per
// particle emitter (docs/world-probe.md, "Output"). world-probe and
// grid-probe share them.
#include <array>
#include <cstdint>
#include <string>

namespace qorv_presentation {
struct MeshInstance;
struct ParticleEmitter;
}  // namespace qorv_presentation

namespace world_probe {

// The shortest text that reads back as `value` ("1", "0.271", "-0.5").
std::string number(float value);
// "X,Y,Z", each as `number`.
std::string triple(const std::array<float, 3>& value);

// "mesh 0x<16 hex> LOCATOR visible=0|1 opacity=F pos=X,Y,Z rot=W,X,Y,Z
// scale=X,Y,Z tint=R,G,B,A|none effect=K,I,W,L|none"
std::string mesh_line(const qorv_presentation::MeshInstance& mesh);
// "emitter 0x<16 hex> pos=X,Y,Z mask=0x<hex> state=T,I,V,S"
std::string emitter_line(const qorv_presentation::ParticleEmitter& emitter);

}  // namespace world_probe
