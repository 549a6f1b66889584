/*
 * Runs the client's frame and owns the state that survives between frames. Each update takes one
 * host input snapshot through the input runtime, the router and the pilot into the input history,
 * then steps the runtime, the map control and finally the network. The first step that fails ends
 * the update with its error code, and the steps before it stay done. initialize has to run before
 * the network is configured, because the ship identity handed to the network is read from the
 * runtime that initialize may replace.
 */
#include "qorv_client/client_application.h"

#include <algorithm>
#include <cmath>

#include "qorv_runtime/runtime_inputs.h"
#include "veva_varu/numeric.h"

namespace qorv_client {

namespace {

namespace session = qorv_client_network::session;
using qorv_host_api::ProductHost;

std::unexpected<std::uint32_t> fail(std::uint32_t code) { return std::unexpected(code); }

// The presentation store's capacities.
constexpr qorv_presentation::PresentationCapacity kPresentationCapacity{8192, 8192, 2048, 512};


}  // namespace

// Ordinals 0 and 1 become 1 and 2, while 2 and above move up by two, so 2 becomes 4 and code 3 is
// not produced here. The result depends on the order of the kinds in the enum, so reordering them
// changes the codes.
std::uint32_t runtime_error_code(const qorv_runtime::RuntimeError& error) {
  const auto ordinal = static_cast<std::uint32_t>(error.kind);
  return ordinal < 2 ? ordinal + 1 : ordinal + 2;
}

namespace {

// The client's runtime: the built-in rules, the ship when there is one, and
// the materialisation of the client's own worlds.
std::unique_ptr<qorv_runtime::QorvRuntime> client_runtime(std::optional<vevo_daza_dove::PreparedShip> ship) {
  return qorv_runtime::QorvRuntime::create_empty_authority(std::move(ship), 1);
}

}  // namespace

// The runtime starts without a ship, so runtime_ can be used before initialize, which swaps it
// when the host supplies a ship.
ClientApplication::ClientApplication()
    : runtime_(client_runtime(std::nullopt)),
      map_control_(std::make_unique<session::ClientMapControl>()),
      presentation_(qorv_presentation::PresentationStore::new_with_particle_emitters(kPresentationCapacity, 0)) {}

// The input settings and the profile's origin and version are stored last, so a failure on the way
// leaves them as they were. The map control is already reset by then.
std::expected<void, std::uint32_t> ClientApplication::initialize(
    ProductHost& host, const qorv_player_input::PlayerInputProfile* profile) {
  map_control_->reset(session::content_host_of(host));
  qorv_player_input::PlayerInputProfile taken;
  if (profile != nullptr) {
    taken = *profile;
  } else {
    auto loaded = qorv_player_input::profile::load_player_input_profile(host);
    if (!loaded) return fail(client_error::kProfile);
    taken = std::move(*loaded);
  }

  auto ship = qorv_runtime::prepare_initial_ship_catalogue(host);
  if (!ship) {
    // Only a failed host read of the ship gives kShipRead. Other failures, such as content that
    // was read but could not be prepared, give kShipPrepare.
    const bool read_failed = ship.error().kind == qorv_runtime::InitialShipCatalogueError::Kind::Content &&
                             ship.error().content.kind == qorv_runtime::InitialShipError::Kind::HostRead;
    return fail(read_failed ? client_error::kShipRead : client_error::kShipPrepare);
  }
  // The result holds an optional: success without a ship is valid and keeps the present runtime.
  if (*ship) {
    // Replacing a runtime that has started or already holds a ship would throw its state away, so
    // a repeated call with a ship ends here.
    if (runtime_->phase() != qorv_runtime::RuntimePhase::Created || runtime_->initial_ship() != nullptr) {
      return fail(client_error::kLifecycle);
    }
    // Nothing has happened in a created runtime: the one with the ship takes
    // its place.
    runtime_ = client_runtime(std::move(**ship));
  }
  if (!runtime_->initialize()) return fail(client_error::kLifecycle);

  input_runtime_.apply_settings(taken.bindings, taken.selected_controller_guid());
  profile_origin_ = taken.origin;
  profile_version_ = taken.version;
  return {};
}

std::expected<void, std::uint32_t> ClientApplication::update(ProductHost& host, double time, float delta) {
  // Cleared before the first possible failure, so a failed update does not leave the previous
  // frame's true behind.
  map_status_sent_ = false;
  if (!std::isfinite(time)) return fail(client_error::kTime);

  const auto read = host.read_input();
  if (!read) return fail(client_error::kInput);
  // A successful read without a snapshot counts as default input and not as an error.
  last_snapshot_ = read->value_or(qorv_host_api::HostInputSnapshot{});
  input_runtime_.update(last_snapshot_);

  const auto routed = pilot_.apply(router_.route(input_runtime_, input_override_));
  control_owner_ = routed.block_reason;
  pilot_record_ = routed.record;
  // Triggers are gathered with OR across updates, so one raised in an earlier frame is still set
  // after a frame without it.
  pilot_triggers_ |= routed.triggers;

  const auto sampled = history_.sample(routed.record, delta);
  if (!sampled) return fail(client_error::kHistory);
  if (*sampled) last_sampled_frames_ = (*sampled)->frames.size();

  // Catch-up clamp: an update adds at most 1/30 s to what the runtime owes,
  // so a long frame is dropped rather than run off later.
  float step = delta;
  // A zero, negative or non-finite delta skips the clamp and reaches the runtime unchanged.
  if (std::isfinite(delta) && delta > 0.0f) {
    // With a cap of 1/30 s and 0.010 s already owed, the room is about 0.023 s, so a delta of 0.1
    // s is cut to that. The lower bound of 0 keeps the step from turning negative when the
    // accumulator is over the cap.
    const double room = std::max(qorv_runtime::kBacklogCapSeconds - runtime_->accumulator(), 0.0);
    if (static_cast<double>(delta) > room) step = veva_varu::numeric::f64_to_f32(room);
  }
  if (const auto stepped = runtime_->update_with_suspension(step, false); !stepped) {
    return fail(runtime_error_code(stepped.error()));
  }

  map_control_->update(session::content_host_of(host), time);

  auto& admission = map_control_->admission;
  // The timer runs only while there is a report the server has not admitted. It uses the unclamped
  // delta, and map_resend_due reads it.
  if (admission.report() && admission.server_decision() != session::map_decision::kAdmitted) {
    admission.resend_timer -= delta;
  }

  // The frame's delta is clamped for the simulation; the link keeps the
  // host's clock, so a run of long frames still sends its heartbeats in
  // time for the server's silence rule.
  float link_seconds = delta;
  // The first update after a network configuration has no earlier time, and a clock that stands
  // still or goes back is ignored; both use delta alone. With a delta of 0.033 s and a clock that
  // moved 0.25 s, the link gets 0.25 s.
  if (last_update_time_ && time > *last_update_time_) {
    link_seconds = std::max(link_seconds, veva_varu::numeric::f64_to_f32(time - *last_update_time_));
  }
  last_update_time_ = time;
  const auto sent = network_.update(host, delta, link_seconds);
  if (!sent) return fail(client_error::kNetwork);
  map_status_sent_ = *sent;
  // Restarted only when the network reports a map status as sent, so after a failed send the
  // resend stays due.
  if (*sent) admission.resend_timer = session::ClientMapAdmission::kResendSeconds;
  return {};
}

void ClientApplication::reset_network_side(ProductHost& host) {
  map_control_->reset(session::content_host_of(host));
  // Offline: the mode's client retired, the transport shut when this
  // endpoint opened it, pending commands and the event queue emptied.
  (void)network_.configure(host, qorv_client_network::RenderedNetworkConfig::offline(), std::nullopt);
}

// The network side is closed before the runtime. The profile's origin and version are left alone,
// since they describe the bindings that are kept.
void ClientApplication::shutdown(ProductHost& host) {
  reset_network_side(host);
  runtime_->shutdown();
  // The settings stay; the action states, routing and control record start
  // again.
  auto bindings = input_runtime_.binding_profile;
  auto controller = input_runtime_.selected_controller;
  // This overwrites the whole object, so both settings must be moved out before it and put back
  // after it.
  input_runtime_ = qorv_player_input::InputRuntime::defaults();
  input_runtime_.binding_profile = std::move(bindings);
  input_runtime_.selected_controller = std::move(controller);
  router_ = {};
  pilot_ = {};
  input_override_ = 0;
  control_owner_ = 0;
  pilot_record_ = {};
  pilot_triggers_ = 0;
  history_ = qorv_protocol::InputFrameHistory{};
  last_sampled_frames_ = 0;
}

std::expected<void, std::uint32_t> ClientApplication::configure_rendered_network(
    ProductHost& host, const qorv_client_network::RenderedNetworkConfig& config) {
  map_control_->reset(session::content_host_of(host));
  // Without this the first link step would include the whole gap since the last update, and a new
  // session would start with that much silence.
  last_update_time_.reset();
  return network_.configure(host, config, ship_catalogue());
}

void ClientApplication::retire_rendered_network(ProductHost& host) { reset_network_side(host); }

void ClientApplication::accept_server_configuration(ProductHost& host, const qorv_protocol::ServerConfig& config,
                                                    std::string_view server_address, double time) {
  map_control_->accept_server_configuration(session::content_host_of(host), config, server_address, time);
}

bool ClientApplication::confirm_active_map(ProductHost& host, const qorv_protocol::MapOffer& active) {
  return map_control_->confirm_active_map(session::content_host_of(host), active);
}

void ClientApplication::apply_player_input_settings(const qorv_player_input::InputBindingProfile& bindings,
                                                    std::optional<std::string_view> controller) {
  // The given bindings count as a stored profile of the newest version from here on; this method
  // itself writes nothing to the host.
  input_runtime_.apply_settings(bindings, controller);
  profile_origin_ = qorv_player_input::InputProfileOrigin::Stored;
  profile_version_ = qorv_player_input::profile::kNewestVersion;
}

bool ClientApplication::map_resend_due() const {
  const auto& admission = map_control_->admission;
  return admission.report() && admission.server_decision() != session::map_decision::kAdmitted &&
         !(admission.resend_timer > 0.0f);
}

// Slots 0 to 2 hold the muzzle position, 3 to 5 its forward direction, 6 and 7 the joint's lower
// and upper limits in radians. A missing frame, joint or usable value gives no rig at all, never a
// partly filled one.
std::optional<std::array<float, 8>> cannon_presentation_rig(const vevo_daza_dove::PreparedShip& ship, float pitch) {
  const auto frame = ship.plasma_muzzle_frame(0, pitch);
  if (!frame) return std::nullopt;
  const auto& joints = ship.manifest().joints;
  const auto joint = std::find_if(joints.begin(), joints.end(), [](const auto& j) { return j.id == "cannon-pitch"; });
  if (joint == joints.end()) return std::nullopt;
  const double values[8] = {frame->position.x, frame->position.y, frame->position.z, frame->forward.x,
                            frame->forward.y,  frame->forward.z,  joint->minimum_radians, joint->maximum_radians};
  std::array<float, 8> rig{};
  for (std::size_t i = 0; i < rig.size(); ++i) {
    // The bound is the largest finite float, checked while the value is still a double, so the
    // narrowing below cannot overflow.
    if (!std::isfinite(values[i]) || std::fabs(values[i]) > 3.4028234663852886e38) return std::nullopt;
    rig[i] = veva_varu::numeric::f64_to_f32(values[i]);
  }
  return rig;
}

std::optional<std::array<float, 8>> ClientApplication::cannon_presentation_rig(float pitch) const {
  const auto* ship = runtime_->initial_ship();
  if (ship == nullptr) return std::nullopt;
  return qorv_client::cannon_presentation_rig(*ship, pitch);
}

std::optional<qorv_protocol::ShipCatalogueIdentity> ClientApplication::ship_catalogue() const {
  const auto* ship = runtime_->initial_ship();
  if (ship == nullptr) return std::nullopt;
  return ship->artifact_identity();
}

}  // namespace qorv_client
