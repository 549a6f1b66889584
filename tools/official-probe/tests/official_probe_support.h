#pragma once
// official-probe on loopback for the process tests: `serve` on a copy of the
// shipped invited-alpha configuration (this test's port, its join-ticket key
// in VORTANIS_JOIN_TICKET_KEY) and `join` clients with tickets from
// ticket-mint. The lane's lines are read from serve's stdout, its counters
// from the lines it ends with.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "community_server_process.h"
#include "qorv_testing/process.h"
#include "server_process.h"
#include "veva_varu/hex.h"

namespace official_probe_testing {

using qorv_community_testing::kInvitedConfiguration;
using qorv_community_testing::kRiftMap;
using qorv_testing::ChildProcess;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

inline const std::string kProbe = OFFICIAL_PROBE_PATH;
inline const std::string kBin = QORV_BIN_DIR;
constexpr std::string_view kKeyVariable = "VORTANIS_JOIN_TICKET_KEY";
// The lane's join-ticket key as the host reads it (the variable's text), and
// the same bytes in hexadecimal for ticket-mint; another key for tickets the
// lane must refuse.
inline const std::string kKeyText(40, 'k');
inline const std::string kOtherKeyText(40, 'q');

inline std::string hex_of(const std::string& text) {
  return veva_varu::hex::encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

inline std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++count;
  return count;
}

// Every value after `prefix` up to the next space or line feed, in order.
inline std::vector<std::uint64_t> numbers_after(const std::string& text, const std::string& prefix) {
  std::vector<std::uint64_t> values;
  for (std::size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
    values.push_back(std::stoull(text.substr(at + prefix.size())));
  }
  return values;
}

struct Ticket {
  std::string text;
  std::string packet_key;
};

class OfficialProbe : public qorv_community_testing::CommunityServer {
 protected:
  // serve on this test's port; waits for its serving line and keeps the
  // fingerprint tickets must carry.
  void serve(std::vector<std::string> extra = {}) {
    const std::string config = shipped_copy({}, "invited-alpha.json", kInvitedConfiguration);
    std::vector<std::string> arguments = {"serve", config};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    server_ = qorv_headless_testing::start_server(
        qorv_headless_testing::ServerOptions{.program = kProbe,
                                             .arguments = arguments,
                                             .environment = {{std::string(kKeyVariable), kKeyText},
                                                             {std::string(kKeyVariable) + "_FILE", std::nullopt}}},
        home_);
    ASSERT_TRUE(server_->wait_for_output("serving port=", 40s)) << server_->output() << server_->error();
    ASSERT_TRUE(server_->wait_for_output("\n"));
    std::smatch serving;
    const std::string out = server_->output();
    ASSERT_TRUE(std::regex_search(out, serving,
                                  std::regex("serving port=(\\d+) worker=private-lan-1 fingerprint=([0-9a-f]{64})\n")))
        << out;
    EXPECT_EQ(serving[1].str(), std::to_string(port_));
    fingerprint_ = serving[2];
  }

  // Waits for Skelvarn's official lane to be ready and keeps the admission
  // fingerprint its start-up line names.
  void await_lane() {
    ASSERT_TRUE(server_->wait_for_output(qorv_community_testing::kReady, 60s))
        << server_->output() << server_->error();
    std::smatch resolved;
    const std::string out = server_->output();
    ASSERT_TRUE(std::regex_search(out, resolved, std::regex("\\{\"admissionFingerprint\":\"([0-9a-f]{64})\"")))
        << out;
    fingerprint_ = resolved[1];
  }

  // A ticket for `operator_id` signed with `key_text`, with ticket-mint's
  // `more` options (a party, say) after the rest.
  Ticket mint(const std::string& operator_id, const std::string& key_text = kKeyText, const std::string& more = "") {
    const auto minted = qorv_testing::run_captured(kBin + "/ticket-mint mint --key-hex " + hex_of(key_text) +
                                                   " --worker private-lan-1 --fingerprint " + fingerprint_ +
                                                   " --operator " + operator_id + " --handle Pilot-" + operator_id +
                                                   (more.empty() ? "" : " " + more));
    std::smatch ticket, key;
    EXPECT_EQ(minted.status, 0) << minted.err;
    EXPECT_TRUE(std::regex_search(minted.out, ticket, std::regex("ticket=(\\S+)\n"))) << minted.out;
    EXPECT_TRUE(std::regex_search(minted.out, key, std::regex("packet-key=([0-9a-f]{64})\n"))) << minted.out;
    return {ticket[1], key[1]};
  }

  // A join client of the lane (or of `port`) holding the shipped map and
  // ship.
  std::unique_ptr<ChildProcess> join(const Ticket& ticket, std::vector<std::string> extra = {},
                                     std::uint16_t port = 0) {
    qorv_testing::ProcessOptions options;
    options.arguments = {kProbe,   "join", "127.0.0.1", std::to_string(port != 0 ? port : port_),
                         "--ticket", ticket.text, "--packet-key", ticket.packet_key, "--map", kRiftMap, "--sc", key_};
    options.arguments.insert(options.arguments.end(), extra.begin(), extra.end());
    return std::make_unique<ChildProcess>(options);
  }

  // Ends serve with `signal` (SIGINT or SIGTERM); its counters by number.
  std::map<int, std::uint64_t> stop(int signal = SIGINT) {
    server_->signal(signal);
    const auto ended = server_->wait(40s);
    EXPECT_EQ(ended.status, 0) << server_->error();
    std::map<int, std::uint64_t> counters;
    const std::regex line("counter (\\d+) [a-z-]+=(\\d+)\n");
    const std::string out = server_->output();
    for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) {
      counters[std::stoi((*it)[1])] = std::stoull((*it)[2]);
    }
    EXPECT_EQ(counters.size(), 47u) << out;
    return counters;
  }

  // Reads every child's output for `duration`, so that no pipe fills up.
  void keep_reading(std::chrono::milliseconds duration, std::vector<ChildProcess*> children) {
    const auto end = Clock::now() + duration;
    while (Clock::now() < end) {
      server_->collect(50ms);
      for (auto* child : children) child->collect(10ms);
    }
  }

  std::unique_ptr<ChildProcess> server_;
  std::string fingerprint_;
};

}  // namespace official_probe_testing
