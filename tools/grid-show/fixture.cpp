/*
 * Reads a small line-based text into a Fixture and turns that Fixture into a strategic state.
 * parse_fixture cuts the text into lines and words and hands each non-blank line to read_line,
 * which picks a branch by the first word and feeds the key=value words after the second to a
 * callback through LineReader. The first bad line ends parsing with its number and a reason, and
 * the partly filled Fixture is dropped. build_state then lays the sockets out by index and leaves
 * the final checks to StrategicState::try_new. The marked socket and the loose parts stay in the
 * Fixture and do not enter the state.
 */
#include "fixture.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <span>
#include <utility>

namespace grid_show {

namespace {

using qorv_protocol::ReplicatedTeam;
using Part = qorv_game_product::arena_presentation::deployables::DetachedDeployablePart;

// The words of a line without its comment.
std::vector<std::string_view> words(std::string_view line) {
  // Without a '#', find gives npos and the whole line is kept. A '#' inside a value starts a
  // comment too. The words returned are views into the caller's text, so they last no longer than
  // it does.
  line = line.substr(0, line.find('#'));
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r')) ++at;
    std::size_t end = at;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r') ++end;
    // Blanks at the end of a line leave `end` equal to `at`, and this test keeps them from adding
    // an empty word. A carriage return counts as a blank, so files with Windows line ends read the
    // same.
    if (end > at) out.push_back(line.substr(at, end - at));
    at = end;
  }
  return out;
}

// Ties the options of one line to its number so that every error carries it. It holds a view of
// the words and must not outlive them.
class LineReader {
 public:
  LineReader(std::size_t line, std::span<const std::string_view> options) : line_(line), options_(options) {}

  // The bare std::unexpected converts to any std::expected with this error type, so callers can
  // return it directly.
  std::unexpected<FixtureError> fail(std::string reason) const {
    return std::unexpected(FixtureError{line_, std::move(reason)});
  }

  // Walks the key=value options; `take` answers false for a key it does not
  // know or a value it refuses.
  template <typename Take>
  std::optional<FixtureError> each(Take take) const {
    // Options are applied in the order written, and those before a refused one have already taken
    // effect. A repeated key reaches `take` twice, so the later value wins where it is simply
    // assigned.
    for (const std::string_view option : options_) {
      // Splits at the first '=', so a value may itself contain one.
      const std::size_t equals = option.find('=');
      if (equals == std::string_view::npos) return FixtureError{line_, "expected key=value, got " + std::string(option)};
      const std::string_view key = option.substr(0, equals);
      if (!take(key, option.substr(equals + 1))) {
        return FixtureError{line_, "bad option " + std::string(option)};
      }
    }
    return std::nullopt;
  }

 private:
  std::size_t line_;
  std::span<const std::string_view> options_;
};

// An integer within [low, high] into `out`.
template <typename T>
bool within(std::string_view text, std::int64_t low, std::int64_t high, T& out) {
  // Parses at 64 bits and checks the range before narrowing. For a one-byte field, 300 is thus
  // refused instead of wrapping to 44. `out` is untouched on failure.
  const auto value = parse_number<std::int64_t>(text);
  if (!value || *value < low || *value > high) return false;
  out = static_cast<T>(*value);
  return true;
}

bool team(std::string_view text, ReplicatedTeam& out, bool none_allowed) {
  std::uint8_t value = 0;
  // 0 stands for no team and is accepted for sockets alone; hangars, ships and turrets must name 1
  // or 2.
  if (!within(text, none_allowed ? 0 : 1, 2, value)) return false;
  out = static_cast<ReplicatedTeam>(value);
  return true;
}

std::optional<qorv_protocol::StrategicActorId> player(std::string_view number_text) {
  const auto n = parse_number<std::uint32_t>(number_text);
  if (!n) return std::nullopt;
  // The identifier is rebuilt from the parsed number, so "7" becomes "player-7".
  return qorv_protocol::StrategicActorId::try_new("player-" + std::to_string(*n));
}

// "F/R" into two counters.
bool ratio(std::string_view text, std::int32_t& value, std::int32_t& of) {
  // Both counters change or neither does, since the pair is parsed in full before the first
  // assignment.
  const auto pair = parse_numbers<std::int32_t, 2>(text, '/');
  if (!pair) return false;
  value = (*pair)[0];
  of = (*pair)[1];
  return true;
}

// Needs at least one word, because w[0] is read at once; parse_fixture skips lines that have none.
std::expected<void, FixtureError> read_line(Fixture& fixture, std::size_t line_number,
                                            std::span<const std::string_view> w) {
  const std::string_view command = w[0];
  // Options start at the third word. The size check matters because subspan(2) on fewer than two
  // words is undefined.
  const LineReader options(line_number, w.size() > 2 ? w.subspan(2) : std::span<const std::string_view>{});
  const auto fail = [&](std::string reason) { return options.fail(std::move(reason)); };
  if (command == "tick") {
    const auto tick = w.size() == 2 ? parse_number<std::uint64_t>(w[1]) : std::nullopt;
    // The field is unsigned, but values above the signed 64-bit maximum are refused. A repeated
    // tick line replaces the earlier value, as a repeated marked line does.
    if (!tick || *tick > std::uint64_t{std::numeric_limits<std::int64_t>::max()}) return fail("expected tick N");
    fixture.tick = *tick;
    return {};
  }
  if (command == "marked") {
    const auto socket = w.size() == 2 ? parse_number<std::uint32_t>(w[1]) : std::nullopt;
    if (!socket) return fail("expected marked SOCKET");
    fixture.marked_socket = *socket;
    return {};
  }
  // Comes after tick and marked, which report a missing word in their own terms, and before the
  // branches below, which all read w[1].
  if (w.size() < 2) return fail(std::string(command) + " needs its subject");
  if (command == "socket") {
    std::uint16_t index = 0;
    if (!within(w[1], 0, qorv_protocol::StrategicState::kMaxSockets - 1, index)) return fail("socket index 0..31");
    qorv_protocol::StrategicSocketState lane;
    // Naming a socket is enough to get a complete, powered structure; options then override these
    // values. Owner and health keep the defaults of their type.
    lane.structure = 1;
    lane.construction_permille = 1000;
    lane.powered = true;
    if (auto e = options.each([&](std::string_view key, std::string_view value) {
          if (key == "owner") return team(value, lane.owner, true);
          if (key == "structure") return within(value, 0, 2, lane.structure);
          if (key == "construction") return within(value, 0, 1000, lane.construction_permille);
          if (key == "health") return within(value, 0, std::numeric_limits<std::int32_t>::max(), lane.health);
          if (key == "powered") return within(value, 0, 1, lane.powered);
          return false;
        })) {
      return std::unexpected(*e);
    }
    // A second line for a socket is refused, since build_state would otherwise let the later one
    // silently replace the first. Options are read before this, so a bad option is reported ahead
    // of the repeat.
    const auto same = std::ranges::find(fixture.sockets, index, &std::pair<std::uint16_t, qorv_protocol::StrategicSocketState>::first);
    if (same != fixture.sockets.end()) return fail("socket " + std::to_string(index) + " named twice");
    fixture.sockets.emplace_back(index, lane);
    return {};
  }
  if (command == "hangar") {
    std::uint8_t slot = 0;
    if (!within(w[1], 0, 1, slot)) return fail("hangar slot 0 or 1");
    // A reference into the fixture, so options change the hangar in place. Several lines for one
    // slot add up, unlike sockets, and keys not given keep their present value.
    auto& hangar = fixture.hangars[slot];
    if (auto e = options.each([&](std::string_view key, std::string_view value) {
          if (key == "health") return within(value, 0, std::numeric_limits<std::int32_t>::max(), hangar.health);
          if (key == "owner") return team(value, hangar.owner, false);
          if (key == "capture") return within(value, 0, 1000, hangar.capture_permille);
          return false;
        })) {
      return std::unexpected(*e);
    }
    return {};
  }
  if (command == "ship") {
    qorv_protocol::StrategicShip ship;
    const auto actor = player(w[1]);
    if (!actor) return fail("ship PLAYER: a player number");
    // A ship line with no options gives a live ship of team A.
    ship.actor = *actor;
    ship.team = ReplicatedTeam::A;
    ship.alive = true;
    if (auto e = options.each([&](std::string_view key, std::string_view value) {
          if (key == "team") return team(value, ship.team, false);
          if (key == "x") return within(value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), ship.x);
          if (key == "z") return within(value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), ship.z);
          if (key == "alive") return within(value, 0, 1, ship.alive);
          return false;
        })) {
      return std::unexpected(*e);
    }
    fixture.ships.push_back(ship);
    return {};
  }
  if (command == "turret") {
    qorv_protocol::StrategicDeployable turret;
    const auto id = parse_number<std::uint64_t>(w[1]);
    if (!id || *id == 0) return fail("turret ID: a positive id");
    turret.id = *id;
    // The operator is player-0 until an operator= option names another.
    turret.operator_id = *player("0");
    turret.lifecycle = 2;
    // Health and charge start full at 1000 of 1000, and fabrication at 1 of 1, so a test fixture
    // needs to state only what departs from that.
    turret.health = turret.maximum_health = 1000;
    turret.charge = turret.capacity = 1000;
    turret.fabrication = turret.fabrication_required = 1;
    // Records that at= was given, since a position left at its default could not be told from one
    // written out.
    bool placed = false;
    if (auto e = options.each([&](std::string_view key, std::string_view value) {
          constexpr std::int64_t kMost = std::numeric_limits<std::int32_t>::max();
          if (key == "team") return team(value, turret.team, false);
          if (key == "operator") {
            const auto actor = player(value);
            if (actor) turret.operator_id = *actor;
            return actor.has_value();
          }
          if (key == "at") {
            const auto at = parse_numbers<std::int32_t, 3>(value, ',');
            if (at) turret.position = *at;
            placed = at.has_value();
            return placed;
          }
          // The range covers one full turn without its upper end, so each heading has a single
          // spelling: a half turn is -180000, and 180000 is refused.
          if (key == "yaw") return within(value, -180000, 179999, turret.yaw);
          if (key == "config") return within(value, 0, 3, turret.configuration);
          if (key == "lifecycle") return within(value, 0, 4, turret.lifecycle);
          if (key == "pause") return within(value, 0, 2, turret.pause);
          if (key == "fabrication") return ratio(value, turret.fabrication, turret.fabrication_required);
          if (key == "health") return ratio(value, turret.health, turret.maximum_health);
          if (key == "charge") return ratio(value, turret.charge, turret.capacity);
          if (key == "aim") {
            const auto aim = parse_numbers<std::int32_t, 2>(value, ',');
            if (aim) {
              turret.aim_yaw = (*aim)[0];
              turret.aim_pitch = (*aim)[1];
            }
            return aim.has_value();
          }
          if (key == "target") {
            // Takes the whole identifier, unlike operator=, which takes a number: target=player-2
            // but operator=2.
            turret.target = qorv_protocol::StrategicActorId::try_new(value);
            return turret.target.has_value();
          }
          if (key == "cadence") return within(value, 0, kMost, turret.cadence);
          if (key == "sequence") return within(value, 0, std::numeric_limits<std::int64_t>::max(), turret.fire_sequence);
          if (key == "cooldown") return within(value, 0, kMost, turret.cooldown);
          if (key == "node") return within(value, 0, 65535, turret.supporting_node);
          return false;
        })) {
      return std::unexpected(*e);
    }
    if (!placed) return fail("turret " + std::to_string(*id) + " needs at=X,Y,Z");
    fixture.turrets.push_back(turret);
    return {};
  }
  if (command == "loose") {
    Part part;
    const auto id = parse_number<std::uint64_t>(w[1]);
    if (!id || *id == 0) return fail("loose TURRET-ID: a positive id");
    part.id = *id;
    part.life = 24;
    bool placed = false;
    if (auto e = options.each([&](std::string_view key, std::string_view value) {
          if (key == "body") return within(value, 1, std::numeric_limits<std::uint32_t>::max(), part.body);
          if (key == "kind") return within(value, 0, 2, part.kind);
          if (key == "config") return within(value, 0, 3, part.configuration);
          if (key == "life") return within(value, 0, 65535, part.life);
          if (key == "at") {
            const auto at = parse_numbers<float, 3>(value, ',');
            if (at) part.position = {(*at)[0], (*at)[1], (*at)[2]};
            placed = at.has_value();
            return placed;
          }
          return false;
        })) {
      return std::unexpected(*e);
    }
    // body=0 is refused by the range above, so a zero here means the option was missing.
    if (!placed || part.body == 0) return fail("loose part needs body=N and at=X,Y,Z");
    fixture.loose_parts.push_back(part);
    return {};
  }
  // Reached by an unknown word that has a subject; one standing alone has already been answered
  // with "needs its subject".
  return fail("unknown command " + std::string(command));
}

}  // namespace

std::expected<Fixture, FixtureError> parse_fixture(std::string_view text) {
  Fixture fixture;
  std::size_t line_number = 0;
  while (!text.empty()) {
    // Blank and comment lines count as well, so the number in an error matches the one an editor
    // shows.
    ++line_number;
    // A last line without a newline makes find return npos, which min turns into the end of the
    // text.
    const std::size_t end = std::min(text.find('\n'), text.size());
    const auto w = words(text.substr(0, end));
    // The text must move on before the blank-line test below, or a blank line would repeat for
    // ever. The words in `w` stay valid, as they point at the characters and not at this view.
    text = end < text.size() ? text.substr(end + 1) : std::string_view{};
    if (w.empty()) continue;
    if (auto read = read_line(fixture, line_number, w); !read) return std::unexpected(read.error());
  }
  return fixture;
}

std::expected<qorv_protocol::StrategicState, std::string> build_state(const Fixture& fixture,
                                                                      std::size_t socket_count) {
  std::size_t lanes = std::min(socket_count, qorv_protocol::StrategicState::kMaxSockets);
  // Grows the lanes to reach the highest socket named: with a count of 17 and a line for socket 20
  // there are 21. Lanes that no line names keep their default values. This has to finish before
  // the assignments below, which index without a check.
  for (const auto& [index, lane] : fixture.sockets) lanes = std::max<std::size_t>(lanes, std::size_t{index} + 1);
  std::vector<qorv_protocol::StrategicSocketState> sockets(lanes);
  for (const auto& [index, lane] : fixture.sockets) sockets[index] = lane;
  qorv_protocol::StrategicStateParts parts{
      .ruleset = *qorv_protocol::ProtocolText<128>::try_new("power-grid-v1"),
      .ruleset_digest = *qorv_protocol::Sha256Digest::try_new(std::string(64, '0')),
      .arena_digest = *qorv_protocol::Sha256Digest::try_new(std::string(64, '0'))};
  parts.tick = fixture.tick;
  parts.sockets = sockets;
  parts.hangars = fixture.hangars;
  parts.ships = fixture.ships;
  parts.deployables = fixture.turrets;
  auto state = qorv_protocol::StrategicState::try_new(parts);
  // The error is turned into text here, so the caller gets a readable reason but no line number:
  // these checks look at the state as a whole.
  if (!state) return std::unexpected(std::string(qorv_protocol::message(state.error())));
  return std::move(*state);
}

}  // namespace grid_show
