#include "probe.h"

#include <string>
#include <variant>

#include "qorv_game_product/world/camera_rig.h"
#include "qorv_game_product/world/world_presentation.h"
#include "scripted_host.h"
#include "scripted_relay.h"

namespace world_probe {
namespace {

namespace gp = qorv_game_product;

std::string boolean(bool value) { return value ? "true" : "false"; }

class Probe {
 public:
  explicit Probe(Output& out) : out_(out), host_(out) {}

  int operator()(const OwnerCommand& c) {
    relay_.set_owner(c.slot);
    return 0;
  }
  int operator()(const ShipCommand& c) {
    relay_.place(c);
    return 0;
  }
  int operator()(const DropCommand& c) {
    relay_.drop(c.slot);
    return 0;
  }
  int operator()(const DisplayCommand& c) {
    host_.set_display(c.width, c.height);
    return 0;
  }
  int operator()(const PreferenceCommand& c) {
    host_.store_preference(kCameraPreference, c.text);
    world_.load_camera_preference(host_);
    return 0;
  }
  int operator()(const FactsCommand& c) {
    facts_ = c.on;
    return 0;
  }
  int operator()(const FrameCommand& c) {
    relay_.set_sample(c.sample);
    ++frames_;
    const std::size_t writes = host_.preference_writes();
    print_camera(host_.preference_writes() != writes);
    print_facts();
    return 0;
  }
  int operator()(const ReplayCommand&) { return 0; }
  int operator()(const ResetCommand&) {
    world_.reset();
    return 0;
  }
  int operator()(const RetireCommand&) {
    world_.retire(host_);
    return 0;
  }

 private:
  void print_camera(bool changed) {
    const std::string head = "frame " + std::to_string(frames_);
    const auto& camera = world_.latest_camera;
    if (!camera) {
      out_.line(head + " camera=none");
      return;
    }
    const auto view = static_cast<gp::world::CameraView>(world_.camera_mode);
    out_.line(head + " view=" + gp::world::camera_view_name(view) + " eye=" + triple(camera->eye) +
              " target=" + triple(camera->target) + " fov=" + number(camera->field_of_view_degrees) +
              " near=" + number(camera->near_distance) + " far=" + number(camera->far_distance) +
              " changed=" + boolean(changed));
  }

  void print_facts() {
    const auto facts = relay_.take_facts();
    if (!facts_) return;
    for (const gp::AudioFact& f : facts) {
      out_.line("fact kind=" + std::to_string(f.kind) + " id=" + std::to_string(f.id) +
                " seq=" + std::to_string(f.sequence) + " mode=" + std::to_string(f.mode) +
                " v0=" + number(f.values[0]) + " v1=" + number(f.values[1]) + " pos=" + triple(f.position) +
                " vec=" + triple(f.vector));
    }
  }

  Output& out_;
  ScriptedHost host_;
  ScriptedRelay relay_;
  gp::WorldPresentation world_;
  bool facts_ = false;
  std::uint64_t frames_ = 0;
};

}  // namespace

int run_script(std::span<const Command> commands, Output& out) {
  Probe probe(out);
  for (const Command& command : commands) {
    if (const int status = std::visit(probe, command); status != 0) return status;
  }
  return 0;
}

}  // namespace world_probe
