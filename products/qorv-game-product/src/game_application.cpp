// GameApplication: creation and shutdown.
#include "qorv_game_product/game_application.h"
#include "qorv_game_product/scenarios/scenario_switchboard.h"

#include "qorv_game_product/arena_presentation/live_arena_presentation.h"
#include "qorv_game_product/authority/same_process_authority.h"
#include "qorv_game_product/client/live_client_application.h"
#include "qorv_game_product/relay/presentation_relay.h"
#include "qorv_server/headless_client/rendered_network_beam_pilot.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "veva_varu/panic.h"
#include "veva_varu/utf8.h"

namespace qorv_game_product {
namespace {

// The evidence switch is off when unset, not UTF-8, empty, "0" or "false".
bool beam_audio_evidence_from_environment() {
  const char* value = std::getenv("QORV_BEAM_AUDIO_EVIDENCE");
  // Must come before the string_view, which can't be built from a null pointer.
  if (value == nullptr) return false;
  const std::string_view text(value);
  // The comparisons are exact, so "FALSE", "no" or "0" with a space beside it all switch the
  // evidence on.
  if (!veva_varu::utf8::is_valid(text) || text.empty() || text == "0" || text == "false") return false;
  return true;
}

}  // namespace

// Builds every neighbour on the heap and hands the set to the constructor, which checks that each
// slot is filled. Nothing is started from the host here, as no host is passed in.
std::unique_ptr<GameApplication> GameApplication::create() {
  GameNeighbours neighbours;
  neighbours.client = std::make_unique<LiveClientApplication>();
  neighbours.authority_factory = std::make_unique<SameProcessAuthorityFactory>();
  // The relay is given a plain pointer to the client, so the client has to be made first. Moving
  // the neighbours later moves only the owning pointer, and the address stays valid.
  neighbours.relay = std::make_unique<relay::PresentationRelay>(neighbours.client.get());
  neighbours.frontend = std::make_unique<GameFrontend>();
  neighbours.lobby = std::make_unique<CommunityLobby>();
  neighbours.arena_presentation = std::make_unique<LiveArenaPresentation>();
  neighbours.world = std::make_unique<WorldPresentation>();
  neighbours.match_ui = std::make_unique<MatchUi>();
  neighbours.official = std::make_unique<OfficialJoin>();
  neighbours.session = std::make_unique<SessionSteps>();
  neighbours.scenarios = std::make_unique<ScenarioSwitchboard>();
  return std::make_unique<GameApplication>(std::move(neighbours), beam_audio_evidence_from_environment());
}

GameApplication::GameApplication(GameNeighbours neighbours, bool beam_audio_evidence_switch)
    : beam_audio_evidence(beam_audio_evidence_switch), parts(std::move(neighbours)) {
  // Panics with the name of the empty slot, for example "the game application was given no
  // client". Other methods dereference these slots without a test, so a new neighbour needs its
  // own line below.
  const auto require = [](const auto& slot, std::string_view name) {
    if (!slot) veva_varu::panic("the game application was given no " + std::string(name));
  };
  // Checks read parts, not neighbours, whose pointers were moved out in the initializer list.
  require(parts.client, "client");
  require(parts.authority_factory, "authority factory");
  require(parts.relay, "presentation relay");
  require(parts.frontend, "frontend");
  require(parts.lobby, "community lobby");
  require(parts.arena_presentation, "arena presentation");
  require(parts.world, "world presentation");
  require(parts.match_ui, "match interface");
  require(parts.official, "official join");
  require(parts.session, "session steps");
  require(parts.scenarios, "scenario drivers");
}

// Repeats worker stops that shutdown also makes, so they must tolerate a second call. It covers an
// application destroyed without shutdown, but has no host and so does none of the host-side
// retiring.
GameApplication::~GameApplication() {
  // Workers are stopped before anything they could observe goes.
  arena.pending_launch.reset();
  arena.library.reset();
  model_catalogue_worker.stop();
}

// The caller must have checked that a residency exists, as it is dereferenced at once. A failed
// step doesn't end the sequence: failures gather in ok, and the residency is destroyed either way.
void GameApplication::shutdown_model_residency(qorv_host_api::ProductHost& host) {
  GameModelResidency& residency = *parts.arena_presentation->model_residency;
  bool ok = residency.retire_audio_demand();
  // Measured after the audio demand is retired but before the retained models are released, so the
  // log shows what was still pending at that point.
  const ResidencyMetrics metrics = residency.metrics();
  if (metrics.pending > 0) {
    const std::string summary = "[model-residency] phase=shutdown pending=" + std::to_string(metrics.pending) +
                                " cpuBytes=" + std::to_string(metrics.cpu_bytes) +
                                " gpuBytes=" + std::to_string(metrics.gpu_bytes);
    if (qorv_host_api::log(host, qorv_host_api::kLogInfo, "model-residency", summary)) {
      const auto pending = residency.pending_models();
      // Names at most three models: with five pending, the summary says 5 and three lines follow.
      // A failed log call ends the listing but doesn't count as a shutdown failure.
      for (std::size_t i = 0; i < pending.size() && i < 3; ++i) {
        const std::string line =
            "[model-residency] pending key=assets/" + pending[i].key + " state=" + pending[i].state;
        if (!qorv_host_api::log(host, qorv_host_api::kLogInfo, "model-residency", line)) break;
      }
    }
  }
  // The call stands left of && so that it runs even when ok is already false; swapping the
  // operands would skip the release after an earlier failure. The report below follows the same
  // rule.
  ok = residency.release_retained() && ok;
  ok = residency.report(host) && ok;
  if (!ok) {
    (void)qorv_host_api::log(host, qorv_host_api::kLogError, "model-residency",
                             "[model-residency] status=failed operation=shutdown");
  }
  // Ends the lifetime of the object that the local reference names, so nothing may use residency
  // after this.
  parts.arena_presentation->model_residency.reset();
}

// Unwinds the application in a fixed order, from pending work to the client core. The neighbours
// are reset in place rather than freed, so their slots stay filled afterwards.
void GameApplication::shutdown(qorv_host_api::ProductHost& host) {
  // 1. The pending arena preparation: its worker is cancelled and joined.
  arena.pending_launch.reset();

  // 2. Community: the host's worker shut down when the lobby opened it, the
  // lobby unopened with nothing in flight and its buffer wiped, the session
  // retired; no official join under way.
  parts.lobby->stop_http(host);
  parts.lobby->retire_session();
  quick_play = QuickPlayControl{};
  quick_play_layout_mark = false;

  // 3-4. Arena presentation and model residency; the model catalogue worker
  // is cancelled and joined with it.
  parts.arena_presentation->reset();
  // The residency can be absent, because initialization may refuse a switch before opening it.
  if (parts.arena_presentation->model_residency) shutdown_model_residency(host);
  model_catalogue_worker.stop();

  // 5. Arena work.
  arena.owner.current.reset();
  arena.owner.pending.reset();
  arena.catalogue.clear();
  arena.launch.reset();
  arena.library.reset();
  arena.prepared_frontend_arena.reset();
  startup_phase = 0;

  // 6-8. Content server, same-process authority, content-transfer address.
  parts.session->stop_content_server(*this, host);
  // The authority is shut down while the host is at hand, then destroyed; with none present the
  // step is skipped.
  if (authority) {
    authority->shutdown(host);
    authority.reset();
  }
  content_transfer_address.reset();
  parts.relay->clear_connection_marks();

  // 9-13. Relay, match interface, controls, frontend, settings, launch and
  // scenario state.
  parts.relay->reset();
  parts.match_ui->reset();
  controls.reset();
  parts.frontend->reset();
  // Returns the name to its default; initialization replaces it with the name in the stored
  // profile.
  player_name = "Operator";
  player_settings = PlayerSettings::defaults();
  local_launch_setup.reset();
  playtest_start_request.reset();
  local_launch_present = false;
  local_pilot_name.clear();
  reset_lobby_acceptance();
  teammate_label = false;
  teammate_label_armed = false;
  remembered_scenario.reset();
  scenario_view = kNoScenarioView;
  network_beam_pilot.reset();
  title_residency_mark = false;
  last_submitted_controls = {};
  parts.scenarios->reset();

  // 14-15. World presentation and tooling.
  parts.world->retire(host);
  parts.world->reset();
  tooling.reset();

  // 16. The client core, only when initialization reached it.
  if (client_core_initialized) {
    // The flag is set only after the client's initialize succeeds, so an isolated launch or an
    // early failure skips this. Clearing it keeps a second shutdown from stopping the core twice.
    // It comes after the relay's reset because the relay was built with a pointer to this client.
    parts.client->shutdown();
    client_core_initialized = false;
  }
}

}  // namespace qorv_game_product
