// combat-probe: the combat record's destruction seed and the plasma charge
// machine, from the command line.
//   combat-probe seed VICTIM TICK SEQUENCE WEAPON   the destruction seed of an
//                                                   elimination without impact
//   combat-probe charge [FILE]                      one charge tick per line of
//                                                   FILE (standard input without)
// VICTIM is a player slot 0..23, TICK and SEQUENCE whole numbers, WEAPON a
// number 0..5 or its name (Plasma, KineticRocket, EmpRocket, ShieldBeam,
// Ramming, Explosion). A charge line is "held enabled ready energy epoch"
// (0 or 1 three times, then milli-units and the control epoch); each prints
// "active=A charge=C starved=S cancelled=X shot=none" or, for a released
// shot, "shot=CHARGE,COST,DAMAGE,MULTIPLIER". A bad value is one line
// "combat-probe: <text>" on standard error (exit 1, nothing printed); a wrong
// command line or an unreadable file exits 2. See docs/combat-probe.md.
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qorv_runtime/combat_elimination.h"
#include "qorv_simulation/plasma_charge.h"
#include "qorv_tool/tool_io.h"

namespace {

constexpr std::string_view kTool = "combat-probe";
constexpr std::string_view kSynopsis =
    "combat-probe seed VICTIM TICK SEQUENCE WEAPON | combat-probe charge [FILE]";
// The longest charge script: one line per tick.
constexpr std::size_t kMaxChargeScriptBytes = std::size_t{16} << 20;
constexpr std::uint64_t kPlayerSlots = 24;

constexpr std::array<std::string_view, qorv_runtime::kCombatWeaponCount> kWeaponNames = {
    "Plasma", "KineticRocket", "EmpRocket", "ShieldBeam", "Ramming", "Explosion"};

template <typename T>
std::optional<T> whole_number(std::string_view text) {
  T value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<qorv_runtime::CombatWeapon> weapon_of(std::string_view text) {
  for (std::size_t i = 0; i < kWeaponNames.size(); ++i) {
    if (text == kWeaponNames[i]) return static_cast<qorv_runtime::CombatWeapon>(i);
  }
  const auto number = whole_number<std::uint8_t>(text);
  if (!number || *number >= qorv_runtime::kCombatWeaponCount) return std::nullopt;
  return static_cast<qorv_runtime::CombatWeapon>(*number);
}

int seed(char** argv) {
  const auto victim = whole_number<std::uint64_t>(argv[2]);
  const auto tick = whole_number<std::uint64_t>(argv[3]);
  const auto sequence = whole_number<std::uint64_t>(argv[4]);
  const auto weapon = weapon_of(argv[5]);
  if (!victim || *victim >= kPlayerSlots) {
    return qorv_tool::fail(kTool, "VICTIM must be a player slot from 0 to 23", qorv_tool::kExitRefused);
  }
  if (!tick) return qorv_tool::fail(kTool, "TICK must be a whole number", qorv_tool::kExitRefused);
  if (!sequence) return qorv_tool::fail(kTool, "SEQUENCE must be a whole number", qorv_tool::kExitRefused);
  if (!weapon) {
    return qorv_tool::fail(kTool, "WEAPON must be 0 to 5 or a weapon name", qorv_tool::kExitRefused);
  }
  const std::uint32_t value = qorv_runtime::combat_destruction_seed(
      *sequence, *tick, static_cast<std::uint8_t>(*victim), *weapon, std::nullopt);
  std::printf("%u\n", value);
  return qorv_tool::kExitOk;
}

struct ChargeTick {
  bool held = false;
  bool enabled = false;
  bool ready = false;
  std::uint32_t energy_milli = 0;
  std::uint32_t control_epoch = 0;
};

std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    const std::size_t start = at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
    if (at > start) fields.push_back(line.substr(start, at - start));
  }
  return fields;
}

std::optional<bool> flag(std::string_view text) {
  if (text == "0") return false;
  if (text == "1") return true;
  return std::nullopt;
}

// The ticks of `script`, or the text of the first line it cannot use.
std::optional<std::string> parse_charge_script(std::string_view script, std::vector<ChargeTick>& ticks) {
  std::size_t number = 0;
  while (!script.empty()) {
    ++number;
    const std::size_t end = script.find('\n');
    std::string_view line = script.substr(0, end);
    script = end == std::string_view::npos ? std::string_view() : script.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::vector<std::string_view> f = fields_of(line);
    const auto held = f.size() == 5 ? flag(f[0]) : std::nullopt;
    const auto enabled = f.size() == 5 ? flag(f[1]) : std::nullopt;
    const auto ready = f.size() == 5 ? flag(f[2]) : std::nullopt;
    const auto energy = f.size() == 5 ? whole_number<std::uint32_t>(f[3]) : std::nullopt;
    const auto epoch = f.size() == 5 ? whole_number<std::uint32_t>(f[4]) : std::nullopt;
    if (!held || !enabled || !ready || !energy || !epoch) {
      return "line " + std::to_string(number) +
             ": expected \"held enabled ready energy epoch\" (0 or 1, 0 or 1, 0 or 1, then two whole numbers "
             "below 2^32)";
    }
    ticks.push_back({*held, *enabled, *ready, *energy, *epoch});
  }
  return std::nullopt;
}

int charge(const char* path) {
  const auto script = qorv_tool::read_bounded_text(path, kMaxChargeScriptBytes);
  if (!script) return qorv_tool::report(kTool, script.error());
  std::vector<ChargeTick> ticks;
  if (const auto problem = parse_charge_script(*script, ticks)) {
    return qorv_tool::fail(kTool, *problem, qorv_tool::kExitRefused);
  }
  qorv_simulation::PlasmaChargeState state;
  for (const ChargeTick& t : ticks) {
    const auto step = state.advance(t.held, t.enabled, t.ready, t.energy_milli, t.control_epoch);
    std::printf("active=%d charge=%u starved=%d cancelled=%d ", step.active ? 1 : 0, unsigned{step.charge_permille},
                step.starved ? 1 : 0, step.cancelled ? 1 : 0);
    if (const auto& shot = step.released_shot) {
      std::printf("shot=%u,%u,%u,%u\n", unsigned{shot->charge_permille}, shot->energy_cost_milli, shot->damage_milli,
                  unsigned{shot->structure_damage_multiplier});
    } else {
      std::printf("shot=none\n");
    }
  }
  return qorv_tool::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  return qorv_tool::run_guarded(kTool, [&] {
    const std::string_view command = argc >= 2 ? argv[1] : "";
    if (command == "seed" && argc == 6) return seed(argv);
    if (command == "charge" && (argc == 2 || argc == 3)) return charge(argc == 3 ? argv[2] : "/dev/stdin");
    return qorv_tool::usage(kSynopsis);
  });
}
