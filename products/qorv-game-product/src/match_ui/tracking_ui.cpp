// The tracking state: the per-frame update (notifications, relay-request
// feedback, elimination feed, hangar-core status, launch bay, world passes,
// control hints), the notification stack and the end of the live view.
#include "qorv_game_product/match_ui/tracking_ui.h"

#include <algorithm>
#include <cmath>

#include "qorv_arena_data/arena.h"
#include "qorv_game_product/match_ui/match_ui.h"
#include "qorv_protocol/strategic_state.h"
#include "qorv_simulation/match_command.h"
#include "veva_varu/utf8.h"

namespace qorv_game_product::match_ui {
namespace {

namespace tr = tracking;

// Longest feed line and eliminator name taken from an elimination, bytes.
constexpr std::size_t kFeedLineBytes = 192;
constexpr std::size_t kEliminatorNameBytes = 64;
// Materialisation lasts this many ticks (60 a second).
constexpr std::uint16_t kMaterializationTicks = 300;

// `text` when it is UTF-8, cut to at most `limit` bytes on a character
// boundary; empty otherwise.
std::string_view checked_text(std::string_view text, std::size_t limit) {
  // The result is a view into `text`, so the caller copies it before the source changes.
  if (!veva_varu::utf8::is_valid(text)) return {};
  return text.substr(0, veva_varu::utf8::character_start(text, limit));
}

// The frame delta as the ageing uses it: NaN or not above 0 counts as 0.
float ageing_delta(float delta) { return delta > 0.0f ? delta : 0.0f; }

// Four kinds of rejection have a line of their own. Other rejections and other outcomes share the
// last line, so the caller must sort out Pending and Accepted first.
std::string_view relay_feedback(const tr::RelayRequestOutcome& outcome) {
  using Kind = qorv_simulation::MatchCommandRejectionKind;
  if (outcome.outcome == tr::RelayOutcome::Rejected) {
    switch (outcome.rejection) {
      case Kind::OutOfRange: return "RELAY OUT OF RANGE // MOVE CLOSER";
      case Kind::OutOfConstructionReach: return "RELAY OFFLINE // CAPTURE A CONNECTED NODE FIRST";
      case Kind::DeploymentBayBlocked: return "RELAY BAY OCCUPIED // CLEAR THE NODE AND RETRY";
      case Kind::InsufficientEnergy: return "RELAY DEPLOYMENT // INSUFFICIENT ENERGY";
      default: break;
    }
  }
  return "NO BUILDABLE RELAY IN RANGE";
}

// No team is the answer for an unknown player, a missing lobby and an unlisted slot alike.
std::uint8_t local_team(const TrackingInput& input) {
  if (!input.local_known || input.lobby == nullptr) return kNoTeam;
  for (const auto& slot : input.lobby->slots) {
    if (slot.player_id == input.local_slot) return slot.team;
  }
  return kNoTeam;
}

// The team of the arena's hangar `index`: 1 for "team-a", 2 for any other
// text, 0 without such a hangar.
std::uint8_t hangar_team(const qorv_arena_data::PreparedArenaData& arena, std::size_t index) {
  if (index >= arena.hangars.size()) return kNoTeam;
  return arena.hangars[index].team_slot == "team-a" ? kCrown : kRoots;
}

}  // namespace

// Everything returns to its initial value except the telemetry setting, which has to be saved
// before the assignment overwrites it.
void TrackingUi::reset() {
  const bool telemetry = teammate_telemetry;
  *this = TrackingUi{};
  teammate_telemetry = telemetry;
}

// Ends the live view but carries over the collision scratch with its arena, the telemetry setting
// and the camera mode. The scratch is swapped across, so its storage is kept and not allocated
// again.
void TrackingUi::deactivate() {
  TrackingUi empty;
  empty.collision_scratch.swap(collision_scratch);
  empty.collision_arena = collision_arena;
  empty.teammate_telemetry = teammate_telemetry;
  empty.camera_mode = camera_mode;
  *this = std::move(empty);
}

void TrackingUi::push_notification(std::string_view text) {
  // Makes room first, so the list stays within its limit and the oldest notification is the one
  // lost.
  if (notifications.size() >= tr::kMaxNotifications) notifications.erase(notifications.begin());
  // Text that is not valid UTF-8 still takes a place in the list, as an empty notification.
  std::string_view kept = veva_varu::utf8::is_valid(text) ? text : std::string_view{};
  // The first 256 characters: the cut falls before the 257th lead byte.
  std::size_t characters = 0;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    // Continuation bytes are not counted, so the limit is in characters: 256 characters of three
    // bytes each keep all 768 bytes.
    if ((static_cast<unsigned char>(kept[i]) & 0xC0u) == 0x80u) continue;
    if (characters == tr::kNotificationCharacters) {
      kept = kept.substr(0, i);
      break;
    }
    ++characters;
  }
  notifications.push_back({std::string(kept), tr::kNotificationSeconds});
}

std::optional<std::string> TrackingUi::take_teammate_telemetry_line() {
  auto line = std::move(teammate_telemetry_line);
  // Moving from an optional leaves it engaged, so without this reset the next call would hand out
  // a line again.
  teammate_telemetry_line.reset();
  return line;
}

// The steps depend on their order. Ageing comes before the pushes, so a new notification starts
// with its full time; the old world results go before the passes write new ones; the hints come
// last because they read the target_hint of this frame.
void TrackingUi::update(const TrackingInput& input) {
  // 1. The frame's copy.
  camera_surface = input.camera_surface;
  canvas_width = input.canvas_width;
  canvas_height = input.canvas_height;
  camera_mode = input.camera_mode;
  // The current list wins over the cached one. The local ship used in the later steps is looked up
  // in whichever is taken here.
  if (input.ships != nullptr) {
    ships = *input.ships;
  } else if (input.cached_ships != nullptr) {
    ships = *input.cached_ships;
  } else {
    ships.reset();
  }
  const float dt = ageing_delta(input.delta);

  // 2. Ageing.
  for (auto& notification : notifications) notification.remaining -= dt;
  // An entry at exactly 0 stays for this frame; one with 0.1 left goes after a delta of 0.25. The
  // negated test also removes NaN.
  std::erase_if(notifications, [](const tr::Notification& n) { return !(n.remaining >= 0.0f); });

  // 3. Relay-request feedback.
  if (!input.relay_outcome) {
    // Forgetting the identity lets the same one be reported again after a frame without an
    // outcome.
    last_relay_request.reset();
  } else if (input.relay_request_identity && input.relay_request_identity != last_relay_request) {
    // Remembered before the outcome is judged, so an outcome that stays in the input for many
    // frames is reported once.
    last_relay_request = input.relay_request_identity;
    const auto outcome = input.relay_outcome->outcome;
    if (outcome != tr::RelayOutcome::Pending && outcome != tr::RelayOutcome::Accepted) {
      push_notification(relay_feedback(*input.relay_outcome));
    }
  }

  // 4. Elimination feed.
  if (input.eliminations != nullptr) {
    auto& ring = *input.eliminations;
    const std::size_t unread = std::min(ring.unread, tr::EliminationRing::kCapacity);
    // The ring belongs to the input and is emptied through it, so each notice is handled in one
    // update only.
    ring.unread = 0;
    for (std::size_t i = 0; i < unread; ++i) {
      const auto& slot = ring.events[(ring.head + i) % tr::EliminationRing::kCapacity];
      if (!slot) break;
      push_notification(checked_text(slot->feed_line, kFeedLineBytes));
      const bool victim_is_local = input.local_known && slot->victim_slot == input.local_slot;
      // An elimination without an eliminator slot counts as done by another, but the message still
      // needs a name. Eliminating oneself leaves no message.
      const bool by_other = !slot->eliminator_slot || *slot->eliminator_slot != input.local_slot;
      if (victim_is_local && by_other && !slot->eliminator_name.empty()) {
        elimination_message = std::string(checked_text(slot->eliminator_name, kEliminatorNameBytes));
        elimination_seconds = 0.0f;
      }
    }
    ring.head = 0;
  }

  // 5. Hangar-core status.
  if (input.strategic == nullptr || input.arena == nullptr) {
    // After a gap the next health values are only recorded, so a core that changed meanwhile
    // raises no late notification.
    core_states_known = false;
  } else {
    const auto& hangars = input.strategic->hangars();
    // Health below 0 counts as 0, so the tests for a destroyed core need only compare with 0.
    const std::array<std::uint32_t, 2> cores{static_cast<std::uint32_t>(std::max(hangars[0].health, 0)),
                                             static_cast<std::uint32_t>(std::max(hangars[1].health, 0))};
    if (core_states_known) {
      const std::uint8_t team = local_team(input);
      for (std::size_t i = 0; i < cores.size(); ++i) {
        // Only a crossing of zero is reported: 400 to 250 is silent, 250 to 0 is a destruction and
        // 0 to 1 a reclaim.
        if ((core_states[i] == 0) == (cores[i] == 0)) continue;
        // The index is shared: hangar i of the arena must be hangar i of the strategic state, or
        // the lines would name the wrong side.
        std::string text = hangar_team(input.arena->data, i) == team ? "POWER CORE" : "ENEMY POWER CORE";
        text += cores[i] == 0 ? " DESTROYED \u2022 RESPAWNS LOCKED" : " RECLAIMED \u2022 RESPAWNS ONLINE";
        push_notification(text);
      }
    }
    core_states = cores;
    core_states_known = true;
  }

  // 6. The local ship and the elimination message.
  const tr::ShipEntry* local = input.local_known && ships ? ships->find(input.local_slot) : nullptr;
  // Runs after the elimination feed, so a message set in this same frame is dropped at once when
  // the local ship is present, active and has hull left.
  if (local != nullptr && local->presence == tr::kShipPresent && local->active != 0 && local->hull > 0.0f) {
    elimination_message.reset();
  }
  if (elimination_message) {
    elimination_seconds = std::min(elimination_seconds + dt, tr::kEliminationSecondsCap);
  }

  // 7. Launch bay.
  const bool launch_shown = input.lobby != nullptr && input.lobby->phase == kPhasePlaying &&
                            input.lobby->countdown_ms != 0 && local != nullptr &&
                            (input.strategic == nullptr || !input.strategic->finished());
  launch_text.reset();
  countdown_visible = false;
  countdown_tenths = 0;
  if (!launch_shown) {
    // Leaving the launch phase forgets the queue without a notice.
    launch_state = kLaunchNotQueued;
  } else {
    const bool queued = local->materialization_queued != 0;
    // Waiting in the queue outranks materialisation, so no countdown shows while the ship is
    // queued.
    if (queued) {
      launch_text = "WAITING FOR CLEAR LAUNCH BAY";
    } else if (local->materializing != 0 && local->materialization_ticks < kMaterializationTicks) {
      launch_text = "SHIP MATERIALIZATION IN PROGRESS";
      // Tenths of a second left, rounded up, at 6 ticks a tenth: 0 ticks gives 305 / 6 = 50, and
      // 299 gives 6 / 6 = 1. The test above keeps the ticks under 300, so the subtraction cannot
      // wrap and the countdown never shows 0.
      countdown_tenths = static_cast<std::uint16_t>((305u - local->materialization_ticks) / 6u);
      countdown_visible = true;
    }
    // Notices are pushed on a change of state, not in every frame. Leaving the queue gives the
    // ready line only with a present, active ship; otherwise the state just follows the flag.
    if (launch_state == kLaunchNotQueued && queued) {
      push_notification("LAUNCH QUEUE \u2022 WAITING FOR CLEAR BAY");
      launch_state = kLaunchQueued;
    } else if (launch_state == kLaunchQueued && !queued && local->presence == tr::kShipPresent &&
               local->active != 0) {
      push_notification("LAUNCH BAY READY");
      launch_state = kLaunchNotQueued;
    } else {
      launch_state = queued ? kLaunchQueued : kLaunchNotQueued;
    }
  }

  // 8. The previous frame's world-anchored results.
  tr::clear_world_results(*this);
  // Emptied in every frame, so contacts do not linger when the passes below are skipped.
  radar_contacts.fill({});
  minimap_contacts.fill({});
  target_hint = false;

  // 9. The world-anchored passes.
  if (input.arena != nullptr && local != nullptr && camera_surface) {
    tr::run_world_passes(*this, input);
  } else {
    // Without an arena, a local ship or a camera the passes do not run, and their refresh time and
    // labelled slots start afresh.
    teammate_refresh_seconds = 0.0f;
    labelled_slots.clear();
  }

  // 10. The control hints.
  tr::support::instructions(input, target_hint, instructions);
}

}  // namespace qorv_game_product::match_ui
