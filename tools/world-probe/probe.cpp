#include "probe.h"

#include <cstdio>
#include <string>
#include <variant>

#include "qorv_game_product/client/client_application.h"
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
    host_.store_preference(gp::world::kNormalViewPreferenceKey, c.text);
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
    gp::world::WorldPresentationState same_process;
    gp::WorldPresentationInput input;
    if (c.ticks) {
      same_process = relay_.same_process_world(*c.ticks);
      input.same_process = &same_process;
    }
    input.host = &host_;
    input.client = &client_;
    input.relay = &relay_;
    input.camera_controls.view_cycle_pressed = c.cycle;
    input.camera_controls.target_focus_held = c.focus;
    input.force_tactical = c.force;
    input.frame_delta = c.delta;
    input.has_target = c.target.has_value();
    input.target_slot = c.target.value_or(0);
    input.requested_view = static_cast<gp::world::CameraView>(c.view);

    // The update stores the preference exactly when the camera reports a
    // change of the normal view.
    const std::size_t writes = host_.preference_writes();
    if (const auto updated = world_.update(input); !updated) {
      out_.line("update failed code=" + std::to_string(updated.error()));
      std::fprintf(stderr, "world-probe: frame %llu: update failed with code %u\n",
                   static_cast<unsigned long long>(frames_), updated.error());
      return 1;
    }
    print_camera(host_.preference_writes() != writes);
    print_facts();
    return 0;
  }
  int operator()(const ReplayCommand&) {
    const auto& ring = world_.replay_ring;
    if (ring.empty()) {
      out_.line("replay frames=0 newest=0 subjects=0");
    } else {
      out_.line("replay frames=" + std::to_string(ring.size()) + " newest=" + std::to_string(ring.back().tick) +
                " subjects=" + std::to_string(ring.back().subject_count));
    }
    return 0;
  }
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
    const auto& camera = world_.latest_camera();
    if (!camera) {
      out_.line(head + " camera=none");
      return;
    }
    const auto view = world_.camera.normal_view;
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
  gp::ClientApplication client_;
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
