// The per-frame order of the client.
#include <algorithm>
#include <bit>
#include <charconv>

#include "qorv_game_product/game_application.h"
#include "qorv_game_product/authority/power_grid_ledgers.h"
#include "qorv_game_product/scenarios/arena_residency.h"
#include "application_steps.h"
#include "qorv_residency/resource_id.h"
#include "qorv_residency/resource_manifest.h"
#include "veva_varu/hex.h"
#include "veva_varu/numeric.h"

namespace qorv_game_product {
namespace {

// One fixed tick of the authority's runtime.
constexpr float kOneTickSeconds = 1.0f / 60.0f;

// A scenario hook and what its failure becomes: a fixed code, or the hook's
// own code (0).
struct Hook {
  ScenarioHook hook;
  std::uint32_t code;
};

// Entries run from first to last at step 29, after the world presentation is updated. A failing
// hook keeps the later ones from running in that frame, so the position of an entry decides what
// still runs when an earlier one fails.
constexpr Hook kObservers[] = {
    {ScenarioHook::NetworkBeamObserver, code::kObserver},  {ScenarioHook::NetworkRammingObserver, code::kObserver},
    {ScenarioHook::FullMatchPerformance, code::kLaunch},   {ScenarioHook::AcceptancePhase, code::kScenario},
    {ScenarioHook::PostRoundLifecycle, code::kScenario},   {ScenarioHook::CombatFeel, code::kScenario},
    {ScenarioHook::TerrainCloseVisual, code::kScenario},   {ScenarioHook::SustainedBeamVisual, code::kScenario},
    {ScenarioHook::RocketVisual, 0},                       {ScenarioHook::RelayDeployment, code::kScenario},
    {ScenarioHook::WeaponLaunchOrigin, 0},                 {ScenarioHook::DamageWarningVisual, 0},
    {ScenarioHook::DeployableVisual, code::kScenario},
};

// Run near the end of finishing_frame, after the publication step and before obsolete arena
// resources are retired, so these hooks still find the resources that the retirement step may
// drop.
constexpr Hook kReports[] = {
    {ScenarioHook::SectorResidencyReport, 0},
    {ScenarioHook::ArenaResidencyReport, 0},
    {ScenarioHook::AcceptanceCameraRigReport, code::kScenario},
    {ScenarioHook::CockpitLifecycleReport, code::kScenario},
    {ScenarioHook::FleetPresentationReport, code::kScenario},
};

// Stops at the first failing hook. A nonzero code replaces whatever the hook returned: CombatFeel
// fails as code::kScenario in every case, while RocketVisual, listed with 0, passes its own error
// on unchanged. An empty list succeeds.
std::expected<void, std::uint32_t> run_hooks(std::span<const Hook> hooks, ScenarioDrivers& scenarios,
                                             GameApplication& app, qorv_host_api::ProductHost& host) {
  for (const Hook& hook : hooks) {
    if (auto r = scenarios.run(hook.hook, app, host); !r) return fail(hook.code != 0 ? hook.code : r.error());
  }
  return {};
}

// The settings menu's view of the music now playing: none plays, or no
// situation is known, as situation 255.
SettingsNowPlaying settings_now_playing(const music::RelayMusic::NowPlaying& playing) {
  SettingsNowPlaying out;
  // Both the track and the situation must be known; with only one of them the result keeps its
  // default values, so the menu is not given a half-filled entry.
  if (!playing.track || !playing.situation) return out;
  const auto& [track, position, duration] = *playing.track;
  out.track = track;
  // Position and duration travel as the bit patterns of floats inside 32-bit words, so the bits
  // are reinterpreted and not converted. The word 0x3F800000 reads as 1.0 here; a numeric cast
  // would give about 1.07 billion.
  out.position = std::bit_cast<float>(position);
  out.duration = std::bit_cast<float>(duration);
  out.situation = static_cast<std::uint8_t>(*playing.situation);
  return out;
}

}  // namespace

std::expected<void, std::uint32_t> GameApplication::update(qorv_host_api::ProductHost& host, double time_seconds,
                                                           float delta_seconds) {
  // 1. The start-up pipeline; nothing else runs while it is unfinished.
  update_time = time_seconds;
  // Read before the pipeline advances, so that a failure is judged by the phase this frame began
  // in. The start-up refusal is written only when that phase was nonzero; later loading failures
  // return just their code.
  const bool starting = startup_phase != 0;
  const auto loading = advance_arena_loading(host, delta_seconds);
  if (!loading) {
    if (starting) write_startup_refusal(*this, host, loading.error(), StartupStage::Pipeline);
    return fail(loading.error());
  }
  // Success without doing any of the later steps: the host sees a good frame, but nothing is
  // updated or published until the pipeline reports that it has finished.
  if (loading->still_starting) return {};

  // 2. Steps 3 to 32 only once the client core is initialized.
  std::optional<std::int32_t> world_outcome;
  // While the client core is not initialized, world_outcome stays empty, so the publication step
  // receives no outcome instead of one left in last_world_outcome_ by an earlier frame.
  if (client_core_initialized) {
    if (auto r = running_frame(host, time_seconds, delta_seconds); !r) return r;
    world_outcome = last_world_outcome_;
  }
  // Runs with or without the client core, so tooling, scenario cameras, publication and retirement
  // go on either way. An error in running_frame has already returned above, and such a frame is
  // not published.
  return finishing_frame(host, delta_seconds, world_outcome);
}

// Refreshes the frontend's title_resident flag on each call but writes a log line only when
// readiness differs from title_residency_mark, so a steady state does not fill the log.
std::expected<void, std::uint32_t> GameApplication::title_residency_line(qorv_host_api::ProductHost& host) {
  ArenaPresentation& arena_view = *parts.arena_presentation;
  // With neither a progressive scene nor model residency there is nothing to wait for, and the
  // title counts as ready. When both exist, the progressive scene decides alone.
  bool ready = true;
  if (arena_view.progressive) {
    ready = arena_view.progressive->scene_ready;
  } else if (arena_view.model_residency) {
    ready = arena_view.model_residency->ready();
  }
  parts.frontend->state.title_resident = ready;
  if (ready == title_residency_mark) return {};
  // The mark moves before the screen is checked. A change that happens away from the title screen
  // is therefore used up silently and is not written when the title comes back; the next line
  // needs a new change.
  title_residency_mark = ready;
  if (parts.frontend->state.screen != screen::kTitle) return {};
  const std::string line = ready ? "[title-residency] state=ready" : "[title-residency] state=loading";
  if (!write_line(host, qorv_host_api::kLogInfo, "title-residency", line)) return fail(code::kResidency);
  return {};
}

// Chooses one route number from conditions that can hold together; the order of the returns at the
// end is their priority. Routes 4 and kRouteOpen are the two that running_frame treats as live
// controls; 1, 2, 3 and 5 all keep the controls off.
std::uint8_t GameApplication::input_route() {
  ClientApplication& client = *parts.client;
  RenderedPresentationRelay& relay = *parts.relay;

  // The pilot's controls wait for the offered map's arena to be the active
  // one, and no longer: its staged resources keep arriving meanwhile (on a
  // busy machine for longer than a deployment), and a seated pilot waiting
  // for them would leave the ship to the server's automatic pilot.
  bool map_pending = true;
  // On any screen other than the live match map_pending keeps its initial true, so the route there
  // is 3, or 5 when the view is blocked.
  if (parts.frontend->state.screen == screen::kLiveMatch) {
    // Only the trusted and official modes compare the offered map with the arena. In those two, a
    // missing map status or an arena that is not yet the activated one leaves the map pending.
    if (network_mode != qorv_client_network::mode::kTrusted && network_mode != qorv_client_network::mode::kOfficial) {
      map_pending = false;
    } else if (const auto status = client.map_status();
               status && arena.owner.current && parts.arena_presentation->activated == arena.owner.current.get()) {
      // Reached only when the current arena is already the activated one, so the comparison is
      // made against the arena on display and not against one still being prepared.
      map_pending = !client.offered_map_matches_arena(*arena.owner.current, *status);
    }
  }
  // Either source can block the view: the world's own camera mode or the view number in the arena
  // configuration. Values 0 to 4 let the controls through, 5 and above do not.
  const bool view_blocked = parts.world->camera_mode() >= 5 || parts.arena_presentation->configuration.view >= 5;
  const auto assigned = relay.assigned_local_player();
  const bool live_player = assigned && relay.lobby_live();
  const std::uint8_t connection = client.connection_state();
  // A same-process authority counts as connected whatever the client's connection state says,
  // since there is no remote link to wait for. Without one, only states 1 and 2 count.
  const bool connected = authority != nullptr || connection == 1 || connection == 2;
  bool held_back = false;
  if (assigned) {
    if (const auto ship = relay.presented_ship(*assigned)) {
      // A ship in life state 1 is held back until its tick count reaches 300: 299 still gives
      // route 2, 300 releases it. An eliminated ship is held back regardless of its ticks. A
      // player with no presented ship is not held back by this test.
      held_back = ship->eliminated || (ship->life_state == 1 && ship->life_ticks < 300);
    }
  }
  // Earlier tests win. With a blocked view and a pending map the result is 5, not 3; a held-back
  // pilot with the operator panel open gets 2, not 4, so the panel cannot turn the controls live
  // for a ship that is held back.
  if (view_blocked) return 5;
  if (map_pending) return 3;
  if (assigned && held_back) return 2;
  if (!live_player || !connected) return 1;
  if (controls.operator_panel_open) return 4;
  return kRouteOpen;
}

// Runs steps 3 to 32 in a fixed order, and the first failure ends the frame. The order carries
// data: the input route feeds the client core, the core's actions feed the frontend, the
// frontend's result feeds the command, and the command goes out before the authority and the relay
// move on.
std::expected<void, std::uint32_t> GameApplication::running_frame(qorv_host_api::ProductHost& host, double time,
                                                                  float delta) {
  ClientApplication& client = *parts.client;
  GameFrontend& frontend = *parts.frontend;
  SessionSteps& session = *parts.session;
  ScenarioDrivers& scenarios = *parts.scenarios;
  RenderedPresentationRelay& relay = *parts.relay;

  // 3-4. Title residency line and input route.
  if (auto r = title_residency_line(host); !r) return r;
  // Worked out and set before client.update, so the core runs with this frame's route and not with
  // the one of the frame before.
  const std::uint8_t route = input_route();
  client.set_input_route(route);
  controls.controls_live = route == 4 || route == kRouteOpen;

  // 5. The client core.
  if (auto r = client.update(host, time, delta); !r) return r;

  // 6-11. Official join bookkeeping and the community service.
  if (auto r = parts.official->admission_wait(*this, host, delta); !r) return r;
  // Follows the admission step, whose failure skips this one; the same delta goes to both.
  if (auto r = parts.official->activation_delay(*this, host, delta); !r) return r;
  if (!parts.official->layout_line(*this, host)) return fail(code::kLaunch);
  if (parts.lobby->http_started()) {
    if (auto r = parts.official->community_responses(*this, host, delta); !r) return r;
  }
  // Outside the check above on purpose of order: the frontend gets a snapshot in each frame, even
  // when the HTTP service was never started, and it gets it after any responses of this frame were
  // handled and before the handoff.
  frontend.synchronize_community(parts.lobby->snapshot(host.community_http_supported()));
  if (auto r = parts.official->community_handoff(*this, host); !r) return r;

  // 12. Official frontend preparation.
  if (!session.prepare_official_frontend(*this, host)) return fail(code::kScenario);

  // 13. At most one music command a frame.
  constexpr std::pair<InputAction, std::uint8_t> kMusicKeys[] = {{InputAction::MusicPrevious, 1},
                                                                  {InputAction::MusicNext, 0},
                                                                  {InputAction::MusicReplay, 2},
                                                                  {InputAction::MusicNowPlaying, 3}};
  // The table order is the priority. If the previous and next keys are both pressed in one frame,
  // only command 1 is submitted and the other press is dropped, not queued.
  for (const auto& [action, command] : kMusicKeys) {
    if (client.action_pressed(action)) {
      relay.submit_music_command(music::MusicCommand{static_cast<music::MusicCommandKind>(command), {}, {}});
      break;
    }
  }

  // 14-15. Recording key and snapshot.
  if (client.action_pressed(InputAction::ToggleRecording) && frontend.state.screen != screen::kSettings) {
    // Comes before the snapshot below is read, so the snapshot is taken after the toggle. On the
    // settings screen the key is ignored here.
    session.toggle_recording(*this, host);
  }
  if (const auto recording = host.gameplay_recording_snapshot()) frontend.accept_recording_snapshot(*recording, delta);

  // 16-17. The frontend, unless the operator panel takes the back key. A
  // name typed on the settings screen's local player page is kept however
  // the screen was left; the settings opened line is written once per
  // opening.
  if (frontend.state.screen != screen::kSettings) commit_settings_name(host);
  // Taken before the frontend updates, so that the comparison further down can tell a screen
  // opened in this frame from one that was already open.
  const bool settings_shown = frontend.state.screen == screen::kSettings;
  const bool panel_takes_back = controls.operator_panel_open && (client.action_pressed(InputAction::MenuBack) ||
                                                                 client.action_pressed(InputAction::UiCancel));
  // When the panel takes the back key the frontend's whole update is left out for the frame, not
  // just the key, so the same press cannot also leave a menu behind the panel.
  if (!panel_takes_back) {
    if (const auto action = frontend.update(client, arena.owner.current.get(), delta)) {
      if (auto r = session.apply_frontend_action(*this, host, *action); !r) return r;
    }
  }
  // A second call after step 12: a screen change made by the frontend's update, or by the action
  // just applied, is prepared in this frame and not in the next.
  if (!session.prepare_official_frontend(*this, host)) return fail(code::kScenario);
  // True only in the frame in which the settings screen appears, whether the frontend's update or
  // the applied action opened it. Staying on the screen writes nothing more.
  if (!settings_shown && frontend.state.screen == screen::kSettings) {
    const auto line = frontend.settings_acceptance_opened_log();
    if (line && !write_line(host, qorv_host_api::kLogInfo, "player-settings", *line)) return fail(code::kLaunch);
  }

  // 18. Title verification shots.
  for (auto line : {frontend.take_title_acceptance_shot_log(), frontend.take_title_acceptance_capture_log()}) {
    // Both texts have been taken from the frontend before the first one is written, so a failed
    // write here also loses the second.
    if (line && !write_line(host, qorv_host_api::kLogInfo, "visual-scenario", *line)) return fail(code::kLaunch);
  }

  // 19-21. Frontend arena, live controls and the frame's command.
  if (auto r = session.poll_frontend_arena(*this, host, delta); !r) return r;
  if (!scenarios.prepare_deployable_visual_acceptance(*this, host)) return fail(code::kScenario);
  // The command is built in two stages. The live controls compose it, then the acceptance scenario
  // may change it in place, and only the final form is moved into the submission. It must not be
  // read after that.
  LiveCommand command = session.compose_live_controls(*this, host, delta);
  if (auto r = scenarios.prepare_acceptance_command(*this, host, command, delta); !r) return r;
  if (auto r = submit_rendered_network_command(host, std::move(command)); !r) {
    (void)write_line(host, qorv_host_api::kLogError, "rendered-authority",
                     "[rendered-authority] phase=submit error=" + std::string(debug_string(r.error())));
    // The log line above is best effort and its result is dropped, so a failing log cannot hide
    // the submission error: the caller gets code::kAuthority either way.
    return fail(code::kAuthority);
  }

  // 22-24. Same-process authority, content server, relay.
  if (authority) {
    // A scenario that counts its frames as ticks (the weapon launch
    // origin's trigger holds) needs one tick a frame: a slow frame may not
    // run two.
    const float authority_delta = scenarios.paces_authority_by_frames() ? std::min(delta, kOneTickSeconds) : delta;
    // With pacing on, a frame of 50 ms advances the authority by 1/60 s and not by three ticks'
    // worth; a frame shorter than a tick passes through unchanged.
    if (auto r = authority->update(host, authority_delta); !r) {
      (void)write_line(host, qorv_host_api::kLogError, "rendered-authority",
                       "[rendered-authority] phase=update error=" + r.error().debug);
      return fail(code::kAuthority);
    }
  }
  // The content server and then the relay are pumped after the submission and the authority's
  // update, so what those steps produced in this frame is available to them.
  if (!session.pump_content_server(*this, host)) return fail(code::kContentServer);
  if (auto r = pump_presentation_relay(host, time, delta); !r) return r;

  // 25-26. Now playing and the soak's ledgers.
  const music::RelayMusic::NowPlaying playing = relay.music_now_playing();
  // With no track playing, the three words are zero. The settings view two lines below is
  // stricter: it also needs a situation, so it can be at its defaults while this one holds a
  // track.
  frontend.state.now_playing = playing.track.value_or(std::array<std::uint32_t, 3>{});
  frontend.state.now_playing_notice = playing.notice;
  frontend.state.settings_menu.now_playing = settings_now_playing(playing);
  if (authority && authority->has_power_grid_publisher()) {
    // Sent only to a same-process authority that has a publisher. The audio part is read after
    // this frame's relay pump, while the presentation part is observed before
    // update_world_presentation runs further down.
    authority->deliver_power_grid_ledgers(power_grid_audio_ledger(relay.power_grid_audio_evidence()),
                                          power_grid_presentation_ledger(
                                              parts.arena_presentation->presentation_observation()));
  }

  // 27-28. Underpass reconciliation, match epoch, world presentation.
  if (!scenarios.reconcile_acceptance_underpass_presentation(*this, host)) return fail(code::kScenario);
  scenarios.prepare_full_match_epoch(*this, host);
  // Returns either an error code or the outcome that is kept in last_world_outcome_. update copies
  // that member only after this whole method succeeds and hands it to the publication step.
  const auto outcome = session.update_world_presentation(*this, host, delta);
  if (!outcome) return fail(outcome.error());
  last_world_outcome_ = *outcome;

  // 29-31. Scenario observers, teammate-label line, underpass camera.
  if (auto r = run_hooks(kObservers, scenarios, *this, host); !r) return r;
  if (const auto line = scenarios.take_teammate_label_line(*this)) {
    if (!write_line(host, qorv_host_api::kLogInfo, "teammate-labels", *line)) return fail(code::kLaunch);
  }
  if (!scenarios.observe_acceptance_underpass_camera(*this, host)) return fail(code::kScenario);

  // 32. The live camera.
  if (const auto camera = live_camera()) {
    // The scenario cameras are applied later, at step 34, through the same call, so in a frame
    // that has one it replaces this camera. Without a live camera the earlier one stays.
    if (!parts.arena_presentation->set_camera(*camera)) return fail(code::kCamera);
  }
  return {};
}

// Applies up to seven cameras, each over the one before. Having none is a success; one that is
// invalid or that the arena view refuses ends the frame with code::kCamera.
std::expected<void, std::uint32_t> GameApplication::scenario_camera_overrides(qorv_host_api::ProductHost&) {
  ArenaPresentation& view = *parts.arena_presentation;
  // Through set_camera, so the picture publishes it too and no longer frames
  // the whole arena.
  const auto apply = [this, &view](const Camera& camera) {
    // The camera is checked before the view sees it, and the state below changes only after the
    // view has accepted it, so a refused camera leaves the overview flag and the focus as they
    // were.
    if (!is_valid(camera) || !view.set_camera(camera)) return false;
    arena_overview_ = false;
    // The focus follows the eye only while nothing pins it; a nonzero focus_pin keeps the
    // configured focus although the camera moves.
    if (view.configuration.focus_pin == 0) view.configuration.focus = camera.eye;
    return true;
  };
  const ScenarioCameras cameras = parts.scenarios->cameras();
  const std::optional<Camera> overrides[] = {
      cameras.sustained_beam,
      cameras.rocket_smoke,
      cameras.weapon_launch_origin,
      cameras.damage_warning,
      cameras.deployable,
      cameras.relay_deployment,
  };
  // When several scenarios offer a camera, all are applied in list order and the last one stays,
  // so relay_deployment wins over sustained_beam. The sector window below comes later still and
  // wins over them all.
  for (const auto& camera : overrides) {
    if (camera && !apply(*camera)) return fail(code::kCamera);
  }

  SectorResidencyScenario* sector = parts.scenarios->sector_residency();
  // No sector scenario or no current arena is not a failure. Once both exist, a missing model set
  // or one without a grouped sector does fail, with code::kScenario.
  if (sector == nullptr || !arena.owner.current) return {};
  const GameArenaCandidate& candidate = *arena.owner.current;
  // The sector with models nearest the arena's low x (then low z) corner.
  const arena_sector_residency::ArenaResidencySector* chosen = nullptr;
  if (candidate.model_set) {
    for (const auto& entry : candidate.model_set->sectors) {
      if (!entry.group) continue;
      // Compares x first and uses z only to break a tie: among low corners (2, 5), (0, 7) and (0,
      // 3) the choice is (0, 3). On a full tie the earlier entry stays, so the choice depends only
      // on the data and its order.
      if (chosen == nullptr || entry.cell_min_x < chosen->cell_min_x ||
          (entry.cell_min_x == chosen->cell_min_x && entry.cell_min_z < chosen->cell_min_z)) {
        chosen = &entry;
      }
    }
  }
  if (chosen == nullptr) return fail(code::kScenario);
  // The scale from cells to world units. A tile size of 0 is raised to 1, since a scale of 0 would
  // put the eye and the target at the same point.
  const float s = veva_varu::numeric::u32_to_f32(std::max<std::uint32_t>(candidate.prepared.data.tile_size, 1));
  const float x = veva_varu::numeric::i128_to_f32(chosen->cell_min_x);
  // The middle of the sector along z: cells 4 up to but not including 8 give 6. The sum is formed
  // in 128 bits so that large cell coordinates cannot overflow before the conversion.
  const float z =
      veva_varu::numeric::i128_to_f32(static_cast<__int128>(chosen->cell_min_z) + chosen->cell_max_z_exclusive) *
      0.5f;
  // The distance is worked out from the scenario's frame counter and phase, so the camera moves
  // along x from frame to frame while its height and its z stay fixed.
  const float d = SectorResidencyAcceptance::distance(sector->frame_counter,
                                                     static_cast<SectorWindowPhase>(sector->phase));
  Camera window;
  // The eye stands d tiles before the sector's low x edge and three tiles up, looking at a point
  // eight tiles past that edge. With a tile size of 10, a low x of 2 and d = 5, the eye is at x =
  // -30, y = 30 and the target at x = 100, y = 5.
  window.eye = {s * (x - d), s * 3.0f, s * z};
  window.target = {s * (x + 8.0f), s * 0.5f, s * z};
  window.field_of_view_degrees = 55.0f;
  window.near_distance = 0.1f;
  window.far_distance = 20'000.0f;
  window.last = 0.0f;
  if (!apply(window)) return fail(code::kCamera);
  // Stored only after the view has accepted it, so the scenario holds the camera that was really
  // set.
  sector->camera = window;
  return {};
}

// Needs both view.progressive and view.model_residency to be present; finishing_frame checks them
// before the call. A false result, from missing data or a failed write, becomes code::kResidency
// there.
bool GameApplication::progressive_lines(qorv_host_api::ProductHost& host) {
  ArenaPresentation& view = *parts.arena_presentation;
  ProgressiveVerification& progressive = *view.progressive;
  const auto write = [&host](const std::string& line) {
    return write_line(host, qorv_host_api::kLogInfo, "progressive-stress", line);
  };
  if (progressive.ready_report_pending) {
    // The ready line carries the digest, so a pending report without one fails the frame instead
    // of writing an incomplete line.
    if (!progressive.ship_digest) return false;
    const std::string ready = std::string("[progressive-stress] ready scene=") +
                              (progressive.moving ? "moving-v1" : "dense-v1") +
                              " ships=512 meshes=1024 settledFrames=180 shipSha256=" +
                              veva_varu::hex::encode(*progressive.ship_digest) +
                              " drawableHeight=" + std::to_string(view.drawable_height) +
                              " cameraStepSeconds=0.016666667";
    if (!write(ready)) return false;
    // Cleared once the ready line is out but before the resource lines, so a failure among those
    // does not cause the ready line to be written a second time.
    progressive.ready_report_pending = false;
    const auto manifest = view.model_residency->current_manifest();
    for (const ProgressiveModelUse& model : progressive.models) {
      // A model with no instances is passed over before its resource is looked up, so it needs no
      // manifest entry. For a model in use, an invalid id, a missing manifest and an absent entry
      // all count as failure.
      if (model.instances == 0) continue;
      const auto id = qorv_residency::ResourceId::try_new(model.resource_id);
      const qorv_residency::ResourceSpec* entry = manifest && id ? manifest->resource(*id) : nullptr;
      if (entry == nullptr) return false;
      if (!write("[progressive-stress-resource] path=" + model.asset_path +
                 " sha256=" + veva_varu::hex::encode(entry->digest) +
                 " instances=" + std::to_string(model.instances))) {
        return false;
      }
    }
  }
  // Written at samples 60, 120, 180 and so on. Zero is excluded explicitly because 0 % 60 is also
  // 0 and would give a line before the first sample.
  if (progressive.moving && progressive.samples != 0 && progressive.samples % 60 == 0) {
    if (!progressive.camera) return false;
    char z[32];
    // to_chars writes the shortest text that reads back to the same value and adds no terminator,
    // so the string below is built from the range up to end and not from z alone.
    const auto end = std::to_chars(z, z + sizeof z, progressive.camera->eye[2]).ptr;
    if (!write("[progressive-stress-motion] samples=" + std::to_string(progressive.samples) +
               " cameraZ=" + std::string(z, end) + " meshes=" + std::to_string(progressive.meshes) +
               " resident=" + std::to_string(progressive.resident) + " morphs=" + std::to_string(progressive.morphs) +
               " dithers=" + std::to_string(progressive.dithers) +
               " morphingSamples=" + std::to_string(progressive.morphing_samples))) {
      return false;
    }
  }
  return true;
}

bool GameApplication::map_loading() {
  // A status text alone is enough to count as loading. Otherwise a map status must exist: with the
  // arena staged but the map unconfirmed the answer is true, and with no map status it is false.
  if (parts.frontend->state.status_text) return true;
  const auto status = parts.client->map_status();
  return status && (!parts.arena_presentation->arena_staged || !status->confirmed);
}

// Takes the world outcome as an argument, so it works for frames in which running_frame did not
// run. Tooling and cameras come first because publication uses what they set; reports and
// retirement come after it.
std::expected<void, std::uint32_t> GameApplication::finishing_frame(qorv_host_api::ProductHost& host, float delta,
                                                                    std::optional<std::int32_t> world_outcome) {
  // 33. Developer tooling.
  if (tooling) {
    if (auto r = tooling->step(*this, host, delta); !r) return r;
  }
  // 34. Scenario camera overrides.
  if (auto r = scenario_camera_overrides(host); !r) return r;
  // 35. The match interface.
  if (client_core_initialized) {
    // Before publication, which hands the match interface on in its request.
    if (auto r = parts.session->synchronize_live_match_ui(*this, host, delta); !r) return r;
  }
  // 36. Display height.
  ArenaPresentation& view = *parts.arena_presentation;
  const auto metrics = host.read_display_metrics();
  // All four sizes must be nonzero. A framebuffer 1440 high with a window size of 0 x 0 therefore
  // gives 0, as do missing metrics, so an older height is not carried over from an earlier frame.
  view.drawable_height = metrics && metrics->framebuffer_width != 0 && metrics->framebuffer_height != 0 &&
                                 metrics->window_width != 0 && metrics->window_height != 0
                             ? metrics->framebuffer_height
                             : 0;
  // 37. Publication of the frame.
  if (arena.owner.current && view.activated == arena.owner.current.get()) {
    // Filled only when the current arena is the one the view has activated; while a newer arena is
    // still waiting for activation nothing is published, but the steps after this block still run.
    // The plain pointers in the request borrow from objects owned by the application.
    PublishRequest request;
    request.presented_world = parts.relay->has_presented_world();
    request.tooling_view = tooling && tooling->view_active();
    request.world_outcome = world_outcome;
    request.map_loading = map_loading();
    request.local_team = local_team();
    request.world = parts.world.get();
    request.installed_ship = parts.client->installed_ship();
    request.strategic = parts.relay->latest_strategic_state();
    request.match_interface = parts.match_ui.get();
    request.client = parts.client.get();
    // A tooling view publishes on a surface of one pixel: the title
    // frontend, laid out on its 2048 x 1152 canvas, would be scaled past
    // anything the renderer draws, so the view has no frontend.
    request.frontend = request.tooling_view ? nullptr : parts.frontend.get();
    request.delta = delta;
    request.title_screen = parts.frontend->state.screen == screen::kTitle;
    // Read after step 34, which clears the flag when a scenario camera was applied, so such a
    // frame is already published without the overview.
    request.arena_overview = arena_overview_;
    request.archive_screen = parts.frontend->state.screen == screen::kSystemsArchive;
    if (tooling && tooling->hangar_core) request.hangar_core = tooling->hangar_core->core_override();
    if (auto r = view.publish(host, *arena.owner.current, request); !r) return r;
  }
  // 38-39. Residency reports.
  if (view.model_residency) {
    // The general residency report goes first, and its failure skips the progressive lines.
    if (!view.model_residency->report(host)) return fail(code::kResidency);
    if (view.progressive && !progressive_lines(host)) return fail(code::kResidency);
  }
  // After publication, so the reports describe a frame that has been handed over; a failing report
  // also skips the retirement below.
  if (auto r = run_hooks(kReports, *parts.scenarios, *this, host); !r) return r;
  // 40. Retirement of obsolete arena resources.
  if (!retire_obsolete_arena_resources(host)) return fail(code::kResidency);
  return {};
}

}  // namespace qorv_game_product
