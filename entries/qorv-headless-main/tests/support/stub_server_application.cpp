/*
 * Implements a scripted product application and the export tables through which the host reaches
 * it. The application methods and the exports share one global journal: tests or the environment
 * put the wanted answers in, and the code records there what it was called with. initialize stores
 * the decoded launch record, which owns_runtime and activate_transport consult, so both give their
 * negative answer until it has run. The exports answer 0 for success, 1 for unusable arguments and
 * otherwise a status such as 4 for a refusal.
 */
#include "stub_server_application.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "stub_telemetry.h"
#include "veva_varu/bounded_vec.h"

extern char** environ;

namespace qorv_headless_testing {
namespace {

using Entry = qorv_entry_abi::ProductEntry<StubServerApplication>;
namespace launch = qorv_server::launch;

constexpr std::size_t kRecordedDeltas = 4096;

qorv_entry_abi::RawProductHost& host_of(void* handle) { return Entry::block(handle)->host(); }

// The answer goes through `out`; the return value only reports whether the arguments were usable.
// A validate-only launch, or none decoded yet, gives 0.
std::uint32_t owns_runtime(void* handle, std::uint32_t* out) {
  if (handle == nullptr || out == nullptr) return 1;
  *out = journal.launch && !journal.launch->has(launch::flags::kValidateOnly) ? 1 : 0;
  return 0;
}

std::uint32_t activate_transport(void* handle) {
  if (handle == nullptr) return 1;
  if (!journal.launch || journal.launch->mode == launch::HeadlessLaunchMode::Offline) return 4;
  if (journal.launch->has(launch::flags::kCommunityConfig)) return 0;  // no configuration to bind to
  qorv_host_api::TransportConfiguration configuration;
  // Other modes pass the configuration as constructed, and an empty listen address likewise keeps
  // the default bind address while the port is still taken from the launch.
  if (journal.launch->mode == launch::HeadlessLaunchMode::Listen) {
    if (!journal.launch->listen_address.empty()) configuration.bind_address = journal.launch->listen_address;
    configuration.bind_port = journal.launch->listen_port;
  }
  return host_of(handle).initialize_transport(configuration) ? 0 : 4;
}

// The call is counted before the refusal test, which makes admission_refused_from 1-based: with 2,
// the first switch gets admission_status and the second and later ones get 4. Calls with bad
// arguments are not counted.
std::uint32_t set_fresh_admission_open(void* handle, std::uint32_t open) {
  if (handle == nullptr || open > 1) return 1;
  ++journal.admission_switches;
  if (journal.admission_refused_from != 0 && journal.admission_switches >= journal.admission_refused_from) return 4;
  return journal.admission_status;
}

std::uint32_t set_network_suspended(void* handle, std::uint32_t suspended) {
  if (handle == nullptr || suspended > 1) return 1;
  // Recorded whatever the status will be. Only 0 and 1 get this far, so the journal's initial 2
  // means that no valid call was made.
  journal.last_suspended = suspended;
  return journal.suspend_status;
}

std::uint32_t debug_kill_all(void* handle, std::int32_t* out) {
  if (handle == nullptr || out == nullptr) return 1;
  // `out` is written only on success, so after a refusal the caller's value is unchanged.
  if (journal.kill_all_status == 0) *out = journal.kill_all_count;
  return journal.kill_all_status;
}

std::uint32_t debug_kill_player(void* handle, std::uint32_t player, std::int32_t* out) {
  if (handle == nullptr || out == nullptr) return 1;
  journal.last_killed_player = player;
  if (journal.kill_player_status == 0) *out = journal.kill_player_destroyed;
  return journal.kill_player_status;
}

std::uint32_t debug_request_handshake(void* handle, const char* address, std::uint32_t address_length,
                                      std::uint16_t port, const char* name, std::uint32_t name_length) {
  if (handle == nullptr || address == nullptr || name == nullptr) return 1;
  journal.last_handshake =
      std::string(address, address_length) + " " + std::to_string(port) + " " + std::string(name, name_length);
  return journal.handshake_status;
}

std::uint32_t debug_submit_input(void* handle, const char* address, std::uint32_t address_length, std::uint16_t port,
                                 const char* id, std::uint32_t id_length, const char* controls,
                                 std::uint32_t controls_length) {
  if (handle == nullptr || address == nullptr || id == nullptr || controls == nullptr) return 1;
  journal.last_input = std::string(address, address_length) + " " + std::to_string(port) + " " +
                       std::string(id, id_length) + " " + std::string(controls, controls_length);
  return journal.input_status;
}

std::uint32_t read_population(void* handle, HeadlessPopulationSnapshotV1* record) {
  if (handle == nullptr || record == nullptr) return 1;
  ++journal.population_reads;
  // Takes precedence over population_status: with population_refused_from at 2 and a status of 0,
  // reading 1 fills the record and reading 2 answers 4.
  if (journal.population_refused_from != 0 && journal.population_reads >= journal.population_refused_from) return 4;
  if (journal.population_status != 0) return journal.population_status;
  // An empty local server of six per team.
  constexpr std::string_view kWorker = "local-headless";
  // Just the 14 characters are copied, without a terminator; the length field tells where the id
  // ends.
  record->worker_id_length = static_cast<std::uint32_t>(kWorker.size());
  std::memcpy(record->worker_id, kWorker.data(), kWorker.size());
  record->active_human_sessions = 0;
  record->reconnectable_human_sessions = 0;
  record->bot_slots = 12;
  record->maximum_players = 12;
  return 0;
}

}  // namespace

// An unset variable or a name not listed here leaves the journal as it was. Call it before the
// host starts, since initialize already acts on some of these settings.
void configure_from_environment() {
  const char* behaviour = std::getenv("HEADLESS_STUB_BEHAVIOUR");
  const std::string_view b = behaviour != nullptr ? behaviour : "";
  if (b == "signal-in-initialize") journal.raise_in_initialize = true;
  if (b == "fail-initialize") journal.fail_initialize = true;
  if (b == "fail-update") journal.fail_update_at = 3;
  if (b == "signal-in-update") journal.raise_in_update_at = 1;
  if (b == "largest-log") journal.largest_log = true;
  if (b == "population-then-refuse") {
    // The journal's default status of 4 would refuse the first reading too.
    journal.population_status = 0;
    journal.population_refused_from = 2;
  }
  if (b == "admission-then-refuse") journal.admission_refused_from = 2;
}

// Reserved up front to match the limit in update, so that recording a delta need not reallocate
// during the loop.
StubServerApplication::StubServerApplication() { journal.deltas.reserve(kRecordedDeltas); }

// Content item 2, the launch record, is required: code 11 means it could not be read or found, 12
// that it did not decode. Item 1, the arena, is optional. The scripted signal and failure come
// last, so the journal is already filled when they happen.
std::expected<void, std::uint32_t> StubServerApplication::initialize(qorv_host_api::ProductHost& host) {
  journal.environment.clear();
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "QORV_", 5) == 0) journal.environment.emplace_back(*entry);
  }
  auto record = veva_varu::BoundedVec<std::uint8_t>::with_capacity(launch::kMaxRecordBytes);
  const auto read = host.read_content(2, record);
  if (!read || *read != qorv_host_api::ContentRead::Found) return std::unexpected(11u);
  auto spec = launch::HeadlessLaunchSpec::decode(record.as_slice());
  if (!spec) return std::unexpected(12u);
  journal.launch = std::move(*spec);

  // Room for 32 MiB (32 << 20 = 33,554,432 bytes). A failed read is reported in the same way as an
  // absent arena.
  auto arena = veva_varu::BoundedVec<std::uint8_t>::with_capacity(32u << 20);
  const auto arena_read = host.read_content(1, arena);
  if (arena_read && *arena_read == qorv_host_api::ContentRead::Found) {
    journal.arena_bytes = arena.size();
    std::printf("[stub-application] arena bytes=%zu\n", arena.size());
  } else {
    std::printf("[stub-application] arena none\n");
  }
  // Flushed before the signal below, so a test reading the output through a pipe gets the line
  // even if the process ends there.
  std::fflush(stdout);
  if (journal.raise_in_initialize) std::raise(SIGTERM);
  if (journal.fail_initialize) return std::unexpected(61u);
  return {};
}

std::expected<void, std::uint32_t> StubServerApplication::update(qorv_host_api::ProductHost& host, double,
                                                                 float delta_seconds) {
  // Counted first, so the numbers compared below are 1-based: fail_update_at = 3 fails the third
  // call, and the default 0 matches none.
  ++journal.updates;
  if (journal.largest_log && journal.updates == 1) {
    const std::string text(qorv_host_api::HostLogMessage::kMaxBytes, 'L');
    if (!host.write_log(1, "stub", *qorv_host_api::HostLogMessage::try_new(text))) return std::unexpected(8u);
  }
  // Later deltas are dropped while `updates` goes on counting.
  if (journal.deltas.size() < kRecordedDeltas) journal.deltas.push_back(delta_seconds);
  if (journal.updates == journal.raise_in_update_at) std::raise(SIGTERM);
  if (journal.updates == journal.fail_update_at) return std::unexpected(7u);
  return {};
}

void StubServerApplication::shutdown(qorv_host_api::ProductHost&) {}

qorv_entry_abi::EntryFunctions stub_entry_functions(qorv_entry_abi::EntryConstructor* constructor) {
  return qorv_entry_abi::product_entry_functions<StubServerApplication>(constructor);
}

}  // namespace qorv_headless_testing

const qorv_headless::HeadlessTelemetryExports qorv_headless::kTelemetryExports = {
    &qorv_headless_testing::publish_operational_telemetry,
    &qorv_headless_testing::publish_loop_gap,
};

// The initialisers are positional and must follow the field order of the struct.
// set_fresh_admission_open and set_network_suspended have the same signature, so swapping them
// would still compile.
const qorv_headless::HeadlessControlExports qorv_headless::kControlExports = {
    &qorv_headless_testing::owns_runtime,          &qorv_headless_testing::activate_transport,
    &qorv_headless_testing::set_fresh_admission_open, &qorv_headless_testing::set_network_suspended,
    &qorv_headless_testing::debug_kill_all,        &qorv_headless_testing::debug_kill_player,
    &qorv_headless_testing::debug_request_handshake, &qorv_headless_testing::debug_submit_input,
};

const qorv_headless::HeadlessPopulationExports qorv_headless::kPopulationExports = {
    &qorv_headless_testing::read_population};
