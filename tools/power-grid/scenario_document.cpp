/*
 * Reads a scenario's JSON into a Scenario, or stops at the first fault with a message that says
 * where it is. The topology and tick count are read before the commands, because the tick count
 * bounds the tick of each command. Each command's tick then becomes the lowest one allowed for the
 * next, which keeps the list ordered. The kind picks a row of the payload table, and that row
 * decides which further members the command must have.
 */
#include "scenario_document.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>

#include "json_values.h"
#include "qorv_json/json.h"

namespace power_grid_tool {
namespace {

using qorv_json::Value;
using qorv_simulation::MatchCommandKind;

// Held as a signed 64-bit value so that it fits the bounds that integer() takes.
constexpr std::int64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// The payload members of each kind, and how the kind is called.
struct KindPayload {
  std::string_view name;
  // Filled from the front: an empty first entry means that the kind has no payload.
  std::array<std::string_view, 2> keys;  // empty entries unused
};

// Indexed by the kind number from the document, so the order of the rows is part of the format:
// kind 4 is begin construction and takes structure and socket. A new kind needs a row here and a
// higher limit in read_command.
constexpr std::array<KindPayload, 9> kPayloads{{
    {"register ship", {"x", "y"}},
    {"move ship", {"x", "y"}},
    {"spend energy", {"amount", ""}},
    {"destroy ship", {"", ""}},
    {"begin construction", {"structure", "socket"}},
    {"damage structure", {"socket", "damage"}},
    {"damage hangar", {"hangar", "damage"}},
    {"start capture", {"hangar", ""}},
    {"interrupt capture", {"hangar", ""}},
}};

// Members any kind may have. Being listed only makes them allowed; read_command requires all but
// sequence.
constexpr std::array<std::string_view, 5> kCommon{"actor", "kind", "sequence", "team", "tick"};

// The range of a payload member.
std::pair<std::int64_t, std::int64_t> range_of(std::string_view key) {
  // Each range fits the field that the number is later cast to, so those casts can't lose
  // anything.
  if (key == "x" || key == "y") return {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()};
  if (key == "structure") return {0, 2};
  if (key == "socket") return {0, 65535};
  if (key == "hangar") return {0, 255};
  return {0, kU32Max};  // amount, damage
}

// Words the payload for error messages: kind 0 gives "x" and "y", kind 2 gives "amount" and kind 3
// gives no payload.
std::string takes(const KindPayload& payload) {
  if (payload.keys[0].empty()) return "no payload";
  std::string text = "\"" + std::string(payload.keys[0]) + "\"";
  if (!payload.keys[1].empty()) text += " and \"" + std::string(payload.keys[1]) + "\"";
  return text;
}

// Here i only labels messages, counting from 0, while ticks and earliest are the inclusive limits
// for the command's tick.
std::expected<ScenarioCommand, std::string> read_command(const Value& value, std::size_t i, std::uint64_t ticks,
                                                         std::uint64_t earliest) {
  const std::string at = "scenario command " + std::to_string(i);
  if (!value.is_object() || value.repeated_key()) {
    return std::unexpected(at + " must be an object of tick, kind, actor, team, the kind's payload and an optional sequence");
  }
  ScenarioCommand command;
  const auto tick = unsigned_integer(value.find("tick"));
  // Equal ticks are allowed, so several commands can share one. With 10 ticks and a previous
  // command at 4, the range is 4..10.
  if (!tick || *tick > ticks || *tick < earliest) {
    return std::unexpected(at + ": tick must be " + std::to_string(earliest) + ".." + std::to_string(ticks) +
                           " (the scenario's ticks, not before the command above)");
  }
  command.tick = *tick;
  // The limits keep both the enum cast and the later index into kPayloads valid.
  const auto kind = integer(value.find("kind"), 0, 8);
  if (!kind) return std::unexpected(at + ": kind must be 0..8");
  command.kind = static_cast<MatchCommandKind>(*kind);
  const std::optional<Value> actor = value.find("actor");
  if (!actor || !actor->is_string()) return std::unexpected(at + ": actor must be a string");
  command.actor = actor->text();
  const auto team = integer(value.find("team"), 0, 1);
  if (!team) return std::unexpected(at + ": team must be 0 (team A) or 1 (team B)");
  command.team = static_cast<qorv_simulation::Team>(*team);
  // An absent sequence stays empty, which means the match's next one; a sequence that is present
  // but unreadable is refused, not treated as absent.
  if (value.find("sequence")) {
    command.sequence = unsigned_integer(value.find("sequence"));
    if (!command.sequence) return std::unexpected(at + ": sequence must be an integer 0..18446744073709551615");
  }

  const KindPayload& payload = kPayloads[static_cast<std::size_t>(*kind)];
  // Built ahead because a member that doesn't belong and a member that is missing give the same
  // message.
  const std::string wrong_payload = at + ": kind " + std::to_string(*kind) + " (" + std::string(payload.name) + ") takes " +
                                    takes(payload);
  // First pass, for members that don't belong: an "x" on a spend energy command is refused here,
  // not ignored.
  for (const qorv_json::Member member : value.members()) {
    const bool common = std::find(kCommon.begin(), kCommon.end(), member.key()) != kCommon.end();
    // Without the empty test, a member whose name is "" would match an unused slot of the row.
    const bool own = !member.key().empty() && std::find(payload.keys.begin(), payload.keys.end(), member.key()) != payload.keys.end();
    if (!common && !own) return std::unexpected(wrong_payload);
  }
  // Second pass, for the members that the kind requires: each must be present and within its
  // range.
  for (const std::string_view key : payload.keys) {
    if (key.empty()) continue;
    if (!value.find(key)) return std::unexpected(wrong_payload);
    const auto [low, high] = range_of(key);
    const auto number = integer(value.find(key), low, high);
    if (!number) {
      return std::unexpected(at + ": \"" + std::string(key) + "\" must be an integer " + std::to_string(low) + ".." +
                             std::to_string(high));
    }
    // At most one of these lines applies per key; fields the kind doesn't use keep their defaults.
    if (key == "x") command.position.x = static_cast<std::int32_t>(*number);
    if (key == "y") command.position.y = static_cast<std::int32_t>(*number);
    if (key == "amount") command.amount = static_cast<std::uint32_t>(*number);
    if (key == "structure") command.structure = static_cast<qorv_simulation::PowerGridStructureKind>(*number);
    if (key == "socket") command.socket = static_cast<std::uint16_t>(*number);
    if (key == "damage") command.damage = static_cast<std::uint32_t>(*number);
    if (key == "hangar") command.hangar = static_cast<std::uint8_t>(*number);
  }
  return command;
}

}  // namespace

std::expected<Scenario, std::string> read_scenario_document(std::string_view bytes) {
  const auto parsed = qorv_json::parse(bytes);
  if (!parsed) {
    return std::unexpected("scenario is not valid JSON (reading stopped at byte " + std::to_string(parsed.error().offset) +
                           ")");
  }
  const Value root = parsed->root();
  if (!object_with(root, {"commands", "ticks", "topology"})) {
    return std::unexpected(std::string("scenario must be an object of topology, ticks and commands"));
  }
  Scenario scenario;
  const std::optional<Value> topology = root.find("topology");
  // A JSON string can carry an escaped NUL, and a path handed on as a C string would end there and
  // name another file.
  if (!topology || !topology->is_string() || topology->text().empty() ||
      topology->text().find('\0') != std::string_view::npos) {
    return std::unexpected(std::string("scenario topology must be the name of a file"));
  }
  scenario.topology = std::string(topology->text());
  // The upper limit is that of a signed 64-bit integer, so the cast to unsigned below keeps the
  // value.
  const auto ticks = integer(root.find("ticks"), 0, std::numeric_limits<std::int64_t>::max());
  if (!ticks) return std::unexpected(std::string("scenario ticks must be an integer 0 or more"));
  scenario.ticks = static_cast<std::uint64_t>(*ticks);
  const std::optional<Value> commands = root.find("commands");
  if (!commands || !commands->is_array()) {
    return std::unexpected(std::string("scenario must have the array \"commands\""));
  }
  scenario.commands.reserve(commands->items().size());
  // Starts at 0 and follows the last accepted command. For ticks 0, 5, 5, 3 the fourth is refused
  // as "scenario command 3", because its tick must be at least 5.
  std::uint64_t earliest = 0;
  for (std::size_t i = 0; i < commands->items().size(); ++i) {
    auto command = read_command(commands->items()[i], i, scenario.ticks, earliest);
    // One bad command refuses the whole scenario; the commands read before it are dropped.
    if (!command) return std::unexpected(std::move(command.error()));
    earliest = command->tick;
    scenario.commands.push_back(std::move(*command));
  }
  return scenario;
}

}  // namespace power_grid_tool
