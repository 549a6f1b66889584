/*
 * Carries out script commands one at a time against a single Session::State, which owns the
 * presentation, the relay, the host and the loaded assets. run_script hands each command to
 * Session::run, which calls the State overload for its type. Many overloads only set what a later
 * frame or publish will use. A frame command gathers those settings into one input, updates the
 * world and prints the camera, subject and facts lines. A publish command fills a draft from the
 * world and prints its meshes and emitters. A nonzero status ends the run.
 */
#include "probe.h"

#include <cinttypes>
#include <cstdio>
#include <optional>
#include <string>
#include <variant>

#include "qorv_arena_data/arena.h"
#include "qorv_game_product/client/live_client_application.h"
#include "qorv_game_product/world/camera_rig.h"
#include "qorv_game_product/world/world_meshes.h"
#include "qorv_game_product/world/world_presentation.h"
#include "qorv_presentation/presentation_store.h"
#include "qorv_tool/tool_io.h"
#include "scripted_host.h"
#include "scripted_relay.h"
#include "veva_varu/panic.h"
#include "vevo_daza_dove/prepare.h"

namespace world_probe {
namespace {

namespace gp = qorv_game_product;
namespace qp = qorv_presentation;

constexpr std::string_view kTool = "world-probe";
// Joined to the asset root with operator/, so it must stay relative: an absolute path would
// replace the root.
constexpr std::string_view kShipManifest = "models/ship/re-d2-erozivadev/ship.runtime.json";
constexpr std::size_t kShipLimit = 16u << 20;
constexpr std::size_t kArenaLimit = 64u << 20;
// The draft the publication fills: the frame limits the desktop host holds.
constexpr qp::PresentationCapacity kDraftCapacity{8192, 64, 16, 16};
constexpr std::uint64_t kDraftEmitters = 512;

std::string boolean(bool value) { return value ? "true" : "false"; }

// The local controls as the pilot-control block of a command: the axes
// forward, strafe, yaw, lift (+1 up, -1 down) and boost.
gp::PilotControls pilot_controls(const LocalControls& c) {
  gp::PilotControls out;
  // Lift arrives as a code, not as a signed value like the other axes: 1 gives 1.0, 2 gives -1.0
  // and anything else 0.
  const float lift = c.lift == 1 ? 1.0f : c.lift == 2 ? -1.0f : 0.0f;
  out.axes[gp::kAxisForward] = static_cast<float>(c.forward);
  out.axes[gp::kAxisStrafe] = static_cast<float>(c.strafe);
  out.axes[gp::kAxisYaw] = static_cast<float>(c.yaw);
  out.axes[gp::kAxisLift] = lift;
  out.axes[gp::kAxisBoost] = static_cast<float>(c.boost);
  return out;
}

}  // namespace

// Everything one run keeps between commands, and also the visitor that runs them: each operator()
// takes one command type and returns 0 to go on or the exit status that ends the run.
struct Session::State {
  State(Output& o, std::filesystem::path a)
      : out(o), assets(std::move(a)), host(o), store(qp::PresentationStore::new_with_particle_emitters(
                                                     kDraftCapacity, kDraftEmitters)) {}

  // Borrowed, so the Output has to outlive the session.
  Output& out;
  std::filesystem::path assets;
  ScriptedHost host;
  ScriptedRelay relay;
  gp::LiveClientApplication client;
  gp::WorldPresentation world;
  qp::PresentationStore store;
  // Filled by the first successful installed_ship call and kept from then on, even while installed
  // is off.
  std::optional<vevo_daza_dove::PreparedShip> ship;
  std::optional<qorv_arena_data::PreparedArena> arena;
  std::optional<LocalControls> controls;
  // On from the start, so a script with no installed command still needs the ship at its first
  // frame or publish.
  bool installed = true;
  bool facts = false;
  std::uint64_t frames = 0;

  // The installed ship's default frame, read once; nullptr while the ship
  // is not installed. 2 (reported) when it cannot be read or prepared.
  std::expected<const vevo_daza_dove::PreparedShip*, int> installed_ship() {
    // Checked before the cache, so switching installed off hides a loaded ship and switching it on
    // again needs no second read.
    if (!installed) return nullptr;
    if (!ship) {
      const std::filesystem::path path = assets / kShipManifest;
      const auto text = qorv_tool::read_bounded_text(path, kShipLimit);
      if (!text) return std::unexpected(qorv_tool::report(kTool, text.error()));
      auto prepared = vevo_daza_dove::prepare(*text);
      if (!prepared) {
        return std::unexpected(qorv_tool::fail(kTool, path.string() + ": " + std::string(prepared.error().message),
                                               qorv_tool::kExitUnreadable));
      }
      ship.emplace(std::move(*prepared));
    }
    // Points into the cached optional, which is not filled again, so the pointer holds for the
    // life of this State.
    return &*ship;
  }

  std::expected<gp::world::PublishInput, int> publish_input() {
    const auto data = installed_ship();
    if (!data) return std::unexpected(data.error());
    // Both pointers borrow from this State. A later arena command replaces the arena they lead to,
    // so callers should ask for a new input after running commands.
    return gp::world::PublishInput{installed, *data, arena ? &*arena : nullptr};
  }

  int operator()(const OwnerCommand& c) {
    relay.set_owner(c.slot);
    return 0;
  }
  int operator()(const ShipCommand& c) {
    relay.place(c);
    return 0;
  }
  int operator()(const DropCommand& c) {
    relay.drop(c.slot);
    return 0;
  }
  int operator()(const DisplayCommand& c) {
    host.set_display(c.width, c.height);
    return 0;
  }
  int operator()(const PreferenceCommand& c) {
    // Stored first, because the camera then loads its preference from the host and would otherwise
    // miss the new text.
    host.store_preference(gp::world::kNormalViewPreferenceKey, c.text);
    world.load_camera_preference(host);
    return 0;
  }
  int operator()(const FactsCommand& c) {
    facts = c.on;
    return 0;
  }
  int operator()(const FrameCommand& c) {
    // Comes before anything changes: if the ship cannot be read, the relay keeps its old sample
    // and the frame is not counted.
    const auto data = installed_ship();
    if (!data) return data.error();
    relay.set_sample(c.sample);
    ++frames;
    // Declared outside the branch because input keeps only a pointer to it, which must stay valid
    // until update returns.
    gp::world::WorldPresentationState same_process;
    gp::WorldPresentationInput input;
    if (c.ticks) {
      same_process = relay.same_process_world(*c.ticks);
      input.same_process = &same_process;
    }
    input.host = &host;
    input.client = &client;
    input.relay = &relay;
    input.arena = arena ? &*arena : nullptr;
    input.installed_ship = *data;
    input.effect_log_lines = true;
    // The relay's world is remote: the cosmetic debris world is built on
    // the host's physics (world-show's) or falls back (world-probe's host
    // offers none).
    input.cosmetic_physics_allowed = true;
    if (controls) {
      input.controls = pilot_controls(*controls);
      // The same boost value feeds both the boost axis and the view input. Before the first
      // controls command neither field is set here.
      input.view_input = controls->boost;
    }
    input.camera_controls.view_cycle_pressed = c.cycle;
    input.camera_controls.target_focus_held = c.focus;
    input.camera_controls.next_subject_pressed = c.next_subject;
    input.camera_controls.previous_subject_pressed = c.previous_subject;
    input.force_tactical = c.force;
    input.frame_delta = c.delta;
    input.has_target = c.target.has_value();
    // The 0 only fills the field when there is no target; has_target is what tells that apart from
    // a target in slot 0.
    input.target_slot = c.target.value_or(0);
    input.requested_view = static_cast<gp::world::CameraView>(c.view);
    input.cockpit_view_angle = c.fov;
    input.cockpit_kick_strength = c.kick;
    // Without an in-process world the client follows a server over a live
    // link.
    if (!c.ticks) input.network_link_live = true;

    // The update stores the preference exactly when the camera reports a
    // change of the normal view.
    const std::size_t writes = host.preference_writes();
    // A failed update still uses up its frame number, but prints no camera, subject or facts
    // lines. Its code goes to both the output and standard error.
    if (const auto updated = world.update(input); !updated) {
      out.line("update failed code=" + std::to_string(updated.error()));
      std::fprintf(stderr, "world-probe: frame %llu: update failed with code %u\n",
                   static_cast<unsigned long long>(frames), updated.error());
      return 1;
    }
    print_camera(host.preference_writes() != writes);
    print_subject();
    print_facts();
    return 0;
  }
  int operator()(const ReplayCommand&) {
    const auto& ring = world.replay_ring;
    // back() needs a non-empty ring, so an empty one gets its own line of zeros.
    if (ring.empty()) {
      out.line("replay frames=0 newest=0 subjects=0");
    } else {
      out.line("replay frames=" + std::to_string(ring.size()) + " newest=" + std::to_string(ring.back().tick) +
               " subjects=" + std::to_string(ring.back().subject_count));
    }
    return 0;
  }
  int operator()(const ResetCommand&) {
    world.reset();
    return 0;
  }
  int operator()(const RetireCommand&) {
    world.retire(host);
    return 0;
  }
  int operator()(const ProjectileCommand& c) {
    relay.place_projectile(c.slot, c.projectile);
    return 0;
  }
  int operator()(const DropProjectileCommand& c) {
    relay.drop_projectile(c.slot);
    return 0;
  }
  int operator()(const EffectCommand& c) {
    relay.queue_effect(c.record);
    return 0;
  }
  int operator()(const EliminateCommand& c) {
    relay.queue_elimination(c.victim, c.attacker);
    return 0;
  }
  int operator()(const ControlsCommand& c) {
    // Stays in force for every later frame until another controls command replaces it.
    controls = c.controls;
    return 0;
  }
  int operator()(const InstalledCommand& c) {
    installed = c.on;
    return 0;
  }
  int operator()(const WorldFrameCommand& c) {
    relay.set_world_frame(c.on);
    return 0;
  }
  int operator()(const ArenaCommand& c) {
    // An id of dock would read maps/dock.runtime-arena.json under the asset root.
    const std::filesystem::path path = assets / "maps" / (c.id + ".runtime-arena.json");
    const auto text = qorv_tool::read_bounded_text(path, kArenaLimit);
    if (!text) return qorv_tool::report(kTool, text.error());
    auto prepared = qorv_arena_data::arena::prepare(*text);
    if (!prepared) {
      return qorv_tool::fail(kTool, path.string() + ": " + std::string(prepared.error().message),
                             qorv_tool::kExitUnreadable);
    }
    // Reached only after reading and preparing succeeded, so a failed command leaves the previous
    // arena and the relay's arena name as they were.
    arena.emplace(std::move(*prepared));
    relay.set_arena_name(c.id);
    return 0;
  }
  int operator()(const DeployCommand& c) {
    relay.set_deployment(c.countdown_ms);
    return 0;
  }
  int operator()(const LiveCommand&) {
    relay.set_live();
    return 0;
  }
  int operator()(const CountersCommand&) {
    const auto& n = world.projectile_launch_counters;
    // The live figure is counted here from the launch flashes among the transient effects; the
    // other three come straight from the world's counters.
    std::uint64_t live = 0;
    for (const auto& effect : world.transient_effects) {
      if (effect.kind == static_cast<std::uint32_t>(gp::world::TransientKind::LaunchFlash)) ++live;
    }
    out.line("counters spawned=" + std::to_string(n.spawned) + " retired=" + std::to_string(n.retired) +
             " evicted=" + std::to_string(n.evicted_at_capacity) + " live=" + std::to_string(live));
    return 0;
  }
  int operator()(const PublishCommand&) {
    const auto input = publish_input();
    if (!input) return input.error();
    // Each publish command begins its own draft, which is only read for printing. A refused draft
    // panics instead of returning a status, unlike a missing ship.
    auto draft = store.begin(1280, 720, 1.0f);
    if (!draft) veva_varu::panic("the probe's presentation store refused a draft");
    const auto published = world.publish(*draft, *input);
    // Printed before the result line and whatever that result is, so a publication that failed
    // partway still shows what it had pushed.
    for (const qp::MeshInstance& mesh : draft->frame().meshes) print_mesh(mesh);
    for (const qp::ParticleEmitter& emitter : draft->frame().particle_emitters) print_emitter(emitter);
    // 0 stands for success and any other number is the error code. The command itself returns 0
    // either way, so the script goes on after a failed publication.
    out.line("publish " + std::to_string(published ? 0u : published.error()));
    return 0;
  }

  void print_camera(bool changed) {
    const std::string head = "frame " + std::to_string(frames);
    // Empty when the world has no camera to show; the frame line then says camera=none and leaves
    // out the changed flag too.
    const auto& camera = world.latest_camera();
    if (!camera) {
      out.line(head + " camera=none");
      return;
    }
    // The view name comes from the camera's normal view, while the eye, target and distances come
    // from the latest camera.
    const auto view = world.camera.normal_view;
    out.line(head + " view=" + gp::world::camera_view_name(view) + " eye=" + triple(camera->eye) +
             " target=" + triple(camera->target) + " fov=" + number(camera->field_of_view_degrees) +
             " near=" + number(camera->near_distance) + " far=" + number(camera->far_distance) +
             " changed=" + boolean(changed));
  }

  // The ship the observer and replay views follow, after their frame line.
  void print_subject() {
    const auto view = world.camera.normal_view;
    if (view != gp::world::CameraView::Observer && view != gp::world::CameraView::Replay) return;
    const auto& subject = world.camera.observed_subject;
    out.line(subject.present ? "subject " + std::to_string(subject.slot) : std::string("subject none"));
  }

  void print_facts() {
    // Taken before the switch is checked, so every successful frame takes its facts from the relay
    // even while printing is off.
    const auto taken = relay.take_facts();
    if (!facts) return;
    for (const gp::AudioFact& f : taken) {
      out.line("fact kind=" + std::to_string(f.kind) + " id=" + std::to_string(f.id) +
               " seq=" + std::to_string(f.sequence) + " mode=" + std::to_string(f.mode) +
               " v0=" + number(f.values[0]) + " v1=" + number(f.values[1]) + " pos=" + triple(f.position) +
               " vec=" + triple(f.vector));
    }
  }

  void print_mesh(const qp::MeshInstance& m) { out.line(mesh_line(m)); }

  void print_emitter(const qp::ParticleEmitter& e) { out.line(emitter_line(e)); }
};

Session::Session(Output& out, std::filesystem::path assets)
    : state_(std::make_unique<State>(out, std::move(assets))) {}

// Defined here because the unique_ptr needs the complete State to delete it, and the header only
// declares that type.
Session::~Session() = default;

// The state is itself the visitor, so a new command type in the variant does not compile until
// State has an overload that accepts it.
int Session::run(const Command& command) { return std::visit(*state_, command); }

void Session::use_physics(qorv_host_api::PhysicsWorld& physics) { state_->host.use_physics(physics); }

// Refers into the session's state, so it must not be used after the session is gone.
const gp::WorldPresentation& Session::world() const { return state_->world; }

std::expected<gp::world::PublishInput, int> Session::publish_input() { return state_->publish_input(); }

int run_script(std::span<const Command> commands, Output& out, const std::filesystem::path& assets) {
  Session session(out, assets);
  for (const Command& command : commands) {
    // The first nonzero status skips the remaining commands. Lines gathered before it stay in out,
    // so the caller can still print them.
    if (const int status = session.run(command); status != 0) return status;
  }
  return 0;
}

}  // namespace world_probe
