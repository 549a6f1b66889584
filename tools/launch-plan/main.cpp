// launch-plan read FILE
// Reads FILE as the launch plan the desktop host offers the client (content
// kind 2; a missing file means no plan) with the official credentials taken
// from the real environment through the native host's secret service, and
// prints one JSON line: {"launch":"local",...} or {"launch":"network",...}.
// A refused plan prints {"error":81} and exits 1.
//
// launch-plan write [--out FILE] [-- GAME-OPTIONS]
// Runs Game's launch assembly up to the plan over GAME-OPTIONS and this
// process's environment (options, exported environment, banners, asset
// staging) with Game's messages and statuses, and writes the record to FILE
// or standard output. No host is started.
#include <charconv>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qorv_entry_abi/host_services_table.h"
#include "qorv_entry_abi/raw_product_host.h"
#include "qorv_game_product/frontend/systems_archive_catalogue.h"
#include "qorv_game_product/game_launch.h"
#include "qorv_host_api/capabilities.h"
#include "qorv_native/application_host.h"
#include "qorv_native/desktop_launch.h"
#include "qorv_tool/tool_io.h"

namespace {

namespace gl = qorv_game_product::game_launch;

// Turns a launch plan record into one JSON line, or assembles such a record from Game's options
// and the environment. For reading, run loads the file, offers it through PlanFile as a content
// source and gives that and a host-services table to load_network; the type of launch that comes
// back picks the describe overload, which takes its scenario part from scenario_fields and
// payload. For writing, write hands the options to desktopLaunchAssemblePlan and passes the
// finished bytes on unchanged. Both paths end in a process status that main returns through
// run_guarded.
constexpr std::string_view kTool = "launch-plan";
constexpr std::string_view kSynopsis = "launch-plan read FILE | launch-plan write [--out FILE] [-- GAME-OPTIONS]";

// The plan file as content kind 2: absent when there is no file.
class PlanFile : public qorv_host_api::ContentSource {
 public:
  virtual ~PlanFile() = default;
  // Unset stands for a missing file. A vector that is set but empty is still reported as Found,
  // with zero bytes.
  std::optional<std::vector<std::uint8_t>> bytes;

  std::expected<qorv_host_api::ContentRead, qorv_host_api::HostContentError> read_content(
      std::uint32_t kind, veva_varu::BoundedVec<std::uint8_t>& buffer) override {
    // Cleared ahead of every return, so neither an absent plan nor a capacity error leaves bytes
    // of an earlier read in the caller's buffer.
    buffer.clear();
    if (kind != gl::kLaunchPlanContentKind || !bytes) return qorv_host_api::ContentRead::Absent;
    // Checked before the first push, so the buffer never holds half a plan and the result of push
    // can be ignored below. The error carries the capacity first, then the size that was needed.
    if (bytes->size() > buffer.capacity()) {
      return std::unexpected(qorv_host_api::HostContentError{qorv_host_api::HostContentError::Kind::Capacity,
                                                             buffer.capacity(), bytes->size()});
    }
    for (const std::uint8_t b : *bytes) (void)buffer.push(b);
    return qorv_host_api::ContentRead::Found;
  }
};

std::string json_text(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    // char may be signed. Without the cast a byte such as 0xC3 would be negative and fall into the
    // control-byte branch.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      // The escape is six characters and a terminator, seven bytes in all.
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", u);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// to_chars gives the shortest text that reads back as the same float, 2.5 as "2.5" and 2 as "2".
// It writes no terminator, so the returned end pointer sets the length.
std::string number(float value) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

std::string boolean(bool value) { return value ? "true" : "false"; }

// Gives the scenario's details as a JSON value whose keys depend on the scenario; one without
// details here gives null.
std::string payload(const gl::FrontendScenario& scenario) {
  namespace sc = gl::scenario;
  switch (scenario.value) {
    case sc::kDirectScreen:
    case sc::kDirectConnect:
      // Both direct scenarios need their endpoint set by the time they get here.
      return "{\"host\":" + json_text(scenario.endpoint->host.as_str()) +
             ",\"port\":" + std::to_string(scenario.endpoint->port) + "}";
    case sc::kSystemsArchive: {
      const auto& subject = qorv_game_product::frontend::archive_subjects()[scenario.archive.subject];
      // An index past the subject's states means that no state was chosen and prints as null. The
      // subject and focus indexes have no such reading and must be valid.
      const std::string state = scenario.archive.state < subject.states.size()
                                    ? json_text(subject.states[scenario.archive.state])
                                    : std::string("null");
      return "{\"subject\":" + json_text(subject.id) + ",\"focus\":" + json_text(subject.parts[scenario.archive.focus].id) +
             ",\"state\":" + state + ",\"clean\":" + boolean(scenario.archive.clean_capture) + "}";
    }
    case sc::kTitleCinematic:
      return "{\"timeScale\":" + number(scenario.cinematic.time_scale) +
             ",\"reduced\":" + boolean(scenario.cinematic.reduced) + "}";
    // This and the next two scenarios share the choice field; just the key tells what the number
    // selects.
    case sc::kSettingsScreen: return "{\"page\":" + std::to_string(scenario.choice) + "}";
    case sc::kLocalGameplay: return "{\"view\":" + std::to_string(scenario.choice) + "}";
    case sc::kWallImpact: return "{\"case\":" + std::to_string(scenario.choice) + "}";
    default: return "null";
  }
}

// Gives two members without braces or an outer comma, so each describe can set them between its
// own members.
std::string scenario_fields(const std::optional<gl::FrontendScenario>& scenario) {
  if (!scenario) return "\"scenario\":null,\"payload\":null";
  return "\"scenario\":" + json_text(gl::wire_value(*scenario)) + ",\"payload\":" + payload(*scenario);
}

// Absent parts are printed as null, not left out, so a local line has the same five keys whatever
// the plan holds.
std::string describe(const gl::LocalLaunch& launch) {
  std::string line = "{\"launch\":\"local\"," + scenario_fields(launch.scenario) + ",\"setup\":";
  if (launch.setup) {
    line += "{\"player\":" + json_text(launch.setup->player_name.as_str()) +
            ",\"players\":" + std::to_string(launch.setup->players_per_team) +
            ",\"arena\":" + json_text(launch.setup->runtime_arena_path) + ",\"server\":" + json_text(launch.setup->server_name) +
            "}";
  } else {
    line += "null";
  }
  line += ",\"community\":";
  if (launch.community) {
    line += "{\"url\":" + json_text(launch.community->base_url) +
            ",\"schema\":" + std::to_string(launch.community->schema_version) + ",\"source\":" +
            json_text(launch.community->source == gl::CommunityLaunchSource::PackagedProduction
                       ? "packaged-production"
                       : "explicit-current-launch") +
            "}";
  } else {
    line += "null";
  }
  return line + "}";
}

// Needs launch.config to be set. The host is null for a configuration without an address, and the
// casts print the mode of lobby as its number.
std::string describe(const gl::NetworkLaunch& launch) {
  const auto& config = *launch.config;
  return "{\"launch\":\"network\",\"mode\":" + std::to_string(config.mode()) +
         ",\"host\":" + (config.address() ? json_text(config.address()->as_str()) : std::string("null")) +
         ",\"port\":" + std::to_string(config.port()) + ",\"player\":" + json_text(config.player_name().as_str()) + "," +
         scenario_fields(launch.scenario) +
         ",\"lobby\":" + std::to_string(static_cast<unsigned>(launch.flags.lobby_kind())) +
         ",\"delayMs\":" + std::to_string(launch.flags.delay_ms()) +
         ",\"teammate\":" + boolean(launch.flags.teammate_label()) + "}";
}

// Takes --out FILE first, if given, then a "--" before Game's options. "write" alone is valid and
// assembles from the environment, while "write --mode game" is a usage error because the "--" is
// missing.
int write(int argc, char** argv) {
  const char* out = nullptr;
  int first = 2;
  if (first < argc && std::string_view(argv[first]) == "--out") {
    if (first + 1 >= argc) return qorv_tool::usage(kSynopsis);
    out = argv[first + 1];
    first += 2;
  }
  if (first < argc) {
    if (std::string_view(argv[first]) != "--") return qorv_tool::usage(kSynopsis);
    ++first;
  }
  // Game's argument vector: its name, then the options.
  std::vector<const char*> vector{"Game"};
  for (int i = first; i < argc; ++i) vector.push_back(argv[i]);
  // Ends the vector with a null pointer as argv does. The count passed below leaves it out:
  // without options the vector has two entries and the count is 1.
  vector.push_back(nullptr);
  auto plan = std::make_unique<qorv_native::DesktopLaunchPlan>();
  const int status = qorv_native::desktopLaunchAssemblePlan(static_cast<int>(vector.size() - 1), vector.data(),
                                                            qorv_native::kGameProduct, plan.get());
  // Zero or more means that the launch ended during assembly, 0 after help and 2 after a refused
  // option, and becomes this program's status. A negative value means that the plan is ready.
  if (status >= 0) return status;
  const std::string_view record(plan->bytes, plan->length);
  if (out == nullptr) {
    // No newline is added, because the reader refuses a record with one after its last line.
    std::fwrite(record.data(), 1, record.size(), stdout);
    return qorv_tool::kExitOk;
  }
  if (auto written = qorv_tool::write_file(out, record); !written) return qorv_tool::report(kTool, written.error());
  return qorv_tool::kExitOk;
}

int run(int argc, char** argv) {
  // Dispatched before the argument count is checked, since write takes any number of options and
  // read exactly one file.
  if (argc >= 2 && std::string_view(argv[1]) == "write") return write(argc, argv);
  if (argc != 3 || std::string_view(argv[1]) != "read") return qorv_tool::usage(kSynopsis);
  PlanFile plan;
  // A missing file leaves plan.bytes unset, which PlanFile answers with Absent, the case of no
  // plan. Read errors other than missing and too large end the run.
  auto bytes = qorv_tool::read_bounded(argv[2], gl::kMaxPlanBytes);
  if (bytes) {
    plan.bytes = std::move(*bytes);
  } else if (bytes.error().kind == qorv_tool::ReadErrorKind::TooLarge) {
    // More than the reader takes: offered as it is, the reader refuses it.
    plan.bytes = std::vector<std::uint8_t>(gl::kMaxPlanBytes + 1, 0);
  } else if (bytes.error().kind != qorv_tool::ReadErrorKind::Missing) {
    return qorv_tool::report(kTool, bytes.error());
  }

  // The secret service of a host context of its own, as a started
  // application would get it.
  auto context = std::make_unique<qorv_native::ApplicationHostContext>();
  qorvApplicationHostReset(context.get());
  qorv_entry_abi::HostServicesTableV1 table;
  // Secrets are the one capability asked for; the plan itself comes from PlanFile. The context and
  // the table are locals of this function, so they outlive the load_network call below.
  qorv_native::build_host_services_table(*context, qorv_host_api::capability::kSecrets, table);
  auto host = qorv_entry_abi::RawProductHost::read(table.data());
  if (!host) return qorv_tool::fail(kTool, "the host-services table was refused", qorv_tool::kExitUnreadable);

  // "Operator" becomes the player of a direct-connect launch; a client plan brings its own name.
  const auto launch = gl::load_network(plan, *host, "Operator");
  if (!launch) {
    // A refusal is a result of its own: it goes to standard output as JSON, and the status tells
    // it from an accepted plan.
    std::printf("{\"error\":%u}\n", launch.error());
    return qorv_tool::kExitRefused;
  }
  // The lambda is instantiated for each alternative of the launch, so a new kind of launch needs
  // its own describe before this compiles.
  const std::string line = std::visit([](const auto& l) { return describe(l); }, *launch);
  std::printf("%s\n", line.c_str());
  return qorv_tool::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  return qorv_tool::run_guarded(kTool, [&] { return run(argc, argv); });
}
