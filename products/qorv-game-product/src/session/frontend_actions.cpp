// The frontend's actions: starting, hosting, finding and joining play, the
// official play's requests, the settings, music, recording and graphics
// requests, the clipboard, the map carousel, the way back to the title and
// quitting. A player's action never ends the game: every outcome is shown in
// the frontend's status copy (official play's in the lobby's status), and
// only a refused log line or a broken invariant is an update error.
#include <algorithm>
#include <cctype>
#include <variant>

#include "../application_steps.h"
#include "qorv_game_product/community/text_forms.h"
#include "qorv_game_product/frontend/rendering.h"
#include "qorv_game_product/game_application.h"

namespace qorv_game_product {
namespace {

namespace cn = qorv_client_network;

// The LAN host's address and port.
constexpr std::string_view kLanBindAddress = "0.0.0.0";
constexpr std::uint16_t kLanHostPort = 47070;
// The endpoint value a LAN host's request carries; it names no package, so
// the endpoint is not a hosting one and peers get the preinstalled offer.
constexpr std::uint32_t kNoPackageIdentifier = 1;

constexpr std::string_view kDiagnosticsCategory = "quick-play-diagnostics";
constexpr std::size_t kMaxLogMessageBytes = 131'072;
// The longest profile line the preference store takes.
constexpr std::size_t kMaxStoredLineBytes = 2047;

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// "<what> UNAVAILABLE // <WHY>".
std::string unavailable(std::string_view what, std::string_view why) {
  return std::string(what) + " UNAVAILABLE // " + upper(why);
}

// No control character (U+0000 to U+001F, U+007F to U+009F).
bool free_of_controls(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return false;
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  return true;
}

// A profile line the store can hold: shorter than 2,048 bytes, no byte
// below 0x20 nor 0x7F.
bool storable(std::string_view line) {
  return line.size() <= kMaxStoredLineBytes &&
         std::ranges::none_of(line, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// The official requests, by the action's community kind.
namespace official {
inline constexpr std::uint8_t kOpen = 0;
inline constexpr std::uint8_t kLinkDevice = 1;
inline constexpr std::uint8_t kLoadServers = 2;
inline constexpr std::uint8_t kQuickPlay = 3;
inline constexpr std::uint8_t kCreateParty = 4;
inline constexpr std::uint8_t kJoinParty = 5;
inline constexpr std::uint8_t kRefreshParty = 6;
inline constexpr std::uint8_t kPlaceParty = 7;
inline constexpr std::uint8_t kCheckPlacement = 8;
inline constexpr std::uint8_t kJoinPlaced = 9;
inline constexpr std::uint8_t kRetryPlacement = 10;
inline constexpr std::uint8_t kCancel = 11;
inline constexpr std::uint8_t kLeaveParty = 12;
inline constexpr std::uint8_t kUnlink = 13;
}  // namespace official

// The code fields' clipboard operations (the toolkit's text-edit action
// numbers).
constexpr std::uint8_t kCopyCode = static_cast<std::uint8_t>(qorv_ui::UiTextEditAction::Copy);
constexpr std::uint8_t kCutCode = static_cast<std::uint8_t>(qorv_ui::UiTextEditAction::Cut);
constexpr std::uint8_t kPasteCode = static_cast<std::uint8_t>(qorv_ui::UiTextEditAction::Paste);

constexpr std::string_view kClipboardUnavailable = "Clipboard unavailable. Click the field and type the code instead.";
constexpr std::string_view kNotACode = "That isn't an 8-character code. Copy only the code, then try again.";
constexpr std::string_view kConnectingSecurely = "Connecting securely to your game server\u2026";

// Copy, cut or paste on the official screen's active code field. Nothing
// without a shown document or an active field; a paste's failure is the
// field's error text. An edit clears the error and gives the field the
// keyboard focus; the document is rebuilt in every case.
void edit_code_field(GameFrontend& frontend, qorv_host_api::ProductHost& host, std::uint8_t operation) {
  OfficialUi& ui = frontend.official_ui();
  qorv_ui::UiTextEditState* field = ui.active_field();
  if (!ui.last_view() || field == nullptr) return;
  bool edited = false;
  if (operation == kCopyCode || operation == kCutCode) {
    const std::string selected(field->selected_text());
    if (!selected.empty() && host.write_clipboard(selected) && operation == kCutCode) edited = field->input("");
  } else if (operation == kPasteCode) {
    const auto read = host.read_clipboard();
    if (!read) {
      ui.error_text = std::string(kClipboardUnavailable);
    } else if (const auto code = community::normalize_short_code(read->value_or(std::string()))) {
      // Surrounding white space dropped, letters in upper case, exactly
      // the code's eight characters.
      (void)field->edit(false, qorv_ui::UiTextEditAction::SelectAll);
      edited = field->input(*code);
    } else {
      ui.error_text = std::string(kNotACode);
    }
  }
  if (edited) {
    ui.error_text.reset();
    ui.text_changed = true;
    (void)ui.focus_code_field();
  }
  ui.mark_rebuild();
}

// A settings request's outcome: in the settings menu's notice while the
// settings screen shows, else in the status copy.
void show_settings_status(GameFrontend::State& front, std::string_view text) {
  (front.screen == screen::kSettings ? front.settings_menu.notice : front.status_copy) = text;
}

// The new graphics quality one step forwards or backwards over the five.
qorv_host_api::GraphicsQuality step_quality(qorv_host_api::GraphicsQuality quality, std::int8_t direction) {
  const auto q = static_cast<std::uint8_t>(quality) % 5u;
  const auto next = direction < 0 ? (q + 4u) % 5u : (q + 1u) % 5u;
  return static_cast<qorv_host_api::GraphicsQuality>(next);
}

}  // namespace

std::expected<void, std::uint32_t> SessionSteps::apply_frontend_action(GameApplication& app,
                                                                       qorv_host_api::ProductHost& host,
                                                                       const FrontendAction& action) {
  return app.apply_frontend_action(host, action);
}

std::expected<void, std::uint32_t> GameApplication::apply_frontend_action(qorv_host_api::ProductHost& host,
                                                                          FrontendAction action) {
  GameFrontend& frontend = *parts.frontend;
  GameFrontend::State& front = frontend.state;

  // Moves to the configuration's mode; on a refusal the client is left
  // offline and the status says why.
  const auto configure = [&](const cn::RenderedNetworkConfig& config, std::string_view what) {
    if (auto r = configure_rendered_network(host, config); !r) {
      leave_play_network(host);
      front.status_copy = unavailable(what, error_text(r.error()));
      return false;
    }
    return true;
  };
  const auto enter_match = [&front] {
    front.screen = screen::kLiveMatch;
    front.selected = 0;
  };

  switch (action.tag) {
    case action::kStartLocalWar:
    case action::kHostLanWar: {
      const bool lan = action.tag == action::kHostLanWar;
      const std::string_view what = lan ? "LAN HOST" : "QUICK WAR";
      if (!local_launch_setup) {
        front.status_copy = std::string(what) + " UNAVAILABLE // NO ADMITTED ARENA";
        return {};
      }
      const game_launch::LocalLaunchSetup& launch_setup = *local_launch_setup;
      cn::AuthorityRequest request;
      request.mode = lan ? cn::mode::kLanHost : cn::mode::kLocalMatch;
      request.players_per_team = action.team_size;
      request.server_name = launch_setup.server_name;
      request.arena_path = launch_setup.runtime_arena_path;
      request.player_name = launch_setup.player_name;
      if (lan) {
        request.endpoint_kind = 1;
        request.identifier = kNoPackageIdentifier;
        request.port = kLanHostPort;
      }
      auto config = cn::RenderedNetworkConfig::authority(request);
      if (!config) {
        front.status_copy = unavailable(what, "the match settings are not valid");
        return {};
      }
      if (lan) config->set_content_transfer_address(*veva_varu::InlineText<64>::from_str(kLanBindAddress));
      if (configure(*config, what)) enter_match();
      return {};
    }
    case action::kCycleArena:
      request_frontend_arena(action.direction);
      return {};
    case action::kSearchLan:
      configure(cn::RenderedNetworkConfig::lan_discovery(), "LAN SEARCH");
      return {};
    case action::kConnectTrusted: {
      constexpr std::string_view kWhat = "DIRECT CONNECT";
      const auto address = qorv_host_api::NetworkAddress::try_new(action.host);
      if (!address) {
        front.status_copy = "INVALID SERVER ADDRESS";
        return {};
      }
      if (action.port == 0) {
        front.status_copy = "SERVER PORT MUST BE 1-65535";
        return {};
      }
      // Without a local launch (a network launch, LAN discovery) the
      // player joins under the settings' local name.
      std::optional<cn::PlayerName> name;
      if (local_launch_setup) {
        name = local_launch_setup->player_name;
      } else if (auto settings_name = cn::PlayerName::from_str(player_settings.local_name)) {
        name = *settings_name;
      }
      if (!name) {
        front.status_copy = unavailable(kWhat, "the local name is too long");
        return {};
      }
      if (configure(cn::RenderedNetworkConfig::trusted_direct(*address, action.port, *name), kWhat)) enter_match();
      return {};
    }
    case action::kCommunityRequest:
      apply_community_request(host, action);
      return {};
    case action::kOpenSettings:
      frontend.open_settings(player_settings, *parts.client, action.settings_origin);
      frontend.accept_graphics_settings(host.graphics_settings());
      if (const auto recording = host.gameplay_recording_snapshot()) {
        frontend.accept_recording_snapshot(*recording, 0.0);
      }
      return {};
    case action::kSaveSettings:
      if (action.settings) show_settings_status(front, save_settings(host, *action.settings));
      return {};
    case action::kMusicCommand:
      if (action.music) parts.relay->submit_music_command(*action.music);
      return {};
    case action::kToggleRecording:
      parts.session->toggle_recording(*this, host);
      return {};
    case action::kRecordingAction: {
      const auto before = host.gameplay_recording_snapshot();
      const std::uint8_t index = action.recording_action;
      const bool done = host.perform_gameplay_recording_action(index);
      std::string_view text;
      if (index == qorv_host_api::recording_action::kOpenLibrary) {
        text = done ? "RECORDINGS FOLDER OPENED" : "RECORDINGS FOLDER IS NOT AVAILABLE";
      } else if (done) {
        text = index == qorv_host_api::recording_action::kRevealLatestClip ? "LATEST CLIP REVEALED"
               : index == qorv_host_api::recording_action::kShareLatestClip ? "SHARE SHEET OPENED"
                                                                             : "PRIVACY SETTINGS OPENED";
      } else {
        text = before && !before->latest_clip_path.empty() ? "PLATFORM ACTION COULD NOT BE OPENED"
                                                           : "NO FINISHED CLIP YET";
      }
      if (const auto after = host.gameplay_recording_snapshot()) frontend.accept_recording_snapshot(*after, 0.0);
      show_settings_status(front, text);
      return {};
    }
    case action::kGraphicsStep: {
      const qorv_host_api::GraphicsSettings current =
          host.graphics_settings().value_or(qorv_host_api::GraphicsSettings{});
      if (current.locked_by_environment) {
        frontend.accept_graphics_settings(current);
        show_settings_status(front, "LAUNCH OVERRIDE ACTIVE // SETTINGS LOCKED");
        return {};
      }
      const qorv_host_api::GraphicsQuality next = step_quality(current.requested, action.direction);
      qorv_host_api::GraphicsSettings copy = current;
      std::string_view text;
      switch (host.save_graphics_quality(next)) {
        case qorv_host_api::GraphicsQualitySave::Saved:
          copy.requested = next;
          text = "SAVED // APPLIES NEXT LAUNCH";
          break;
        case qorv_host_api::GraphicsQualitySave::Unchanged:
          copy.requested = next;
          text = "UNCHANGED // APPLIES NEXT LAUNCH";
          break;
        case qorv_host_api::GraphicsQualitySave::Locked:
          copy.locked_by_environment = true;
          text = "LAUNCH OVERRIDE ACTIVE // SETTINGS LOCKED";
          break;
        case qorv_host_api::GraphicsQualitySave::Unavailable:
        case qorv_host_api::GraphicsQualitySave::Failed:
          text = "SETTINGS COULD NOT BE SAVED";
          break;
      }
      frontend.accept_graphics_settings(copy);
      show_settings_status(front, text);
      return {};
    }
    case action::kCopyDiagnostics: {
      // The diagnostics text is the client's own: one it cannot log is a
      // broken invariant.
      const std::string message = "[quick-play-diagnostics] " + action.text;
      if (message.size() > kMaxLogMessageBytes || !free_of_controls(message)) return fail(code::kLaunch);
      if (!write_line(host, qorv_host_api::kLogInfo, kDiagnosticsCategory, message)) return fail(code::kLaunch);
      frontend.clipboard_feedback(host.write_clipboard(action.text).has_value());
      return {};
    }
    case action::kCodeClipboard:
      edit_code_field(frontend, host, action.clipboard_operation);
      return {};
    case action::kCopyText:
      frontend.clipboard_feedback(host.write_clipboard(action.text).has_value());
      return {};
    case action::kReturnToTitle:
      return_to_title(host);
      return {};
    case action::kQuit:
      (void)host.request_exit();
      return {};
    default:
      return {};
  }
}

void GameApplication::apply_community_request(qorv_host_api::ProductHost& host, const FrontendAction& action) {
  CommunityLobby& lobby = *parts.lobby;
  GameFrontend::State& front = parts.frontend->state;
  switch (action.community_kind) {
    case official::kOpen: lobby.open(host); return;
    case official::kLinkDevice: lobby.link_device(host, action.text); return;
    case official::kLoadServers: lobby.load_servers(host); return;
    case official::kQuickPlay: lobby.quick_play(host); return;
    case official::kCreateParty: lobby.create_party(host); return;
    case official::kJoinParty: lobby.join_party(host, action.text); return;
    case official::kRefreshParty: lobby.refresh_party(host); return;
    case official::kPlaceParty: lobby.place_party(host); return;
    case official::kCheckPlacement: lobby.check_placement(host); return;
    case official::kJoinPlaced: {
      // The party's own placement, not a quick play's: the join is begun
      // with selection 0, so a failure's "Try again" retries the placement.
      // The configuration holds the ticket and the packet key; it wipes
      // them when it goes at the end of this scope, whatever happened.
      NetworkHandoff handoff = lobby.take_network_config_for_attempt(std::nullopt);
      const auto* config = std::get_if<std::unique_ptr<qorv_client_network::RenderedNetworkConfig>>(&handoff);
      if (config == nullptr || !*config) {
        lobby.network_handoff_failed();
        return;
      }
      if (!configure_rendered_network(host, **config)) {
        // Out of play: no join is under way to wait for or report.
        leave_play_network(host);
        quick_play.reset();
        lobby.network_handoff_failed();
        return;
      }
      quick_play.begin_admission(0);
      front.status_text = std::string(kConnectingSecurely);
      front.screen = screen::kOfficial;
      return;
    }
    case official::kRetryPlacement: lobby.retry_placement(host); return;
    case official::kCancel:
      lobby.leave_official_play();
      return_to_title(host);
      front.status_text.reset();
      front.recovery.reset();
      front.screen = action.community_flag != 0 ? screen::kTitle : screen::kOfficial;
      front.selected = 0;
      return;
    case official::kLeaveParty: lobby.leave_party(host); return;
    case official::kUnlink: lobby.unlink_device(); return;
    default: return;
  }
}

std::string_view GameApplication::save_settings(qorv_host_api::ProductHost& host, const PlayerSettings& settings) {
  player_settings = settings;
  parts.frontend->accept_capture_settings(player_settings);
  parts.relay->accept_audio_settings(player_settings.encode());
  PlayerInputProfile input = PlayerInputProfile::defaults(stored_input_profile.origin);
  input.bindings = player_settings.input;
  const auto& controller = player_settings.selected_controller;
  if (controller && !controller->empty() && controller->size() <= qorv_player_input::kMaxControllerIdBytes) {
    input.selected_controller = *controller;
  }
  parts.client->apply_player_input_settings(player_settings, input);

  constexpr std::string_view kSessionOnly = "ACTIVE FOR THIS SESSION // SAVE FAILED";
  if (local_launch_setup) {
    auto name = cn::PlayerName::from_str(player_settings.local_name);
    // The name is active for the profile but cannot name the local match's
    // player: nothing is stored.
    if (!name) return kSessionOnly;
    local_launch_setup->player_name = *name;
  }
  if (!storable(player_settings.encode())) return kSessionOnly;
  const auto saved = save_player_profile(host, player_settings, stored_input_profile, false);
  if (!saved) return kSessionOnly;
  switch (*saved) {
    case ProfileSave::Written: return "SAVED // ACTIVE NOW";
    case ProfileSave::Unchanged: return "ACTIVE // NO CHANGE";
    // A newer build's line is kept as it is: this build's settings hold
    // for the session only.
    case ProfileSave::KeptNewerLine: return kSessionOnly;
    case ProfileSave::NoPreferenceStore: return "ACTIVE FOR THIS SESSION // PROFILE STORAGE LOCKED";
  }
  return kSessionOnly;
}

void GameApplication::commit_settings_name(qorv_host_api::ProductHost& host) {
  PlayerSettingsMenu& menu = parts.frontend->state.settings_menu;
  const std::optional<SettingsEvent> event = menu.commit_name();
  if (!event || event->kind != SettingsEvent::Kind::Save || !event->settings) return;
  menu.notice = save_settings(host, *event->settings);
}

void GameApplication::request_frontend_arena(std::int8_t direction) {
  const auto& entries = arena.catalogue;
  if (entries.size() < 2) return;
  GameFrontend::State& front = parts.frontend->state;
  ArenaTransition& transition = front.arena_transition;

  std::size_t current = 0;
  if (const GameArenaCandidate* active = arena.owner.current.get()) {
    const auto found = std::ranges::find(entries, active->prepared.artifact_sha256,
                                         &arena_catalogue::GameArenaCatalogueEntry::artifact_sha256);
    if (found != entries.end()) current = static_cast<std::size_t>(found - entries.begin());
  }
  if (transition.state == 0) transition.origin = entries[current].arena_id;
  if (transition.selection && transition.selection->second < entries.size()) current = transition.selection->second;
  const std::size_t count = entries.size();
  const std::size_t next = direction >= 0 ? (current + 1) % count : (current == 0 ? count : current) - 1;
  const arena_catalogue::GameArenaCatalogueEntry& target = entries[next];
  const bool listed = std::ranges::any_of(front.arenas, [&target](const FrontendArenaEntry& entry) {
    return entry.display == target.arena_id;
  });

  if (transition.state == 5) {
    // An activation is under way: it keeps its target.
    transition.selection.reset();
  } else if (transition.origin == target.arena_id) {
    // Back to the arena already shown.
    transition.target.reset();
    transition.prepared.reset();
    transition.dwell = 0.0f;
    if (transition.progress < 0.9999f) {
      transition.state = 6;
    } else {
      transition.state = 0;
      transition.progress = 1.0f;
    }
    transition.selection.reset();
  } else {
    if (transition.target != target.arena_id) {
      transition.prepared.reset();
      transition.state = 1;
      transition.dwell = 0.0f;
      transition.preparation_started = false;
    } else if (transition.state == 0 || transition.state == 6) {
      transition.state = 1;
      transition.dwell = 0.0f;
    }
    transition.target = target.arena_id;
    transition.selection = std::pair<bool, std::size_t>{listed, next};
    transition.label = "QUEUING MAP // " + upper(frontend::rendering::arena_display_name(target.arena_id));
  }

  if (arena.prepared_frontend_arena &&
      (!transition.target || arena.prepared_frontend_arena->arena_id != *transition.target)) {
    arena.prepared_frontend_arena.reset();
  }
}

}  // namespace qorv_game_product
