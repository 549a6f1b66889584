// The official screen's content: the options of the frontend's state, their
// activation, and the view the frontend's state describes.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "qorv_game_product/community/community_snapshot.h"
#include "qorv_game_product/frontend/game_frontend.h"
#include "qorv_game_product/frontend/official_ui.h"

namespace qorv_game_product {
namespace {

constexpr std::string_view kBackToLocalPlay = "BACK TO LOCAL PLAY";
// Stands in the option labels for a code not yet typed.
constexpr std::string_view kEmptyCode = "________";

// The screen's buttons, by option value.
constexpr std::string_view kButtonLabels[] = {
    "Link profile",
    "Refresh servers",
    "Quick Play",
    "Create a party",
    "Join with party code",
    "Refresh party",
    "Find a server for this party",
    "Check for our server",
    "Join our server",
    "Leave party",
    "Unlink this device",
    "Try again",
    "Back to official play",
    "Copy connection details",
    "Back to main menu",
};

// Any role but kNoParty counts, leader and member alike.
bool in_party(const CommunitySnapshot& snapshot) { return snapshot.role != community_role::kNoParty; }

// With three servers this reads "REFRESH OFFICIAL SERVERS // 3 COMPATIBLE".
std::string refresh_servers_label(const CommunitySnapshot& snapshot) {
  return "REFRESH OFFICIAL SERVERS // " + std::to_string(snapshot.servers.size()) + " COMPATIBLE";
}

// The number tells the receiver which community request is meant. activate_official holds the
// mapping from options to numbers, so the two ends must agree on it.
FrontendAction official_request(std::uint8_t kind) {
  FrontendAction action;
  action.tag = action::kCommunityRequest;
  action.community_kind = kind;
  return action;
}

// Reasons are compared exactly, case included. One that matches none of the cases gets the general
// last line, so a new reason still shows a message.
std::string recovery_line(std::string_view reason) {
  if (reason == "BUILD_MISMATCH" || reason == "PROTOCOL_MISMATCH") {
    return "Your game version doesn't match this server. Install the current download before retrying.";
  }
  if (reason == "secure-bootstrap-timeout") {
    return "The Community service responded, but the game server did not. Check your connection, then try again.";
  }
  if (reason == "official-admission-timeout") {
    return "The connection took too long to prepare your arena and player slot. Try again to request a fresh "
           "reservation.";
  }
  if (reason == "post-bootstrap-traffic-loss")
    return "The connection to the game server was lost. Try again to reconnect.";
  return "The server could not complete this connection. Try again, or copy the connection details for support.";
}

}  // namespace

// The one leading option of a party. A ready placement goes before the role, so leader and member
// alike are offered to join. Otherwise the leader of three gets "PLACE PARTY // 3 OPERATOR(S)" and
// a member "CHECK PLACEMENT // 3 OPERATOR(S)".
std::pair<OfficialOption, std::string> official_party_primary(bool placement_ready, const CommunitySnapshot& party) {
  if (placement_ready) return {OfficialOption::JoinPlaced, "JOIN AS TEAM // PLACEMENT READY"};
  const std::string count = std::to_string(party.member_count);
  if (party.role == community_role::kLeader)
    return {OfficialOption::PlaceParty, "PLACE PARTY // " + count + " OPERATOR(S)"};
  return {OfficialOption::CheckPlacement, "CHECK PLACEMENT // " + count + " OPERATOR(S)"};
}

// Lists what the current state offers; the first state that applies decides. state.selected is an
// index into this list, so the order counts, and an index is good only while the state stays the
// same. The view takes just the options from it and has its own labels.
std::vector<std::pair<OfficialOption, std::string>> GameFrontend::official_options() const {
  using O = OfficialOption;
  std::vector<std::pair<O, std::string>> out;
  // While connecting, Back is the sole option and means cancel.
  if (state.status_text) {
    out.emplace_back(O::Back, "Cancel connection");
    return out;
  }
  // A failed connection hides the ordinary options until one of its own clears the recovery.
  if (state.recovery) {
    out.emplace_back(O::RetryQuickPlay, "RETRY QUICK PLAY // FRESH SECURE JOIN");
    out.emplace_back(O::ReturnToServerList, "RETURN TO OFFICIAL SERVER LIST");
    out.emplace_back(O::CopyDiagnostics, "COPY SAFE DIAGNOSTICS // CODE " + state.recovery->reason);
    return out;
  }
  const std::optional<CommunitySnapshot>& community = state.community;
  // Covers both a snapshot that has not arrived and one without official play. Everything below
  // may rely on `community` having a value.
  if (!community || !community->official_available) {
    out.emplace_back(O::Back, kBackToLocalPlay);
    return out;
  }
  const std::string code = state.typed_code.empty() ? std::string(kEmptyCode) : state.typed_code;
  // Without a linked profile only linking, refreshing and leaving are offered, since play and
  // parties need the handle.
  if (!community->handle) {
    out.emplace_back(O::LinkDevice, "LINK DEVICE // CODE " + code);
    out.emplace_back(O::RefreshServers, refresh_servers_label(*community));
    out.emplace_back(O::Back, kBackToLocalPlay);
    return out;
  }
  // The return above makes sure that the handle has a value here.
  const std::string unlink = "UNLINK DEVICE // " + *community->handle;
  if (!in_party(*community)) {
    out.emplace_back(O::QuickPlay, "QUICK PLAY // SOLO PLACEMENT");
    out.emplace_back(O::CreateParty, "PLAY AS TEAM // CREATE PARTY");
    out.emplace_back(O::JoinParty, "JOIN PARTY // CODE " + code);
  } else {
    // A party's primary option takes the place of the three solo ones. With RefreshParty and
    // LeaveParty added, both lists come to six options, with Back at index 5.
    out.push_back(official_party_primary(community->placement_ready, *community));
    out.emplace_back(O::RefreshParty, "REFRESH PARTY // CODE " + community->party_code + " // " +
                                          std::to_string(community->member_count) + " OPERATOR(S)");
  }
  out.emplace_back(O::RefreshServers, refresh_servers_label(*community));
  if (in_party(*community)) out.emplace_back(O::LeaveParty, "LEAVE PARTY");
  out.emplace_back(O::Unlink, unlink);
  out.emplace_back(O::Back, kBackToLocalPlay);
  return out;
}

// Carries out the selected option: makes the request or copy action and, for the recovery options
// and Back, changes the state as well. The list is built anew, so `selected` is read against the
// present state.
std::optional<FrontendAction> GameFrontend::activate_official() {
  const auto options = official_options();
  // The list may have shrunk since the selection was made, as when a connection starts and only
  // Back is left.
  if (state.selected >= options.size()) return std::nullopt;
  switch (options[state.selected].first) {
    case OfficialOption::LinkDevice: {
      FrontendAction action = official_request(1);
      // The typed code is sent as it stands. official_effect checks the length and stores the code
      // before it calls this.
      action.text = state.typed_code;
      return action;
    }
    case OfficialOption::RefreshServers:
      return official_request(2);
    case OfficialOption::QuickPlay:
      return official_request(3);
    case OfficialOption::CreateParty:
      return official_request(4);
    case OfficialOption::JoinParty: {
      FrontendAction action = official_request(5);
      action.text = state.typed_code;
      return action;
    }
    case OfficialOption::RefreshParty:
      return official_request(6);
    case OfficialOption::PlaceParty:
      return official_request(7);
    case OfficialOption::CheckPlacement:
      return official_request(8);
    case OfficialOption::JoinPlaced:
      return official_request(9);
    case OfficialOption::LeaveParty:
      return official_request(12);
    case OfficialOption::Unlink:
      return official_request(13);
    case OfficialOption::RetryQuickPlay: {
      // Has to be read before the reset below discards the recovery. Without a recovery the retry
      // counts as quick play, kind 3; a recovery that asks otherwise gives kind 10.
      const bool quick_play = !state.recovery || state.recovery->retry_with_quick_play;
      state.recovery.reset();
      return official_request(quick_play ? 3 : 10);
    }
    case OfficialOption::ReturnToServerList:
      // With the recovery gone, official_options returns to the ordinary list. The request is the
      // same one RefreshServers makes.
      state.recovery.reset();
      state.status_copy = "REFRESHING OFFICIAL SERVER AVAILABILITY";
      return official_request(2);
    case OfficialOption::CopyDiagnostics: {
      if (!state.recovery) return std::nullopt;
      FrontendAction action;
      action.tag = action::kCopyDiagnostics;
      action.text = state.recovery->diagnostics;
      return action;
    }
    case OfficialOption::Back: {
      // Tells cancelling a connection apart from merely leaving the screen: the flag sent is 0
      // while a status text is set and 1 otherwise.
      const bool notice = state.status_text.has_value();
      // The screen changes at once, without waiting for an answer to the request.
      state.screen = screen::kTitle;
      state.selected = 4;
      state.status_copy = "SELECT A DEPLOYMENT MODE";
      FrontendAction action = official_request(11);
      action.community_flag = notice ? 0 : 1;
      return action;
    }
  }
  return std::nullopt;
}

// Builds the whole view from the frontend's state without changing it. `party_code` asks for the
// invite entry and only has effect for a linked player outside a party; `origin` is the website's
// address, if known. The code mode chosen first steers which buttons are kept and added later.
OfficialView OfficialView::from_frontend(const GameFrontend& frontend, bool party_code,
                                         std::optional<std::string_view> origin) {
  const GameFrontend::State& state = frontend.state;
  const std::optional<CommunitySnapshot>& community = state.community;
  const bool notice = state.status_text.has_value();
  // True only with a snapshot present, so the cases after `!available` may dereference
  // `community`.
  const bool available = community && community->official_available;
  OfficialView view;

  // Title, guidance and code mode: the first case that holds.
  view.code_mode = official_code_mode::kNone;
  if (notice) {
    view.title = "Joining your official server";
    view.guidance = "Keep this screen open while we establish your connection. You can cancel at any time.";
  } else if (state.recovery) {
    view.title = "Couldn't join the server";
    view.guidance = "Try again to request a fresh connection, or return to official play.";
  } else if (!available) {
    view.title = "Official play is unavailable";
    view.guidance = "Local play is still available. Check the Community configuration for this build.";
  } else if (in_party(*community)) {
    // Being in a party is tested before the profile link and the code entry, so an open invite
    // entry gives way once the party is joined.
    view.title = "Your party \u00b7 " + std::to_string(community->member_count) + " player(s)";
    view.guidance = "Party code: " + community->party_code + "\n" +
                    (community->role == community_role::kLeader
                         ? "Share this code with friends. When everyone has joined, find a server together."
                         : "Your leader chooses when to find a server. Check the party to see their placement.");
  } else if (!community->handle) {
    view.title = "Link your player profile";
    view.guidance =
        "1. Sign in on the Community website and open Account.\n2. Choose Create link code, then type or paste that "
        "code below.";
    // Asking for the party entry has no effect before the profile is linked, because this case
    // comes first.
    view.code_mode = official_code_mode::kDeviceLink;
  } else if (party_code) {
    view.title = "Join a friend's party";
    view.guidance =
        "Ask the party leader for their eight-character party code. Your profile is already linked; a device link "
        "code won't work here.";
    view.code_mode = official_code_mode::kPartyInvite;
  } else {
    view.title = "Play online";
    view.guidance = "Linked as " + community->handle.value_or("player") +
                    ". Quick Play finds a compatible server for you.\nTo play with friends, create a party or enter "
                    "their party code.";
  }

  // Busy disables most buttons below. A connection being made counts as much as a community
  // request under way.
  view.busy = notice || (community && community->request_in_flight);
  view.attention = state.recovery.has_value() || (community && community->attention);

  // The buttons.
  const bool party_entry = view.code_mode == official_code_mode::kPartyInvite;
  for (const auto& [option, label] : frontend.official_options()) {
    // The invite entry keeps only joining and going back. Back is exchanged for another button
    // further down.
    if (party_entry && option != OfficialOption::JoinParty && option != OfficialOption::Back) continue;
    OfficialViewOption button;
    // The table is indexed by the option's numeric value, so its order must follow OfficialOption.
    // While connecting the only option is Back, which is why one fixed label is enough.
    button.label =
        notice ? std::string("Cancel connection") : std::string(kButtonLabels[static_cast<std::size_t>(option)]);
    // JoinParty takes two steps: its first press only opens the code entry through ShowPartyCode.
    // With the entry open, the same button sends the action itself.
    button.message = option == OfficialOption::JoinParty && !party_code
                         ? OfficialMessage{OfficialMessage::Tag::ShowPartyCode, 0}
                         : OfficialMessage{OfficialMessage::Tag::Action, static_cast<std::uint8_t>(option)};
    // Back stays enabled while busy, or a connection could not be cancelled.
    button.enabled = option == OfficialOption::Back || !view.busy;
    view.options.push_back(std::move(button));
  }
  if (view.code_mode != official_code_mode::kNone) {
    // Put in front of the options, so pasting comes first in both code modes.
    view.options.insert(view.options.begin(),
                        OfficialViewOption{{OfficialMessage::Tag::PasteCode, 0}, "Paste code", !view.busy});
  }
  if (party_entry) {
    // In the invite entry, going back should close the entry and not leave the screen. The
    // frontend's Back goes out and ClosePartyCode comes in, leaving "Paste code", "Join with party
    // code" and "Back to official play".
    std::erase_if(view.options, [](const OfficialViewOption& o) {
      return o.message ==
             OfficialMessage{OfficialMessage::Tag::Action, static_cast<std::uint8_t>(OfficialOption::Back)};
    });
    view.options.push_back({{OfficialMessage::Tag::ClosePartyCode, 0}, "Back to official play", !view.busy});
  } else if (view.code_mode == official_code_mode::kDeviceLink) {
    // Without an origin there is no real address to copy, so the button is shown but disabled.
    // publish_official passes none.
    view.options.push_back({{OfficialMessage::Tag::CopyAccountLink, 0}, "Copy account link", origin.has_value()});
  }
  // While a connection is being made, cancelling it is the only thing to
  // offer, the party's code included.
  if (community && in_party(*community) && !state.recovery && !notice) {
    // Enabled even while a request is in flight, since copying needs no answer from the service.
    view.options.push_back({{OfficialMessage::Tag::CopyPartyCode, 0}, "Copy party code", true});
  }

  // The status line: the first case that holds.
  if (notice) {
    view.status = *state.status_text;
  } else if (state.recovery) {
    // The recovery goes before the snapshot's own detail, so the reason for the failure stays
    // readable.
    view.status = recovery_line(state.recovery->reason);
  } else if (!community) {
    // No snapshot yet is told apart from an unavailable service here, although both share the
    // title set above.
    view.status = "Opening Community\u2026";
  } else if (community->request_in_flight) {
    view.status = "Please wait\u2026 " + community->detail;
  } else if (community->attention) {
    view.status = community->detail;
  } else if (!community->handle) {
    view.status =
        std::to_string(community->servers.size()) + " compatible server(s) available. Link your profile to join.";
  } else {
    view.status = community->detail;
  }

  if (origin) {
    // Trailing slashes are dropped before the path is added, so an origin ending in one or more
    // still gives a single slash before "account".
    std::string_view base = *origin;
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    view.account = std::string(base) + "/account";
  } else {
    // With no origin the line names the way in words instead.
    view.account = "Community website \u2192 Account";
  }

  if (community) {
    for (const CommunityServerSummary& server : community->servers) {
      // Only the first three servers are listed, in the snapshot's order; the status line and the
      // refresh label still count all of them.
      if (view.servers.size() >= 3) break;
      // A server with 5 of 16 players and 11 free slots reads "5 / 16 players" and "11 spaces"
      // after its region. The spaces are the snapshot's own figure and not the difference of the
      // other two.
      view.servers.push_back({server.display_name, server.region + " \u00b7 " + std::to_string(server.human_players) +
                                                       " / " + std::to_string(server.maximum_players) +
                                                       " players \u00b7 " + std::to_string(server.available_slots) +
                                                       " spaces"});
    }
  }
  return view;
}

}  // namespace qorv_game_product
