#pragma once
// The real Skelvarn as an official headless client of a lane on loopback:
// `--client 127.0.0.1 <port> bot-a --client-admission <ticket-file>
// <key-file>` with a ticket-mint ticket, its two secrets in owner-only files
// of the scratch home, readied by the ready-stay lobby scenario.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "official_probe_support.h"

namespace official_probe_testing {

class OfficialClientProbe : public OfficialProbe {
 protected:
  // The official client of `port` holding `ticket`; each client started
  // gets its own directory for the two files.
  std::unique_ptr<ChildProcess> official_client(const Ticket& ticket, std::uint16_t port) {
    const std::filesystem::path directory = home_.path() / ("client-" + std::to_string(++clients_));
    std::filesystem::create_directories(directory);
    const std::filesystem::path ticket_file = directory / "ticket.txt";
    const std::filesystem::path key_file = directory / "key.hex";
    for (const auto& [path, text] : {std::pair{ticket_file, ticket.text}, std::pair{key_file, ticket.packet_key}}) {
      qorv_testing::write_text(path, text + "\n");
      std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    return start({"--client", "127.0.0.1", std::to_string(port), "bot-a", "--client-admission", ticket_file.string(),
                  key_file.string()},
                 {{"QORV_LOBBY_SCENARIO", "ready-stay-v1"}});
  }

 private:
  int clients_ = 0;
};

}  // namespace official_probe_testing
