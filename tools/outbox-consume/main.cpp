// outbox-consume: the battle-result outbox from the community worker's side,
// for tests and operators, and the server's own outbox, document and
// runtime driven by hand.
//
//   outbox-consume persist DIR RESULT-ID DOCUMENT   write the file DOCUMENT as the server does
//   outbox-consume prepare DIR                      the start-up check of the directory
//   outbox-consume consume DIR sent|rejected [RESULT-ID]   rename pending results as the worker does
//   outbox-consume document FILE                    encode a document given as JSON
//   outbox-consume stats FILE                       print a stored result's participants and counters
//   outbox-consume rfc3339 SECONDS                  the time text of signed Unix seconds
//   outbox-consume identifier PREFIX MATERIAL       a stable identifier
//   outbox-consume schedule DIR SCRIPT              drive the outbox runtime with a scripted tick
//
// Refusals exit 1; unreadable input and bad command lines exit 2
// (docs/outbox-consume.md).
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "qorv_host_api/product_host.h"
#include "qorv_json/json.h"
#include "qorv_server/battle_result.h"
#include "qorv_server/battle_result_outbox.h"
#include "qorv_server/battle_result_outbox_runtime.h"
#include "qorv_tool/tool_io.h"

namespace {

namespace fs = std::filesystem;
namespace outbox = qorv_server::battle_result_outbox;
namespace outbox_runtime = qorv_server::battle_result_outbox_runtime;
namespace document = qorv_server::battle_result;

constexpr std::string_view kTool = "outbox-consume";
constexpr std::string_view kSynopsis =
    "outbox-consume persist DIR RESULT-ID DOCUMENT | prepare DIR | consume DIR sent|rejected [RESULT-ID] | "
    "document FILE | stats FILE | rfc3339 SECONDS | identifier PREFIX MATERIAL | schedule DIR SCRIPT";
// A document file is read up to one byte past the outbox's limit, so the
// outbox itself refuses one byte too many.
constexpr std::size_t kDocumentReadLimit = outbox::kMaxDocumentBytes + 1;
// A JSON document description or a schedule script.
constexpr std::size_t kInputReadLimit = 1 << 20;

// Thrown for input that cannot be used; main turns it into one line and exit 2.
struct BadInput {
  std::string text;
};

void print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }
void print_line(std::string_view text) {
  print(text);
  print("\n");
}

std::string read_input(const std::string& path, std::size_t limit) {
  auto bytes = qorv_tool::read_bounded_text(path, limit);
  if (!bytes) {
    throw BadInput{path + ": " + std::string(qorv_tool::message(bytes.error().kind))};
  }
  return std::move(*bytes);
}

template <typename Integer>
std::optional<Integer> integer_of(std::string_view text) {
  Integer value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// A JSON file read whole (up to `limit` bytes) and parsed; the document
// points into the bytes it keeps, so it stays where it was made.
class JsonInput {
 public:
  JsonInput(const std::string& path, std::size_t limit) : bytes_(read_input(path, limit)) {
    auto parsed = qorv_json::parse(std::string_view(bytes_));
    if (!parsed) throw BadInput{path + ": " + std::string(qorv_json::message(parsed.error().kind))};
    document_ = std::move(*parsed);
  }
  JsonInput(const JsonInput&) = delete;
  JsonInput& operator=(const JsonInput&) = delete;
  qorv_json::Value root() const { return document_.root(); }

 private:
  std::string bytes_;
  qorv_json::Document document_;
};

int persist(const std::vector<std::string_view>& arguments) {
  if (arguments.size() != 3) return qorv_tool::usage(kSynopsis);
  const std::string bytes = read_input(std::string(arguments[2]), kDocumentReadLimit);
  const auto completion =
      outbox::persist_battle_result_to_outbox({std::string(arguments[1]), bytes}, arguments[0]);
  print_line("state=" + std::to_string(static_cast<int>(completion.state)));
  if (completion.delivered()) return qorv_tool::kExitOk;
  print_line("error=" + outbox::failure_text(*completion.failure));
  return qorv_tool::kExitRefused;
}

int prepare(const std::vector<std::string_view>& arguments) {
  if (arguments.size() != 1) return qorv_tool::usage(kSynopsis);
  const auto prepared = outbox::prepare_outbox_directory(arguments[0]);
  if (prepared) {
    print_line("ok");
    return qorv_tool::kExitOk;
  }
  print_line("error=" + outbox::failure_text(prepared.error()));
  return qorv_tool::kExitRefused;
}

// Whether `name` is a pending result's file name: a result id that is no
// temporary's (those begin with "."), then ".pending". Nothing else is ever
// moved, so no name given or found can reach outside the outbox.
bool pending_result_name(std::string_view name, std::string_view pending) {
  if (!name.ends_with(pending)) return false;
  const std::string_view id = name.substr(0, name.size() - pending.size());
  return outbox::valid_result_id(id) && id.front() != '.';
}

// Renames every pending result (or the one named) to the state word, as the
// community worker does once it has handled it.
int consume(const std::vector<std::string_view>& arguments) {
  if (arguments.size() < 2 || arguments.size() > 3) return qorv_tool::usage(kSynopsis);
  const fs::path directory(arguments[0]);
  const std::string_view word = arguments[1];
  if (word != "sent" && word != "rejected") return qorv_tool::usage(kSynopsis);
  constexpr std::string_view kPending = ".pending";
  std::vector<std::string> names;
  if (arguments.size() == 3) {
    const std::string name = std::string(arguments[2]) + std::string(kPending);
    if (!pending_result_name(name, kPending)) {
      return qorv_tool::fail(kTool, std::string(arguments[2]) + ": not a result id", qorv_tool::kExitUsage);
    }
    names.push_back(name);
  } else {
    for (const auto& entry : fs::directory_iterator(directory)) {
      const std::string name = entry.path().filename().string();
      if (pending_result_name(name, kPending) && entry.is_regular_file()) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
  }
  for (const std::string& name : names) {
    const fs::path from = directory / name;
    if (!fs::is_regular_file(fs::symlink_status(from))) {
      return qorv_tool::fail(kTool, from.string() + ": no pending result", qorv_tool::kExitRefused);
    }
    const std::string id = name.substr(0, name.size() - kPending.size());
    fs::rename(from, directory / (id + "." + std::string(word)));
    print_line("moved " + name);
  }
  return qorv_tool::kExitOk;
}

// The members of a JSON document description.
class Fields {
 public:
  explicit Fields(qorv_json::Value object, std::string where) : object_(object), where_(std::move(where)) {
    if (!object.is_object()) throw BadInput{where_ + " is not an object"};
  }
  qorv_json::Value value(std::string_view key) const {
    const auto found = object_.find(key);
    if (!found) throw BadInput{where_ + std::string(key) + " is missing"};
    return *found;
  }
  std::string text(std::string_view key) const {
    const auto found = value(key);
    if (!found.is_string()) throw BadInput{where_ + std::string(key) + " is not a string"};
    return std::string(found.text());
  }
  template <typename Integer>
  Integer integer(std::string_view key) const {
    const auto found = value(key);
    const auto parsed = found.is_number() ? integer_of<Integer>(found.text()) : std::nullopt;
    if (!parsed) throw BadInput{where_ + std::string(key) + " is not an integer in range"};
    return *parsed;
  }
  bool boolean(std::string_view key) const {
    const auto found = value(key);
    if (!found.is_bool()) throw BadInput{where_ + std::string(key) + " is not a boolean"};
    return found.boolean();
  }
  document::BattleResultTeam team(std::string_view key) const {
    const std::string name = text(key);
    for (const auto team : {document::BattleResultTeam::Green, document::BattleResultTeam::Red,
                            document::BattleResultTeam::Draw}) {
      if (document::text(team) == name) return team;
    }
    throw BadInput{where_ + std::string(key) + " is not green, red or draw"};
  }

 private:
  qorv_json::Value object_;
  std::string where_;
};

// The document's participants array.
auto participants_of(const Fields& fields) {
  const auto participants = fields.value("participants");
  if (!participants.is_array()) throw BadInput{"participants is not an array"};
  return participants.items();
}

// The fifteen counters of a participant's stats, in their JSON order.
struct StatKey {
  std::string_view key;
  std::uint64_t document::BattleResultStats::* counter;
};
constexpr std::array<StatKey, 15> kStats{{
    {"relaysBuilt", &document::BattleResultStats::relays_built},
    {"relaysDefended", &document::BattleResultStats::relays_defended},
    {"branchesSevered", &document::BattleResultStats::branches_severed},
    {"structuresDestroyed", &document::BattleResultStats::structures_destroyed},
    {"hangarsDisabled", &document::BattleResultStats::hangars_disabled},
    {"hangarsCaptured", &document::BattleResultStats::hangars_captured},
    {"assists", &document::BattleResultStats::assists},
    {"eliminations", &document::BattleResultStats::eliminations},
    {"deaths", &document::BattleResultStats::deaths},
    {"teamKills", &document::BattleResultStats::team_kills},
    {"selfDestructions", &document::BattleResultStats::self_destructions},
    {"disciplinePenaltyPoints", &document::BattleResultStats::discipline_penalty_points},
    {"shieldDamageDealt", &document::BattleResultStats::shield_damage_dealt},
    {"hullDamageDealt", &document::BattleResultStats::hull_damage_dealt},
    {"energySpentMilli", &document::BattleResultStats::energy_spent_milli},
}};

document::BattleResultParticipant participant_of(qorv_json::Value value) {
  const Fields fields(value, "participants.");
  const Fields stats(fields.value("stats"), "participants.stats.");
  document::BattleResultParticipant participant;
  participant.operator_id = fields.text("operatorId");
  participant.operator_handle = fields.text("operatorHandle");
  participant.team = fields.team("team");
  participant.human_controlled_ticks = fields.integer<std::uint64_t>("humanControlledTicks");
  participant.bot_controlled_ticks = fields.integer<std::uint64_t>("botControlledTicks");
  participant.active_ticks = fields.integer<std::uint64_t>("activeTicks");
  participant.completed = fields.boolean("completed");
  participant.disconnected = fields.boolean("disconnected");
  for (const auto& [key, counter] : kStats) participant.stats.*counter = stats.integer<std::uint64_t>(key);
  return participant;
}

int refuse(const document::BattleResultDocumentError& error) {
  print_line(error.kind == document::BattleResultDocumentError::Kind::Encoding
                 ? std::string("invalid encoding")
                 : "invalid path=" + std::string(error.path));
  return qorv_tool::kExitRefused;
}

int encode(const std::vector<std::string_view>& arguments) {
  if (arguments.size() != 1) return qorv_tool::usage(kSynopsis);
  const JsonInput input(std::string(arguments[0]), kInputReadLimit);
  const Fields fields(input.root(), "");
  document::BattleResultDocument doc;
  doc.schema_version = fields.integer<std::uint32_t>("schemaVersion");
  doc.result_id = fields.text("resultId");
  doc.match_id = fields.text("matchId");
  doc.season_id = fields.text("seasonId");
  doc.started_at = fields.text("startedAt");
  doc.ended_at = fields.text("endedAt");
  doc.tick_rate = fields.integer<std::uint32_t>("tickRate");
  doc.winning_team = fields.team("winningTeam");
  doc.arena_id = fields.text("arenaId");
  doc.arena_hash = fields.text("arenaHash");
  doc.protocol_version = fields.integer<std::uint32_t>("protocolVersion");
  doc.build_id = fields.text("buildId");
  doc.ruleset_id = fields.text("rulesetId");
  doc.ruleset_hash = fields.text("rulesetHash");
  doc.config_fingerprint = fields.text("configFingerprint");
  doc.final_match_hash = fields.text("finalMatchHash");
  for (const auto item : participants_of(fields)) doc.participants.push_back(participant_of(item));
  const auto encoded = document::encode_battle_result_document(doc, fields.integer<std::int64_t>("startUnix"),
                                                               fields.integer<std::int64_t>("endUnix"));
  if (!encoded) return refuse(encoded.error());
  print(*encoded);
  return qorv_tool::kExitOk;
}

// Prints what a stored result says of each participant: a line naming the
// result, then one line per participant in the document's order with its
// team, its controlled ticks and its fifteen counters.
int stats(const std::vector<std::string_view>& arguments) {
  if (arguments.size() != 1) return qorv_tool::usage(kSynopsis);
  const JsonInput input(std::string(arguments[0]), kDocumentReadLimit);
  const Fields fields(input.root(), "");
  print_line("result id=" + fields.text("resultId") + " match=" + fields.text("matchId") +
             " winner=" + std::string(document::text(fields.team("winningTeam"))));
  for (const auto item : participants_of(fields)) {
    const document::BattleResultParticipant p = participant_of(item);
    std::string line = "participant operator=" + p.operator_id + " handle=" + p.operator_handle +
                       " team=" + std::string(document::text(p.team)) +
                       " humanTicks=" + std::to_string(p.human_controlled_ticks) +
                       " botTicks=" + std::to_string(p.bot_controlled_ticks);
    for (const auto& [key, counter] : kStats) {
      line.append(" ").append(key).append("=").append(std::to_string(p.stats.*counter));
    }
    print_line(line);
  }
  return qorv_tool::kExitOk;
}

// Prints a time text or identifier as a line, or refuses it.
int print_text(const std::expected<std::string, document::BattleResultDocumentError>& text) {
  if (!text) return refuse(text.error());
  print_line(*text);
  return qorv_tool::kExitOk;
}

int rfc3339(const std::vector<std::string_view>& arguments) {
  if (arguments.size() != 1) return qorv_tool::usage(kSynopsis);
  const auto seconds = integer_of<std::int64_t>(arguments[0]);
  if (!seconds) return qorv_tool::fail(kTool, "SECONDS must be a signed 64-bit integer", qorv_tool::kExitUsage);
  return print_text(document::battle_result_rfc3339(*seconds));
}

int identifier(const std::vector<std::string_view>& arguments) {
  if (arguments.size() != 2) return qorv_tool::usage(kSynopsis);
  return print_text(document::battle_result_stable_identifier(arguments[0], arguments[1]));
}

// Prints each line the runtime logs.
class PrintedLog final : public qorv_host_api::LogSink {
 public:
  std::expected<void, qorv_host_api::HostLogError> write_log(std::uint32_t, std::string_view,
                                                             qorv_host_api::HostLogMessage message) override {
    print_line(message.as_str());
    return {};
  }
};

std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  while (!line.empty()) {
    const auto start = line.find_first_not_of(" \t\r");
    if (start == std::string_view::npos) break;
    line.remove_prefix(start);
    const auto end = std::min(line.find_first_of(" \t\r"), line.size());
    words.push_back(line.substr(0, end));
    line.remove_prefix(end);
  }
  return words;
}

std::string_view outcome_text(outbox_runtime::QueueOutcome outcome) {
  switch (outcome) {
    case outbox_runtime::QueueOutcome::Queued: return "queued";
    case outbox_runtime::QueueOutcome::AlreadyOutstanding: return "outstanding";
    case outbox_runtime::QueueOutcome::Full: return "full";
  }
  return "unknown";
}

// Runs SCRIPT against a runtime over DIR. Every command but `queue` first
// lets a job in flight finish, so a script's output does not depend on how
// fast the worker is.
int schedule(const std::vector<std::string_view>& arguments) {
  if (arguments.size() != 2) return qorv_tool::usage(kSynopsis);
  const std::string directory(arguments[0]);
  const std::string away = directory + ".away";
  const std::string script = read_input(std::string(arguments[1]), kInputReadLimit);
  outbox_runtime::BattleResultOutboxRuntime runtime(directory);
  PrintedLog log;
  const auto settle = [&] {
    while (runtime.job_running()) std::this_thread::sleep_for(std::chrono::microseconds(200));
  };
  std::size_t number = 0;
  std::string_view rest = script;
  while (!rest.empty()) {
    const auto end = std::min(rest.find('\n'), rest.size());
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    ++number;
    const auto words = words_of(line);
    if (words.empty() || words[0].front() == '#') continue;
    const auto bad = [&] { return BadInput{"line " + std::to_string(number) + ": " + std::string(line)}; };
    const std::string_view command = words[0];
    if (command == "queue" && words.size() == 3) {
      outbox::BattleResultOutboxRequest request{std::string(words[1]),
                                                read_input(std::string(words[2]), kDocumentReadLimit)};
      const auto outcome = runtime.queue(std::move(request));
      print_line("queue id=" + std::string(words[1]) + " outcome=" + std::string(outcome_text(outcome)));
    } else if (command == "tick" && words.size() == 2) {
      const auto tick = integer_of<std::uint64_t>(words[1]);
      if (!tick) throw bad();
      settle();
      const auto step = runtime.start_next(*tick, log);
      if (step.finished) {
        print_line("done id=" + step.finished->result_id +
                   " state=" + std::to_string(static_cast<int>(step.finished->completion.state)) +
                   " tick=" + std::to_string(*tick));
      }
      if (step.started) print_line("start id=" + *step.started + " tick=" + std::to_string(*tick));
    } else if ((command == "break" || command == "mend") && words.size() == 1) {
      settle();
      std::error_code error;
      if (command == "break") {
        fs::rename(directory, away, error);
      } else {
        fs::rename(away, directory, error);
      }
      if (error) throw BadInput{"line " + std::to_string(number) + ": " + error.message()};
    } else if (command == "flush" && words.size() == 1) {
      (void)runtime.flush(log);
    } else {
      throw bad();
    }
  }
  return qorv_tool::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  return qorv_tool::run_guarded(kTool, [&] {
    if (argc < 2) return qorv_tool::usage(kSynopsis);
    const std::string_view command = argv[1];
    const std::vector<std::string_view> arguments(argv + 2, argv + argc);
    try {
      if (command == "persist") return persist(arguments);
      if (command == "prepare") return prepare(arguments);
      if (command == "consume") return consume(arguments);
      if (command == "document") return encode(arguments);
      if (command == "stats") return stats(arguments);
      if (command == "rfc3339") return rfc3339(arguments);
      if (command == "identifier") return identifier(arguments);
      if (command == "schedule") return schedule(arguments);
      return qorv_tool::usage(kSynopsis);
    } catch (const BadInput& bad) {
      return qorv_tool::fail(kTool, bad.text, qorv_tool::kExitUnreadable);
    }
  });
}
