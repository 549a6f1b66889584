// launch-record: writes a server launch record from its fields as hexadecimal
// text with the server's own encoder, and reads one back with the server's
// own decoder.
//
//   launch-record encode --mode M [--flags 0xF] [--client-port N] [--listen-port N] [--<text> T]...
//   launch-record decode HEX
//
// The texts are --client-host, --client-name, --listen-address, --server-name,
// --pilot-seed, --pilot-policy, --pilot-start-id, --lobby-scenario and
// --players-per-team. Decoding prints the fields, or error=malformed /
// error=inconsistent with exit 1.
#include <array>
#include <charconv>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qorv_server/launch.h"
#include "qorv_tool/tool_io.h"

namespace {

using namespace qorv_server::launch;

// Routes a command line down one of two paths. Encoding gathers option pairs into local values,
// lays them out in the struct the server's encoder takes and prints the bytes it returns; decoding
// turns digits into bytes, hands them to the server's decoder and prints the resulting fields.
// Arguments that cannot be parsed end with the usage status, while fields or records turned down
// by the encoder or decoder end with the refused status, so the rules on field combinations stay
// out of this tool.
constexpr std::string_view kTool = "launch-record";
constexpr std::string_view kSynopsis =
    "launch-record encode --mode <listen|client|discover|offline> [--flags 0x<hex>] [--client-port N] "
    "[--listen-port N] [--client-host T] [--client-name T] [--listen-address T] [--server-name T] "
    "[--pilot-seed T] [--pilot-policy T] [--pilot-start-id T] [--lobby-scenario T] [--players-per-team T]\n"
    "       launch-record decode HEX";

// The position here is the slot in the record's texts array, so --client-host fills texts[0] and
// --players-per-team texts[8]. Reordering the names would put values in the wrong fields.
constexpr std::array<std::string_view, 9> kTextOptions = {
    "--client-host", "--client-name",    "--listen-address", "--server-name",     "--pilot-seed",
    "--pilot-policy", "--pilot-start-id", "--lobby-scenario", "--players-per-team"};
template <typename T>
std::optional<T> parse_number(std::string_view text, int base) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // The whole text must be one number that fits T: "12x" stops before the end, and 65536 is out of
  // range for a 16-bit port.
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

int encode(const std::vector<std::string_view>& args) {
  // Optional because 0 is itself a valid mode number and could not mark a missing --mode.
  std::optional<std::uint32_t> mode;
  std::uint32_t flag_bits = 0;
  std::uint16_t client_port = 0, listen_port = 0;
  std::array<std::string, 9> texts{};
  for (std::size_t i = 0; i < args.size(); i += 2) {
    // Options come in pairs, so a trailing option without a value ends here.
    if (i + 1 >= args.size()) return qorv_tool::usage(kSynopsis);
    const std::string_view option = args[i], value = args[i + 1];
    if (option == "--mode") {
      for (std::uint32_t m = 0; m < 4; ++m)
        if (mode_text(static_cast<HeadlessLaunchMode>(m)) == value) mode = m;
      if (!mode) return qorv_tool::fail(kTool, "unknown mode: " + std::string(value), qorv_tool::kExitUsage);
    } else if (option == "--flags") {
      // The prefix is removed first because from_chars does not accept "0x" in base 16; a bare
      // "0x" leaves an empty text, which parse_number rejects.
      const auto parsed = value.starts_with("0x") ? parse_number<std::uint32_t>(value.substr(2), 16) : std::nullopt;
      if (!parsed) return qorv_tool::fail(kTool, "flags must be 0x<hex>", qorv_tool::kExitUsage);
      flag_bits = *parsed;
    } else if (option == "--client-port" || option == "--listen-port") {
      const auto parsed = parse_number<std::uint16_t>(value, 10);
      if (!parsed) return qorv_tool::fail(kTool, "a port must be 0 to 65535", qorv_tool::kExitUsage);
      (option == "--client-port" ? client_port : listen_port) = *parsed;
    } else {
      bool known = false;
      for (std::size_t t = 0; t < kTextOptions.size(); ++t)
        if (kTextOptions[t] == option) {
          // A repeated text option overwrites the earlier value, and one never given stays an
          // empty string.
          texts[t] = std::string(value);
          known = true;
        }
      if (!known) return qorv_tool::usage(kSynopsis);
    }
  }
  if (!mode) return qorv_tool::usage(kSynopsis);
  QorvHeadlessLaunchFieldsV1 fields{*mode, flag_bits, client_port, listen_port, {}};
  // The struct holds only pointers into texts, so texts must stay alive and unchanged until the
  // encoder returns.
  for (std::size_t t = 0; t < texts.size(); ++t) fields.texts[t] = texts[t].c_str();
  std::array<std::uint8_t, kMaxRecordBytes> record{};
  std::size_t size = 0;
  if (qorvHeadlessLaunchEncodeV1(&fields, record.data(), record.size(), &size) != 1)
    return qorv_tool::fail(kTool, "the encoder refused the fields", qorv_tool::kExitRefused);
  std::string hex;
  for (std::size_t i = 0; i < size; ++i) {
    char two[3];
    // Two digits per byte keep the leading zero, so 7 becomes "07" and decode can split the text
    // in pairs.
    std::snprintf(two, sizeof two, "%02x", record[i]);
    hex += two;
  }
  std::cout << hex << '\n';
  return 0;
}

int decode(std::string_view hex) {
  // The limit is one byte above the largest record, so a record that is just too long still
  // reaches the server's decoder and gets its verdict.
  if (hex.size() % 2 != 0 || hex.size() > 2 * (kMaxRecordBytes + 1))
    return qorv_tool::fail(kTool, "HEX must be an even number of hexadecimal digits for at most 513 bytes",
                           qorv_tool::kExitUsage);
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const auto byte = parse_number<std::uint8_t>(hex.substr(i, 2), 16);
    if (!byte) return qorv_tool::fail(kTool, "HEX holds a character that is not hexadecimal", qorv_tool::kExitUsage);
    bytes.push_back(*byte);
  }
  const auto spec = HeadlessLaunchSpec::decode(bytes);
  if (!spec) {
    std::cout << (spec.error() == LaunchDecodeError::Malformed ? "error=malformed" : "error=inconsistent") << '\n';
    return qorv_tool::kExitRefused;
  }
  char flag_text[16];
  std::snprintf(flag_text, sizeof flag_text, "0x%x", spec->flags);
  std::cout << "mode=" << mode_text(spec->mode) << " flags=" << flag_text << " clientPort=" << spec->client_port
            << " listenPort=" << spec->listen_port << " playersPerTeam=" << static_cast<unsigned>(spec->players_per_team)
            << '\n';
  // A record without a pilot prints empty values, which keeps a missing pilot distinct from one
  // whose seed is 0.
  const auto& pilot = spec->scripted_pilot;
  std::cout << "clientHost=" << spec->client_host << '\n'
            << "clientName=" << spec->client_name << '\n'
            << "listenAddress=" << spec->listen_address << '\n'
            << "serverName=" << spec->server_name << '\n'
            << "pilotSeed=" << (pilot ? std::to_string(pilot->seed) : "") << '\n'
            << "pilotPolicy=" << (pilot ? weapon_policy_text(pilot->weapon_policy) : "") << '\n'
            << "pilotStartId=" << (pilot && pilot->start_id ? *pilot->start_id : "") << '\n'
            << "lobbyScenario=" << (spec->lobby_scenario ? lobby_scenario_text(*spec->lobby_scenario) : "") << '\n';
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return qorv_tool::run_guarded(kTool, [&] {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "decode") return decode(args[1]);
    // A bare "encode" passes an empty list and ends in the usage text, because no mode was set.
    if (!args.empty() && args[0] == "encode") return encode({args.begin() + 1, args.end()});
    return qorv_tool::usage(kSynopsis);
  });
}
