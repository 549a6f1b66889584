#pragma once
// What the match interface tests share: a draft with the game's interface
// capacities on the 2048 x 1152 canvas, readers of its paint list by
// identity, and builders of lobbies and ship records.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "qorv_game_product/arena_presentation/arena_presentation.h"
#include "qorv_game_product/match_ui/match_ui.h"
#include "qorv_presentation/presentation_store.h"
#include "strategic/strategic_fixture.h"

namespace match_ui_test {

namespace gp = qorv_game_product;
namespace mu = qorv_game_product::match_ui;
using strategic_test::default_arena;
using strategic_test::StateRecords;

// One open draft with the game's interface lists (2048 commands, 512
// texts, 1 image) unless told otherwise.
class UiDraft {
 public:
  explicit UiDraft(std::uint64_t commands = gp::arena_presentation::kPaintCapacity,
                   std::uint64_t texts = gp::arena_presentation::kTextCapacity,
                   std::uint64_t images = gp::arena_presentation::kImageCapacity)
      : store_(qorv_presentation::PresentationStore::new_with_particle_emitters({16, commands, texts, images}, 1)) {
    auto draft = store_.begin(2048, 1152, 1.0f);
    if (!draft) throw std::runtime_error("the draft did not begin");
    draft_.emplace(std::move(*draft));
  }
  UiDraft(const UiDraft&) = delete;
  UiDraft& operator=(const UiDraft&) = delete;

  qorv_presentation::PresentationDraft& operator*() { return *draft_; }
  qorv_presentation::UiPaintList& list() { return draft_->ui(); }

  // The command with `key`, or null.
  const qorv_presentation::UiPaintCommand* find(std::uint64_t key) {
    for (const auto& command : list().commands()) {
      if (command.geometry.key == key) return &command;
    }
    return nullptr;
  }
  // The text of the text command `key`; throws when there is none.
  std::string text(std::uint64_t key) { return std::string(content(key).as_str()); }
  const qorv_presentation::UiTextContent& content(std::uint64_t key) {
    const auto* command = find(key);
    if (command == nullptr || (command->kind != qorv_presentation::UiPaintKind::Text &&
                               command->kind != qorv_presentation::UiPaintKind::TextPrewarm)) {
      throw std::runtime_error("no text command " + std::to_string(key));
    }
    return list().texts()[static_cast<std::size_t>(command->parameter_0)];
  }
  mu::Rect rect(std::uint64_t key) {
    const auto* command = find(key);
    if (command == nullptr) throw std::runtime_error("no command " + std::to_string(key));
    const auto& b = command->geometry.bounds;
    return {b.x, b.y, b.width, b.height};
  }
  // The command `key`'s rectangle as "x,y,width,height".
  std::string box(std::uint64_t key) {
    const mu::Rect r = rect(key);
    return std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," +
           std::to_string(r.height);
  }
  std::uint32_t colour(std::uint64_t key) {
    const auto* command = find(key);
    if (command == nullptr) throw std::runtime_error("no command " + std::to_string(key));
    return command->geometry.colour;
  }
  // Every key in painting order.
  std::vector<std::uint64_t> keys() {
    std::vector<std::uint64_t> out;
    for (const auto& command : list().commands()) out.push_back(command.geometry.key);
    return out;
  }

 private:
  qorv_presentation::PresentationStore store_;
  std::optional<qorv_presentation::PresentationDraft> draft_;
};

inline bool operator==(const mu::Rect& a, const mu::Rect& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

inline mu::LobbySlot slot(std::uint8_t id, std::uint8_t team, bool human = true, bool ready = false,
                          std::string name = "") {
  if (name.empty()) name = "Pilot " + std::to_string(id);
  return mu::LobbySlot{id, team, human, ready, std::move(name)};
}

// A lobby of `slots` in `phase` with the default arena.
inline mu::LobbyView lobby(std::vector<mu::LobbySlot> slots, std::uint8_t phase = mu::kPhaseLobby,
                           std::uint32_t countdown_ms = 30000) {
  mu::LobbyView view;
  view.slots = std::move(slots);
  view.phase = phase;
  view.countdown_ms = countdown_ms;
  view.arena_id = "rift-crucible";
  return view;
}

// A live ship record of `player` with full vitals at (x, z) hundredths.
inline qorv_protocol::ReplicatedShip ship(std::uint8_t player, std::int32_t x = 0, std::int32_t z = 0) {
  qorv_protocol::ReplicatedShip s;
  s.player_id = player;
  s.shield = 1000;
  s.armour = 1000;
  s.energy = 1000;
  s.motion.position = {x, 0, z};
  s.motion.rotation = {32767, 0, 0, 0};
  return s;
}

inline mu::WorldShips world(std::initializer_list<qorv_protocol::ReplicatedShip> ships) {
  mu::WorldShips w;
  for (const auto& s : ships) w.ships[w.count++] = s;
  return w;
}

}  // namespace match_ui_test
