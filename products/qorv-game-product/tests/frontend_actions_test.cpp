// The frontend's actions over recording neighbours and a fake host: what
// each starts, the status copy every refusal leaves (none ends the game),
// the settings save, the graphics step, the recording and clipboard
// requests, the map carousel and the way back to the title.
#include <gtest/gtest.h>

#include "qorv_game_product/game_application.h"
#include "support/fake_product_host.h"
#include "support/recording_neighbours.h"
#include "support/runtime_arenas.h"

namespace frontend_actions_test {
namespace {

namespace gp = qorv_game_product;
namespace hs = qorv_host_api;
using qorv_game_product_testing::FakeProductHost;
using qorv_game_product_testing::Journal;
using qorv_game_product_testing::RecordedApplication;
using qorv_game_product_testing::RecordingAuthority;

// The host services the actions reach.
class ActionHost : public FakeProductHost {
 public:
  using FakeProductHost::FakeProductHost;
  std::expected<hs::PreferenceWrite, hs::HostResourceError> preference_answer = hs::PreferenceWrite::Written;
  std::vector<std::pair<std::string, std::string>> preferences;
  hs::GraphicsQualitySave graphics_answer = hs::GraphicsQualitySave::Saved;
  std::vector<hs::GraphicsQuality> graphics_saves;
  bool recording_done = true;
  std::vector<std::uint8_t> recording_actions;
  bool clipboard_available = true;
  std::vector<std::string> clipboard;
  int exits = 0;

  std::expected<hs::PreferenceWrite, hs::HostResourceError> write_preference(std::string_view key,
                                                                              std::string_view value) override {
    preferences.emplace_back(key, value);
    return preference_answer;
  }
  hs::GraphicsQualitySave save_graphics_quality(hs::GraphicsQuality quality) override {
    graphics_saves.push_back(quality);
    return graphics_answer;
  }
  bool perform_gameplay_recording_action(std::uint8_t action) override {
    recording_actions.push_back(action);
    return recording_done;
  }
  std::expected<void, hs::ClipboardError> write_clipboard(std::string_view text) override {
    if (!clipboard_available) return std::unexpected(hs::ClipboardError::Unavailable);
    clipboard.emplace_back(text);
    return {};
  }
  bool request_exit() override {
    ++exits;
    return true;
  }
};

gp::game_launch::LocalLaunchSetup local_launch() {
  gp::game_launch::LocalLaunchSetup launch_setup;
  launch_setup.player_name = *qorv_client_network::PlayerName::from_str("Ace");
  launch_setup.players_per_team = 4;
  launch_setup.runtime_arena_path = "/games/Maps/rift-crucible.runtime-arena.json";
  launch_setup.server_name = "Local Arena";
  return launch_setup;
}

struct Frontend {
  Journal journal;
  ActionHost host{journal};
  RecordedApplication recorded{journal};
  gp::GameApplication& app = *recorded.app;
  gp::GameFrontend::State& front = app.parts.frontend->state;

  std::expected<void, std::uint32_t> act(gp::FrontendAction action) {
    return app.apply_frontend_action(host, std::move(action));
  }
  RecordingAuthority* authority() { return static_cast<RecordingAuthority*>(app.authority.get()); }
};

gp::FrontendAction tagged(std::uint8_t tag) {
  gp::FrontendAction action;
  action.tag = tag;
  return action;
}

gp::FrontendAction team(std::uint8_t tag, std::uint8_t size) {
  gp::FrontendAction action = tagged(tag);
  action.team_size = size;
  return action;
}

gp::FrontendAction connect(std::string host, std::uint16_t port) {
  gp::FrontendAction action = tagged(gp::action::kConnectTrusted);
  action.host = std::move(host);
  action.port = port;
  return action;
}

// Starting, hosting, searching and connecting: what each configures, and
// the status copy of every refusal, after which the player stays where they
// were with the client offline.
TEST(FrontendActions, NetworkActionsStartPlayOrSayWhyNot) {
  const struct {
    const char* name;
    gp::FrontendAction action;
    bool launch_setup;
    std::string failing;  // the neighbour call that refuses
    std::string status;   // empty: unchanged
    std::uint8_t screen;
    std::uint8_t mode;
  } cases[] = {
      {"quick war without a local launch", team(0, 6), false, "",
       "QUICK WAR UNAVAILABLE // NO ADMITTED ARENA", gp::screen::kTitle, 0},
      {"lan host without a local launch", team(1, 6), false, "",
       "LAN HOST UNAVAILABLE // NO ADMITTED ARENA", gp::screen::kTitle, 0},
      {"quick war of 13 per team", team(0, 13), true, "",
       "QUICK WAR UNAVAILABLE // THE MATCH SETTINGS ARE NOT VALID", gp::screen::kTitle, 0},
      {"quick war whose authority cannot start", team(0, 6), true, "authority.prepare",
       "QUICK WAR UNAVAILABLE // THE MATCH AUTHORITY COULD NOT START", gp::screen::kTitle, 0},
      {"lan host whose authority cannot start", team(1, 6), true, "authority.prepare",
       "LAN HOST UNAVAILABLE // THE MATCH AUTHORITY COULD NOT START", gp::screen::kTitle, 0},
      {"quick war", team(0, 6), true, "", "", gp::screen::kLiveMatch, 4},
      {"lan host", team(1, 12), true, "", "", gp::screen::kLiveMatch, 5},
      {"lan search", tagged(3), false, "", "", gp::screen::kTitle, 1},
      {"lan search the client refuses", tagged(3), false, "client.configure_rendered_network:1",
       "LAN SEARCH UNAVAILABLE // THE CLIENT NETWORK REFUSED THE CONFIGURATION", gp::screen::kTitle, 0},
      {"direct connect to no address", connect("", 47070), true, "", "INVALID SERVER ADDRESS", gp::screen::kTitle, 0},
      {"direct connect to an address with a space", connect("10.0.0 .2", 47070), true, "", "INVALID SERVER ADDRESS",
       gp::screen::kTitle, 0},
      {"direct connect to port 0", connect("10.0.0.2", 0), true, "", "SERVER PORT MUST BE 1-65535",
       gp::screen::kTitle, 0},
      {"direct connect the client refuses", connect("10.0.0.2", 47070), true, "client.configure_rendered_network:2",
       "DIRECT CONNECT UNAVAILABLE // THE CLIENT NETWORK REFUSED THE CONFIGURATION", gp::screen::kTitle, 0},
      {"direct connect", connect("10.0.0.2", 47071), true, "", "", gp::screen::kLiveMatch, 2},
      {"direct connect after a network launch", connect("10.0.0.2", 47071), false, "", "", gp::screen::kLiveMatch,
       2},
  };
  for (const auto& c : cases) {
    Frontend f;
    f.journal.failing = c.failing;
    if (c.launch_setup) f.app.local_launch_setup = local_launch();
    f.front.selected = 3;
    ASSERT_TRUE(f.act(c.action)) << c.name;
    EXPECT_EQ(f.front.status_copy, c.status.empty() ? "SELECT A DEPLOYMENT MODE" : c.status) << c.name;
    EXPECT_EQ(f.front.screen, c.screen) << c.name;
    EXPECT_EQ(f.front.selected, c.screen == gp::screen::kLiveMatch ? 0u : 3u) << c.name;
    EXPECT_EQ(f.app.network_mode, c.mode) << c.name;
    EXPECT_EQ(f.app.authority != nullptr, c.mode >= 4) << c.name;
  }
}

// The matches run the local launch at the team size asked for; the LAN host
// binds every interface on 47070 and names no package, so its peers are
// offered the preinstalled map and no content server starts.
TEST(FrontendActions, LocalAndLanMatchesRunTheLocalLaunch) {
  Frontend f;
  f.app.local_launch_setup = local_launch();
  ASSERT_TRUE(f.act(team(0, 2)));
  const gp::RenderedServerSetup local = f.authority()->setups.back();
  EXPECT_EQ(local.players_per_team, 2);
  EXPECT_EQ(local.player_name, "Ace");
  EXPECT_EQ(local.server_name, "Local Arena");
  EXPECT_EQ(local.arena_locator, "/games/Maps/rift-crucible.runtime-arena.json");
  EXPECT_FALSE(local.lan_host);
  EXPECT_FALSE(local.bind_address);
  EXPECT_EQ(local.udp_port, 0);

  ASSERT_TRUE(f.act(team(1, 12)));
  const gp::RenderedServerSetup lan = f.authority()->setups.back();
  EXPECT_TRUE(lan.lan_host);
  EXPECT_EQ(lan.bind_address, "0.0.0.0");
  EXPECT_EQ(lan.udp_port, 47070);
  EXPECT_EQ(lan.players_per_team, 12);
  EXPECT_EQ(lan.map_transfer, gp::MapTransferTerms{});
  EXPECT_TRUE(qorv_server::rendered_authority::valid(lan));
  EXPECT_FALSE(f.app.content_server);
  for (const auto& replaced : f.recorded.parts.session->replacements) EXPECT_FALSE(replaced);
}

// A direct connect plays under the local launch's name, or without one (a
// network launch) under the settings' local name.
TEST(FrontendActions, DirectConnectNamesThePlayer) {
  for (const bool launch_setup : {true, false}) {
    Frontend f;
    if (launch_setup) f.app.local_launch_setup = local_launch();
    f.app.player_settings.local_name = "Wren";
    ASSERT_TRUE(f.act(connect("192.168.1.9", 47075)));
    EXPECT_EQ(f.recorded.parts.client->configured_player, launch_setup ? "Ace" : "Wren");
    EXPECT_EQ(f.recorded.parts.client->configured_endpoint,
              (std::pair<std::string, std::uint16_t>{"192.168.1.9", 47075}));
  }
}

gp::FrontendAction save(gp::PlayerSettings settings) {
  gp::FrontendAction action = tagged(gp::action::kSaveSettings);
  action.settings = std::make_shared<const gp::PlayerSettings>(std::move(settings));
  return action;
}

// Saved settings are active at once whatever the store answers; the status
// copy follows the store's answer.
TEST(FrontendActions, SavedSettingsAreActiveAndStoredWhereTheStoreAllows) {
  using Answer = std::expected<hs::PreferenceWrite, hs::HostResourceError>;
  const hs::HostResourceError rejected{hs::HostResourceError::Kind::HostRejected};
  // 24 letters with two combining marks each: 24 characters and 72 UTF-16
  // units, a name the profile keeps, but 144 bytes.
  std::string long_name;
  for (int i = 0; i < 24; ++i) long_name += "\xc3\xa9\xcc\x81\xcc\x81";
  const struct {
    const char* name;
    Answer answer;
    bool newer_line;
    std::string local_name;
    bool launch_setup;
    std::string status;
    bool written;
  } cases[] = {
      {"written", hs::PreferenceWrite::Written, false, "Wren", true, "SAVED // ACTIVE NOW", true},
      {"unchanged", hs::PreferenceWrite::Unchanged, false, "Wren", true, "ACTIVE // NO CHANGE", true},
      {"no preference store", hs::PreferenceWrite::Unavailable, false, "Wren", true,
       "ACTIVE FOR THIS SESSION // PROFILE STORAGE LOCKED", true},
      {"a newer build's line", hs::PreferenceWrite::Written, true, "Wren", true,
       "ACTIVE FOR THIS SESSION // SAVE FAILED", false},
      {"a refused write", std::unexpected(rejected), false, "Wren", true, "ACTIVE FOR THIS SESSION // SAVE FAILED",
       true},
      {"a name too long for the local match", hs::PreferenceWrite::Written, false, long_name, true,
       "ACTIVE FOR THIS SESSION // SAVE FAILED", false},
      {"a long name without a local match", hs::PreferenceWrite::Written, false, long_name, false,
       "SAVED // ACTIVE NOW", true},
  };
  for (const auto& c : cases) {
    Frontend f;
    f.host.preference_answer = c.answer;
    if (c.launch_setup) f.app.local_launch_setup = local_launch();
    if (c.newer_line) {
      f.app.stored_input_profile = gp::PlayerInputProfile::defaults(qorv_player_input::InputProfileOrigin::Rejected);
      f.app.stored_input_profile.version = 12;
    }
    gp::PlayerSettings settings;
    settings.local_name = c.local_name;
    settings.music_volume = 20;
    settings.selected_controller = "03000000de280000ff11000001000000";
    ASSERT_TRUE(f.act(save(settings))) << c.name;
    EXPECT_EQ(f.front.status_copy, c.status) << c.name;
    EXPECT_EQ(f.app.player_settings, settings) << c.name;
    EXPECT_EQ(f.recorded.parts.relay->audio_settings, std::vector<std::string>{settings.encode()}) << c.name;
    EXPECT_EQ(f.recorded.parts.client->input_settings, settings) << c.name;
    EXPECT_EQ(f.host.preferences.size(), c.written ? 1u : 0u) << c.name;
    if (c.written) {
      EXPECT_EQ(f.host.preferences[0], (std::pair<std::string, std::string>{"player_profile_v1", settings.encode()}))
          << c.name;
    }
    if (c.launch_setup) {
      EXPECT_EQ(f.app.local_launch_setup->player_name.as_str(), c.local_name.size() <= 128 ? c.local_name : "Ace")
          << c.name;
    }
  }
}

// The capture panel shows what the saved settings ask for: the indicator
// and the start / stop key, its second key when the first is unbound, none
// when both are.
TEST(FrontendActions, TheCapturePanelFollowsTheSavedSettings) {
  Frontend f;
  EXPECT_EQ(f.front.capture_key, gp::capture::kDefaultKey);
  gp::PlayerSettings settings;
  settings.recording_indicator = true;
  settings.recording_game_audio = false;
  auto& key = settings.input.keyboard[static_cast<std::size_t>(gp::QorvAction::ToggleRecording)];
  key = qorv_player_input::KeyboardBinding{std::nullopt, 70};
  ASSERT_TRUE(f.act(save(settings)));
  EXPECT_TRUE(f.front.capture_indicator);
  EXPECT_EQ(f.front.capture_key, 70);
  key = qorv_player_input::KeyboardBinding{};
  settings.recording_indicator = false;
  ASSERT_TRUE(f.act(save(settings)));
  EXPECT_FALSE(f.front.capture_indicator);
  EXPECT_FALSE(f.front.capture_key);
}

gp::FrontendAction graphics_step(std::int8_t direction) {
  gp::FrontendAction action = tagged(gp::action::kGraphicsStep);
  action.direction = direction;
  return action;
}

gp::FrontendAction recording_action(std::uint8_t index) {
  gp::FrontendAction action = tagged(gp::action::kRecordingAction);
  action.recording_action = index;
  return action;
}

// While the settings screen shows, what the settings' requests did is told
// in its notice (the status copy under the title is not shown there), and
// the graphics page reads the record the step left.
TEST(FrontendActions, SettingsOutcomesShowInTheSettingsNotice) {
  const struct {
    const char* name;
    gp::FrontendAction action;
    std::string notice;
  } cases[] = {
      {"save", save(gp::PlayerSettings{}), "SAVED // ACTIVE NOW"},
      {"graphics step", graphics_step(1), "SAVED // APPLIES NEXT LAUNCH"},
      {"recording action", recording_action(1), "RECORDINGS FOLDER OPENED"},
  };
  for (const auto& c : cases) {
    Frontend f;
    f.host.graphics = hs::GraphicsSettings{hs::GraphicsQuality::Low, hs::RenderTier::Balanced, false, 0x201};
    f.front.screen = gp::screen::kSettings;
    ASSERT_TRUE(f.act(c.action)) << c.name;
    EXPECT_EQ(f.front.settings_menu.notice, c.notice) << c.name;
    EXPECT_EQ(f.front.status_copy, "SELECT A DEPLOYMENT MODE") << c.name;
  }
  Frontend f;
  f.host.graphics = hs::GraphicsSettings{hs::GraphicsQuality::Low, hs::RenderTier::Balanced, false, 0x201};
  f.front.screen = gp::screen::kSettings;
  ASSERT_TRUE(f.act(graphics_step(1)));
  EXPECT_EQ(f.front.settings_menu.graphics,
            (hs::GraphicsSettings{hs::GraphicsQuality::Balanced, hs::RenderTier::Balanced, false, 0x201}));
}

// A name typed on the local player page is committed and stored however
// the settings screen is left, as Back on that page would: the way back to
// the title, cancelling official play, a match that started, a quick play
// that stopped. The outcome shows in the settings notice, never over the
// screen the player lands on; staying on the page, or leaving another
// page, stores nothing.
TEST(FrontendActions, ANameBeingTypedIsKeptHoweverTheSettingsAreLeft) {
  gp::FrontendAction cancel = tagged(gp::action::kCommunityRequest);
  cancel.community_kind = 11;
  cancel.community_flag = 1;
  enum class Leave { Action, StartedMatch, QuickPlayStopped, Stay };
  const struct {
    const char* name;
    gp::SettingsPage page;
    Leave leave;
    gp::FrontendAction action;
    bool stored;
    std::string status;
  } cases[] = {
      {"back to the title", gp::SettingsPage::LocalPlayer, Leave::Action, tagged(gp::action::kReturnToTitle), true,
       "SELECT A DEPLOYMENT MODE"},
      {"official play cancelled", gp::SettingsPage::LocalPlayer, Leave::Action, cancel, true,
       "SELECT A DEPLOYMENT MODE"},
      {"a match started", gp::SettingsPage::LocalPlayer, Leave::StartedMatch, {}, true, "SELECT A DEPLOYMENT MODE"},
      {"quick play stopped", gp::SettingsPage::LocalPlayer, Leave::QuickPlayStopped, {}, true,
       "QUICK PLAY STOPPED // SECURE SESSION COULD NOT BE ESTABLISHED AFTER BOUNDED RETRIES"},
      {"still typing", gp::SettingsPage::LocalPlayer, Leave::Stay, {}, false, "SELECT A DEPLOYMENT MODE"},
      {"another page left", gp::SettingsPage::Audio, Leave::Action, tagged(gp::action::kReturnToTitle), false,
       "SELECT A DEPLOYMENT MODE"},
  };
  for (const auto& c : cases) {
    Frontend f;
    f.app.player_settings.local_name = "Wren";
    gp::FrontendAction open = tagged(gp::action::kOpenSettings);
    open.settings_origin = 1;
    ASSERT_TRUE(f.act(open)) << c.name;
    gp::PlayerSettingsMenu& menu = f.front.settings_menu;
    menu.enter(c.page);
    menu.name_edit = "  Nova  ";
    menu.name_cursor = menu.name_edit.size();
    switch (c.leave) {
      case Leave::Action: ASSERT_TRUE(f.act(c.action)) << c.name; break;
      case Leave::StartedMatch:
        f.front.screen = gp::screen::kLiveMatch;
        ASSERT_TRUE(f.app.update(f.host, 1.0, 1.0f / 60.0f)) << c.name;
        break;
      case Leave::QuickPlayStopped:
        f.app.parts.frontend->enter_quick_play_recovery("secure-bootstrap-timeout", "QORV-QP-v1 stage=failed");
        ASSERT_TRUE(f.app.update(f.host, 1.0, 1.0f / 60.0f)) << c.name;
        break;
      case Leave::Stay: ASSERT_TRUE(f.app.update(f.host, 1.0, 1.0f / 60.0f)) << c.name; break;
    }
    EXPECT_EQ(f.app.player_settings.local_name, c.stored ? "Nova" : "Wren") << c.name;
    ASSERT_EQ(f.host.preferences.size(), c.stored ? 1u : 0u) << c.name;
    if (c.stored) {
      EXPECT_EQ(f.host.preferences[0].second, f.app.player_settings.encode()) << c.name;
      EXPECT_EQ(menu.page, gp::SettingsPage::Hub) << c.name;
      EXPECT_EQ(menu.notice, "SAVED // ACTIVE NOW") << c.name;
    }
    EXPECT_EQ(f.front.status_copy, c.status) << c.name;
  }
}

// The graphics quality steps round the five qualities; what the frontend
// keeps follows what the host did with it.
TEST(FrontendActions, GraphicsQualityStepsRoundAndKeepsWhatTheHostSaved) {
  using Q = hs::GraphicsQuality;
  using Save = hs::GraphicsQualitySave;
  const struct {
    const char* name;
    Q current;
    bool locked;
    std::int8_t direction;
    Save answer;
    std::optional<Q> asked;
    std::string status;
    Q kept;
    bool kept_locked;
  } cases[] = {
      {"forwards from ultra", Q::Ultra, false, 1, Save::Saved, Q::Automatic, "SAVED // APPLIES NEXT LAUNCH",
       Q::Automatic, false},
      {"backwards from automatic", Q::Automatic, false, -1, Save::Saved, Q::Ultra, "SAVED // APPLIES NEXT LAUNCH",
       Q::Ultra, false},
      {"forwards, already saved", Q::Low, false, 1, Save::Unchanged, Q::Balanced,
       "UNCHANGED // APPLIES NEXT LAUNCH", Q::Balanced, false},
      {"the host locks it", Q::High, false, 1, Save::Locked, Q::Ultra, "LAUNCH OVERRIDE ACTIVE // SETTINGS LOCKED",
       Q::High, true},
      {"the save fails", Q::High, false, -1, Save::Failed, Q::Balanced, "SETTINGS COULD NOT BE SAVED", Q::High,
       false},
      {"no graphics service", Q::High, false, 1, Save::Unavailable, Q::Ultra, "SETTINGS COULD NOT BE SAVED", Q::High,
       false},
      {"locked by the launch", Q::Balanced, true, 1, Save::Saved, std::nullopt,
       "LAUNCH OVERRIDE ACTIVE // SETTINGS LOCKED", Q::Balanced, true},
  };
  for (const auto& c : cases) {
    Frontend f;
    f.host.graphics = hs::GraphicsSettings{c.current, hs::RenderTier::High, c.locked, 5};
    f.host.graphics_answer = c.answer;
    ASSERT_TRUE(f.act(graphics_step(c.direction))) << c.name;
    EXPECT_EQ(f.host.graphics_saves, c.asked ? std::vector<Q>{*c.asked} : std::vector<Q>{}) << c.name;
    EXPECT_EQ(f.front.status_copy, c.status) << c.name;
    EXPECT_EQ(f.front.graphics, (hs::GraphicsSettings{c.kept, hs::RenderTier::High, c.kept_locked, 5})) << c.name;
  }
}

// Recording requests: the status by the request and its outcome, a missing
// clip told apart from a platform failure.
TEST(FrontendActions, RecordingRequestsReportTheirOutcome) {
  const struct {
    std::uint8_t index;
    bool done;
    bool clip;
    const char* status;
  } cases[] = {
      {0, true, true, "LATEST CLIP REVEALED"},
      {1, true, false, "RECORDINGS FOLDER OPENED"},
      {1, false, true, "RECORDINGS FOLDER IS NOT AVAILABLE"},
      {2, true, true, "SHARE SHEET OPENED"},
      {3, true, false, "PRIVACY SETTINGS OPENED"},
      {0, false, false, "NO FINISHED CLIP YET"},
      {2, false, true, "PLATFORM ACTION COULD NOT BE OPENED"},
  };
  for (const auto& c : cases) {
    Frontend f;
    f.host.recording_done = c.done;
    hs::GameplayRecordingSnapshot snapshot;
    snapshot.supported = true;
    if (c.clip) snapshot.latest_clip_path = "/clips/latest.mp4";
    f.host.recording = snapshot;
    gp::FrontendAction action = tagged(gp::action::kRecordingAction);
    action.recording_action = c.index;
    ASSERT_TRUE(f.act(action));
    EXPECT_EQ(f.host.recording_actions, std::vector<std::uint8_t>{c.index});
    EXPECT_EQ(f.front.status_copy, c.status) << int(c.index) << c.done;
    EXPECT_TRUE(f.journal.has("frontend.accept_recording_snapshot"));
  }
}

// The diagnostics are logged, then copied; a text that cannot be logged is
// a broken invariant (81), as is a refused line.
TEST(FrontendActions, DiagnosticsAreLoggedThenCopied) {
  gp::FrontendAction action = tagged(gp::action::kCopyDiagnostics);
  action.text = "QORV-QP-v1 stage=failed code=secure-bootstrap-timeout";
  {
    Frontend f;
    ASSERT_TRUE(f.act(action));
    EXPECT_EQ(f.host.lines_of("quick-play-diagnostics"),
              std::vector<std::string>{"[quick-play-diagnostics] " + action.text});
    EXPECT_EQ(f.host.clipboard, std::vector<std::string>{action.text});
  }
  {
    Frontend f;
    f.host.rejected_log_category = "quick-play-diagnostics";
    EXPECT_EQ(f.act(action), std::unexpected(81u));
    EXPECT_TRUE(f.host.clipboard.empty());
  }
  for (const std::string text : {"line\nbreak", "c1 \xc2\x85 control"}) {
    Frontend f;
    gp::FrontendAction bad = action;
    bad.text = text;
    EXPECT_EQ(f.act(bad), std::unexpected(81u)) << text;
    EXPECT_TRUE(f.host.logs.empty());
  }
  Frontend f;
  gp::FrontendAction copy = tagged(gp::action::kCopyText);
  copy.text = "join 10.0.0.2:47070";
  ASSERT_TRUE(f.act(copy));
  EXPECT_EQ(f.host.clipboard, std::vector<std::string>{"join 10.0.0.2:47070"});
}

// Settings open on the player's settings with the host's graphics; music,
// recording and quit reach their owners.
TEST(FrontendActions, SettingsMusicRecordingAndQuitReachTheirOwners) {
  Frontend f;
  f.host.graphics = hs::GraphicsSettings{hs::GraphicsQuality::High, hs::RenderTier::High, false, 0};
  f.host.recording = hs::GameplayRecordingSnapshot{};
  gp::FrontendAction open = tagged(gp::action::kOpenSettings);
  open.settings_origin = 1;
  ASSERT_TRUE(f.act(open));
  EXPECT_EQ(f.front.screen, gp::screen::kSettings);
  EXPECT_EQ(f.front.settings_origin, 1);
  EXPECT_EQ(f.front.graphics, f.host.graphics);
  EXPECT_EQ(f.front.settings_menu.graphics, *f.host.graphics);
  EXPECT_EQ(f.front.settings_menu.settings, f.app.player_settings);
  EXPECT_TRUE(f.journal.has("frontend.accept_recording_snapshot"));

  gp::FrontendAction music = tagged(gp::action::kMusicCommand);
  music.music = std::make_shared<const gp::music::MusicCommand>(
      gp::music::MusicCommand{static_cast<gp::music::MusicCommandKind>(2), {}, {}});
  ASSERT_TRUE(f.act(music));
  EXPECT_EQ(f.recorded.parts.relay->music_commands, std::vector<std::uint8_t>{2});

  ASSERT_TRUE(f.act(tagged(gp::action::kToggleRecording)));
  EXPECT_TRUE(f.journal.has("session.toggle_recording"));
  ASSERT_TRUE(f.act(tagged(gp::action::kCodeClipboard)));
  ASSERT_TRUE(f.act(tagged(gp::action::kQuit)));
  EXPECT_EQ(f.host.exits, 1);
}

// Back to the title from a LAN match: the authority is shut down before the
// client's endpoint is retired, the live presentation is retired and reset,
// no authority is left and the client is offline; the title offers the
// local launch at its team size and the map change starts from the arena
// shown.
TEST(FrontendActions, ReturnToTitleLeavesNothingOfTheMatch) {
  Frontend f;
  f.app.local_launch_setup = local_launch();
  f.app.arena.owner.current = qorv_game_product_testing::prepared_arena(qorv_game_product_testing::kQuietArena);
  ASSERT_TRUE(f.act(team(1, 12)));
  ASSERT_EQ(f.app.network_mode, 5);
  f.app.content_transfer_address = "0.0.0.0";
  f.app.controls.operator_panel_open = true;
  f.app.arena.prepared_frontend_arena.emplace();
  f.front.team_size = 9;
  f.front.arena_transition.state = 2;
  f.front.arena_transition.target = "ridge";
  f.journal.clear();

  ASSERT_TRUE(f.act(tagged(gp::action::kReturnToTitle)));
  const std::vector<std::string> order = {"authority.shutdown",  "client.retire_rendered_network",
                                          "relay.clear_connection_marks", "relay.reset",
                                          "match_ui.reset",      "world.retire",
                                          "world.reset"};
  std::vector<std::string> seen;
  for (const auto& call : f.journal.calls) {
    if (std::ranges::find(order, call) != order.end()) seen.push_back(call);
  }
  EXPECT_EQ(seen, order);
  EXPECT_FALSE(f.app.authority);
  EXPECT_EQ(f.app.network_mode, 0);
  EXPECT_FALSE(f.app.content_transfer_address);
  EXPECT_FALSE(f.app.controls.operator_panel_open);
  EXPECT_FALSE(f.app.arena.prepared_frontend_arena);
  EXPECT_EQ(f.front.screen, gp::screen::kTitle);
  EXPECT_EQ(f.front.selected, 0u);
  EXPECT_TRUE(f.front.local_play_available);
  EXPECT_EQ(f.front.team_size, 4);
  EXPECT_EQ(f.front.arena_transition.state, 0);
  EXPECT_FALSE(f.front.arena_transition.target);
  EXPECT_EQ(f.front.arena_transition.origin, "fixtures/quiet");

  // Without a local launch nothing is offered and the team size stays.
  Frontend g;
  g.front.team_size = 9;
  g.front.local_play_available = true;
  ASSERT_TRUE(g.act(tagged(gp::action::kReturnToTitle)));
  EXPECT_FALSE(g.front.local_play_available);
  EXPECT_EQ(g.front.team_size, 9);
  EXPECT_FALSE(g.front.arena_transition.origin);
}

// Cancelling official play leaves play like the way back to the title and
// lands on the title or, while a connection was being made, on the
// official screen.
TEST(FrontendActions, CancellingOfficialPlayLandsByItsFlag) {
  for (const std::uint8_t flag : {1, 0}) {
    Frontend f;
    f.app.authority = std::make_unique<RecordingAuthority>(f.journal);
    f.app.network_mode = 3;
    f.front.screen = gp::screen::kOfficial;
    f.front.selected = 2;
    f.front.status_text = "Connecting securely to your game server\u2026";
    f.front.recovery = gp::QuickPlayRecoverySurface{"secure-bootstrap-timeout", "", true};
    gp::FrontendAction cancel = tagged(gp::action::kCommunityRequest);
    cancel.community_kind = 11;
    cancel.community_flag = flag;
    ASSERT_TRUE(f.act(cancel));
    EXPECT_TRUE(f.journal.has("lobby.leave_official_play"));
    EXPECT_TRUE(f.journal.has("authority.shutdown"));
    EXPECT_EQ(f.app.network_mode, 0);
    EXPECT_EQ(f.front.screen, flag == 1 ? gp::screen::kTitle : gp::screen::kOfficial);
    EXPECT_EQ(f.front.selected, 0u);
    EXPECT_FALSE(f.front.status_text);
    EXPECT_FALSE(f.front.recovery);
  }
  // Any other official request leaves neither play nor the screen.
  Frontend f;
  gp::FrontendAction link = tagged(gp::action::kCommunityRequest);
  link.community_kind = 1;
  link.text = "ABCD2345";
  ASSERT_TRUE(f.act(link));
  EXPECT_EQ(f.front.screen, gp::screen::kTitle);
  EXPECT_FALSE(f.journal.has("lobby.leave_official_play"));
}

gp::arena_catalogue::GameArenaCatalogueEntry entry(std::string id, std::uint8_t digest) {
  gp::arena_catalogue::GameArenaCatalogueEntry e;
  e.arena_id = id;
  e.path = "/games/Maps/" + id + ".runtime-arena.json";
  e.artifact_sha256.fill(digest);
  return e;
}

// The carousel: the next and previous arenas of the catalogue from the one
// shown, the held choice, the way back onto the arena shown, and an
// activation under way keeping its target.
TEST(FrontendActions, TheMapCarouselStepsThroughTheCatalogue) {
  const auto carousel = [](std::size_t entries) {
    auto f = std::make_unique<Frontend>();
    const char* ids[] = {"ridge", "canyon", "mesa"};
    for (std::size_t i = 0; i < entries; ++i) {
      f->app.arena.catalogue.push_back(entry(ids[i], static_cast<std::uint8_t>(i + 1)));
      f->front.arenas.push_back(gp::FrontendArenaEntry{ids[i], f->app.arena.catalogue.back().artifact_sha256});
    }
    // The arena shown is the first entry.
    f->app.arena.owner.current = std::make_unique<gp::GameArenaCandidate>();
    f->app.arena.owner.current->prepared.artifact_sha256.fill(1);
    f->app.arena.owner.current->prepared.arena_id = "ridge";
    return f;
  };
  const auto cycle = [](Frontend& f, std::int8_t direction) {
    gp::FrontendAction action = tagged(gp::action::kCycleArena);
    action.direction = direction;
    ASSERT_TRUE(f.act(action));
  };

  {
    auto f = carousel(1);
    cycle(*f, 1);
    EXPECT_EQ(f->front.arena_transition.state, 0);
    EXPECT_FALSE(f->front.arena_transition.target);
  }
  {
    auto f = carousel(3);
    cycle(*f, -1);
    const gp::ArenaTransition& t = f->front.arena_transition;
    EXPECT_EQ(t.state, 1);
    EXPECT_EQ(t.origin, "ridge");
    EXPECT_EQ(t.target, "mesa");
    EXPECT_EQ(t.selection, (std::pair<bool, std::size_t>{true, 2}));
    EXPECT_EQ(t.label, "QUEUING MAP // MESA");
    // The held choice steps on from itself, and a prepared arena that is not
    // the new target goes.
    f->app.arena.prepared_frontend_arena = gp::ArenaState::PreparedFrontendArena{"/m", "mesa", nullptr};
    cycle(*f, -1);
    EXPECT_EQ(t.target, "canyon");
    EXPECT_EQ(t.selection, (std::pair<bool, std::size_t>{true, 1}));
    EXPECT_FALSE(f->app.arena.prepared_frontend_arena);
    // Back onto the arena shown while the fade is covered: it fades back in.
    f->front.arena_transition.progress = 0.5f;
    cycle(*f, -1);
    EXPECT_EQ(t.state, 6);
    EXPECT_FALSE(t.target);
    EXPECT_FALSE(t.selection);
  }
  {
    auto f = carousel(2);
    gp::ArenaTransition& t = f->front.arena_transition;
    t.state = 5;
    t.target = "canyon";
    t.selection = std::pair<bool, std::size_t>{true, 1};
    cycle(*f, 1);
    EXPECT_EQ(t.state, 5);
    EXPECT_EQ(t.target, "canyon");
    EXPECT_FALSE(t.selection);
  }
}

// Through the update: the frontend's action of the frame is carried out
// by the session's step, and the frontend learns whether the title is
// resident.
class ActingSession : public qorv_game_product_testing::RecordingSession {
 public:
  using RecordingSession::RecordingSession;
  std::expected<void, std::uint32_t> apply_frontend_action(gp::GameApplication& app, qorv_host_api::ProductHost& host,
                                                           const gp::FrontendAction& action) override {
    return gp::SessionSteps::apply_frontend_action(app, host, action);
  }
};

TEST(FrontendActions, TheUpdateCarriesOutTheFrontendsAction) {
  Frontend f;
  f.app.parts.session = std::make_unique<ActingSession>(f.journal);
  f.recorded.parts.frontend->action = team(0, 6);
  ASSERT_TRUE(f.app.update(f.host, 0.0, 0.016f));
  EXPECT_EQ(f.front.status_copy, "QUICK WAR UNAVAILABLE // NO ADMITTED ARENA");
  EXPECT_TRUE(f.front.title_resident);
  EXPECT_EQ(f.host.lines_of("title-residency"), std::vector<std::string>{"[title-residency] state=ready"});
}

}  // namespace
}  // namespace frontend_actions_test
