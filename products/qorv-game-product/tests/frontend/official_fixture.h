#pragma once
// What the official screen tests share: community snapshots of the
// player's stages (not linked, linked, in a party), and a frontend on the
// official screen whose document is synchronised after every frame as the
// application does.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/frontend_fixture.h"
#include "match_ui/match_ui_fixture.h"
#include "qorv_arena_data/arena.h"
#include "qorv_game_product/community/community_snapshot.h"
#include "qorv_game_product/frontend/official_ui.h"

namespace official_test {

namespace gp = qorv_game_product;
using frontend_test::InputAction;

inline gp::CommunityServerSummary server(std::string name, std::string region = "eu-west") {
  return gp::CommunityServerSummary{std::move(name), std::move(region), 4, 12, 8};
}

// Official play open, nobody linked, two compatible servers.
inline gp::CommunitySnapshot not_linked() {
  gp::CommunitySnapshot s;
  s.official_available = true;
  s.headline = "OFFICIAL NETWORK";
  s.detail = "LINK A PLAYER PROFILE TO USE ONLINE PLAY";
  s.servers = {server("Harbor One"), server("Harbor Two", "us-east")};
  return s;
}

inline gp::CommunitySnapshot linked(std::string handle = "vexa") {
  gp::CommunitySnapshot s = not_linked();
  s.handle = std::move(handle);
  s.detail = "PLAYER PROFILE LINKED";
  return s;
}

// Linked and in a party of `members` with code "K7P2Q9WX".
inline gp::CommunitySnapshot in_party(std::uint8_t role, std::uint64_t members) {
  gp::CommunitySnapshot s = linked();
  s.role = role;
  s.member_count = members;
  s.party_code = "K7P2Q9WX";
  return s;
}

struct Official : frontend_test::Frontend {
  explicit Official(std::optional<gp::CommunitySnapshot> snapshot = not_linked()) {
    front.state.screen = gp::screen::kOfficial;
    if (snapshot) front.synchronize_community(*snapshot);
    sync();
  }

  gp::OfficialUi& ui() { return front.official_ui(); }
  gp::OfficialView view(std::optional<std::string_view> origin = std::nullopt) {
    return gp::OfficialView::from_frontend(front, ui().party_code_visible, origin);
  }
  // The document rebuilt from the frontend, as the application does after
  // the frame's action.
  void sync(std::optional<std::string_view> origin = std::nullopt) {
    ASSERT_FALSE(ui().synchronize(view(origin), nullptr));
  }
  // One frame, then the synchronisation.
  std::optional<gp::FrontendAction> step() {
    auto action = frame();
    sync();
    return action;
  }
  // A key pressed for one frame and released in the next.
  std::optional<gp::FrontendAction> tap(std::uint32_t key, std::vector<InputAction> actions = {}) {
    client.hold(key);
    client.press(actions);
    auto action = step();
    client.hold(key, false);
    (void)step();
    return action;
  }
  // One frame per action, each pressed alone (as a controller does); the
  // last frame's action.
  std::optional<gp::FrontendAction> press_each(std::initializer_list<InputAction> actions) {
    std::optional<gp::FrontendAction> last;
    for (const InputAction action : actions) {
      client.press({action});
      last = step();
    }
    return last;
  }
  // One character typed, with its key down for the frame.
  std::optional<gp::FrontendAction> type(char32_t c, std::uint32_t key, std::vector<InputAction> actions = {}) {
    client.typed = std::u32string(1, c);
    return tap(key, std::move(actions));
  }
  std::vector<std::string> labels() {
    std::vector<std::string> out;
    for (const auto& option : ui().last_view()->options) out.push_back(option.label);
    return out;
  }
  std::string code() { return std::string(ui().active_field()->text()); }
};

// The frontend drawn into a fresh draft, and the drawn texts by content.
struct Drawn {
  explicit Drawn(const gp::GameFrontend& front) {
    const auto published = front.publish(*draft, nullptr, nullptr, arena);
    EXPECT_TRUE(published);
  }
  const qorv_presentation::UiPaintCommand* text(std::string_view wanted) {
    for (const auto& command : draft.list().commands()) {
      if (command.kind != qorv_presentation::UiPaintKind::Text) continue;
      if (draft.list().texts()[static_cast<std::size_t>(command.parameter_0)].as_str() == wanted) return &command;
    }
    return nullptr;
  }
  qorv_arena_data::PreparedArena arena;
  match_ui_test::UiDraft draft;
};

}  // namespace official_test
