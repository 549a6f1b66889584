#pragma once
// The community service the stand-in plays: device links, friend parties,
// the directory of its one server and placements with join tickets minted
// under the server's key. All state is in memory and lives as long as the
// process; one request is handled at a time.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "community_documents.h"
#include "loopback_http.h"

namespace qorv_host_api {
class ProductHost;
}

namespace community_stand_in {

// The most members a party holds.
inline constexpr std::size_t kMaxPartyMembers = 6;
// The lifetime of a minted ticket and of its placement, in seconds.
inline constexpr std::int64_t kTicketLifetimeSeconds = 120;

// A one-time device code and the player it links.
struct DeviceLink {
  std::string code;  // 8 bytes of A-Z and 2-9
  std::string operator_id;
  std::string handle;
};

// Deliberate misbehaviour, each a `--fault` of the command line.
struct Faults {
  bool extra_key = false;               // success documents carry one more key, "standIn"
  bool duplicate_key = false;           // success documents give "apiVersion" twice
  bool api_v2 = false;                  // success documents say "apiVersion":"v2"
  bool malformed = false;               // success documents lose their last byte
  bool oversize = false;                // the first success document is padded to 600 KiB
  bool problem_upper = false;           // refusals' codes begin with an upper-case letter
  bool two_tickets = false;             // placements carry the caller's ticket twice
  bool party_401 = false;               // every request under /api/v1/party answers 401
  std::uint32_t placement_pending = 0;  // the first N placements are answered as none yet
  std::uint32_t delay_ms = 0;           // every answer waits this long
};

// Reads one `--fault` value into `faults`; false for an unknown name or a
// count that is not a decimal number.
bool add_fault(Faults& faults, std::string_view text);

// The size of an oversized document: 600 KiB.
inline constexpr std::size_t kOversizeBytes = 600 * 1024;

// What the service needs to start.
struct ServiceSetup {
  std::vector<DeviceLink> links;
  ServerLease server;
  std::vector<std::uint8_t> ticket_key;  // the join-ticket key; wiped by retire
  Faults faults;
};

// One handled request: the answer and what the bearer credential was.
struct Handled {
  HttpResponse response;
  std::string_view auth;  // "none", "ok" or "bad"
};

class CommunityService {
 public:
  CommunityService(qorv_host_api::ProductHost& host, ServiceSetup setup);
  CommunityService(const CommunityService&) = delete;
  CommunityService& operator=(const CommunityService&) = delete;

  // Answers `request` at `now` (Unix seconds), faults applied.
  Handled handle(const HttpRequest& request, std::int64_t now);
  // The answer to a request that could not be read (its status: 400, 408,
  // 413 or 501).
  HttpResponse unreadable(int status) const;
  // Wipes the key and every access token.
  void retire();

 private:
  struct Member {
    std::size_t link = 0;  // index into the links
    bool leader = false;
    std::int64_t joined_at = 0;
  };
  struct Party {
    std::string id;
    std::string invite_code;
    std::uint64_t revision = 1;
    std::vector<Member> members;
    std::int64_t created_at = 0;
    std::int64_t expires_at = 0;
    std::optional<std::string> placement_id;  // placed at the current revision
  };
  struct Session {
    std::string token;
    std::size_t link = 0;
  };

  HttpResponse route(const HttpRequest& request, std::string_view path, const Session* session, std::int64_t now);
  HttpResponse device_session(const HttpRequest& request, std::int64_t now);
  HttpResponse create_party(const Session& session, std::int64_t now);
  HttpResponse join_party(const HttpRequest& request, const Session& session, std::int64_t now);
  HttpResponse leave_party(const Session& session);
  HttpResponse place_party(const HttpRequest& request, const Session& session, std::int64_t now);
  HttpResponse placement(const Session& session, std::int64_t now);

  // The caller's party, or none.
  Party* party_of(std::size_t link);
  std::string party_answer(const Party* party) const;
  // The placement document of `party` for `link` with a freshly minted
  // ticket (500 when the minting fails); none when it is not placed.
  HttpResponse placement_answer(const Party& party, std::size_t link, std::int64_t now);
  HttpResponse refusal(int status, std::string_view code, std::string_view detail) const;
  std::optional<std::string> new_invite_code();
  void apply_faults(HttpResponse& response);

  qorv_host_api::ProductHost& host_;
  ServiceSetup setup_;
  std::vector<Session> sessions_;
  std::vector<Party> parties_;
  std::uint32_t placements_held_back_ = 0;
  bool oversize_sent_ = false;
};

}  // namespace community_stand_in
