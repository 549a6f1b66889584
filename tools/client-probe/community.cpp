// client-probe community: the game's community lobby against a community
// service at ORIGIN, on the native host's community HTTP client. The probe
// plays the application's part: each frame it lets the lobby route the
// finished response and wait for a quick play's placement, hands a placement
// to the endpoint, and runs the steps of its command line one after the
// other, each once the one before has settled.
#include <variant>

#include "official_play.h"
#include "qorv_arena_data/arena.h"
#include "qorv_client_network/rendered_network_config.h"
#include "qorv_entry_abi/raw_product_host.h"
#include "qorv_game_product/community/community_lobby.h"
#include "qorv_tool/tool_io.h"

namespace client_probe {

namespace {

using qorv_game_product::CommunityLobby;
namespace request = qorv_game_product::community_request;

// Settled: nothing in flight and no quick play waiting for its placement.
bool settled(const CommunityLobby& lobby) {
  return lobby.in_flight_kind() == request::kNone && !lobby.quick_play_pending();
}

std::string status_line(qorv_host_api::ProductHost& host, const CommunityLobby& lobby, const Timeline& timeline) {
  const auto snapshot = lobby.snapshot(host.community_http_supported());
  const auto& status = lobby.status();
  return "status headline=\"" + status.headline + "\" detail=\"" + status.detail +
         "\" attention=" + (status.attention ? "1" : "0") + " linked=" + (lobby.linked() ? "1" : "0") +
         " role=" + std::to_string(snapshot.role) + " members=" + std::to_string(snapshot.member_count) +
         " servers=" + std::to_string(snapshot.servers.size()) +
         " placement=" + (snapshot.placement_ready ? "1" : "0") + " t=" + timeline.stamp();
}

class CommunityRun {
 public:
  CommunityRun(qorv_host_api::ProductHost& host, const CommunityOptions& options, const Timeline& timeline,
               OfficialPlay& play, std::optional<qp::ShipCatalogueIdentity> ship_catalogue)
      : host_(host), options_(options), timeline_(timeline), play_(play), ship_catalogue_(ship_catalogue) {
    lobby_.configuration = qorv_game_product::game_launch::CommunityLaunch{
        .base_url = options.origin,
        .schema_version = 1,
        .source = qorv_game_product::game_launch::CommunityLaunchSource::ExplicitCurrentLaunch};
  }
  ~CommunityRun() {
    lobby_.stop_http(host_);
    lobby_.retire_session();
  }

  // The community part of one frame.
  void frame(float delta) {
    lobby_.receive_response(host_);
    lobby_.poll_pending_placement(host_, delta);
    if (lobby_.quick_play_pending() && lobby_.placement_held()) hand_off(lobby_.quick_play_attempt());
    if (running_ && settled(lobby_)) {
      print(status_line(host_, lobby_, timeline_));
      running_ = false;
      ++next_;
    }
    if (!running_ && next_ < options_.steps.size()) {
      running_ = true;
      start(options_.steps[next_]);
    }
  }

  bool done() const { return next_ == options_.steps.size(); }
  const CommunityStep& current() const { return options_.steps[next_]; }

 private:
  // What the application does for the frontend's request.
  void start(const CommunityStep& step) {
    const std::string_view name = step.name;
    if (name == "open") lobby_.open(host_);
    if (name == "link") lobby_.link_device(host_, *step.code);
    if (name == "quick-play") lobby_.quick_play(host_);
    if (name == "create-party") lobby_.create_party(host_);
    if (name == "join-party") lobby_.join_party(host_, *step.code);
    if (name == "refresh-party") lobby_.refresh_party(host_);
    if (name == "servers") lobby_.load_servers(host_);
    if (name == "place") lobby_.place_party(host_);
    if (name == "check") lobby_.check_placement(host_);
    if (name == "join") hand_off(std::nullopt);
    if (name == "leave-party") lobby_.leave_party(host_);
    if (name == "unlink") lobby_.unlink_device();
  }

  // The placement to the endpoint: a configuration the endpoint takes runs
  // official play; anything else is a failed hand-off. The configuration's
  // ticket and key are wiped when it goes.
  void hand_off(std::optional<std::uint64_t> attempt) {
    auto handoff = lobby_.take_network_config_for_attempt(attempt);
    auto* config = std::get_if<std::unique_ptr<cn::RenderedNetworkConfig>>(&handoff);
    if (config == nullptr || !*config || !play_.start(host_, **config, ship_catalogue_)) {
      lobby_.network_handoff_failed();
      return;
    }
    lobby_.clear_quick_play_pending();
  }

  qorv_host_api::ProductHost& host_;
  const CommunityOptions& options_;
  const Timeline& timeline_;
  OfficialPlay& play_;
  std::optional<qp::ShipCatalogueIdentity> ship_catalogue_;
  CommunityLobby lobby_;
  std::size_t next_ = 0;
  bool running_ = false;
};

}  // namespace

int run_community(const CommunityOptions& options) {
  auto arenas = read_arenas(options.play.maps);
  if (!arenas) return arenas.error();
  const auto ship_catalogue = ship_catalogue_of(std::nullopt, std::nullopt);
  if (!ship_catalogue) return ship_catalogue.error();

  const auto table = official_host_table();
  auto host = qorv_entry_abi::RawProductHost::read(table.data());
  if (!host) return qorv_tool::fail(kTool, "the host functions are not readable", qorv_tool::kExitUnreadable);
  Timeline timeline;
  OfficialPlay play(timeline, SessionPilot(std::move(*arenas), false, std::nullopt));
  int status = qorv_tool::kExitOk;
  {
    CommunityRun run(*host, options, timeline, play, *ship_catalogue);
    float delta = 0.0f;
    while (timeline.now() < options.seconds) {
      run.frame(delta);
      // Without official play the run ends with its last step.
      if (run.done() && !play.started()) break;
      if (!play.frame(*host, delta)) {
        status = qorv_tool::kExitRefused;
        break;
      }
      delta = timeline.next_frame();
    }
    if (!run.done() && status == qorv_tool::kExitOk) {
      print("unsettled step=" + run.current().name + " t=" + timeline.stamp());
      status = qorv_tool::kExitRefused;
    }
  }
  play.finish(*host);
  return status;
}

}  // namespace client_probe
