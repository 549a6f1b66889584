/*
 * Answers each request in two stages: the bearer token is looked up among the sessions and the
 * request routed to one endpoint, then the configured faults are worked into the finished answer.
 * A device code is exchanged for a session, which holds an index into the device links, and the
 * party endpoints find the caller's party through that index. Joining and leaving raise the
 * party's revision and drop its placement, so the leader has to place the changed party again. A
 * placement is stored as an id alone; the ticket that goes with it is minted for the caller at
 * each answer. Sessions, parties and the two fault counters are plain members without locks, so
 * calls must not overlap.
 */
#include "community_service.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <initializer_list>

#include "qorv_host_api/product_host.h"
#include "qorv_json/json.h"
#include "qorv_server/admission/ticket_wire.h"
#include "ticket_minting.h"
#include "veva_varu/base64url.h"

namespace community_stand_in {
namespace {

namespace wire = qorv_server::admission::ticket_wire;
namespace minting = qorv_tool::ticket_minting;

// 34 letters, without 0 and 1. The limit of 238 in new_invite_code is worked out from this length
// and has to change with it.
constexpr std::string_view kInviteAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ23456789";
constexpr std::int64_t kSessionSeconds = 24 * 60 * 60;
constexpr std::int64_t kPartySeconds = 6 * 60 * 60;
constexpr std::size_t kAccessTokenBytes = 32;  // 43 base64url characters

// The slash in the prefix keeps out paths that merely begin alike: "/api/v1/party/join" counts,
// "/api/v1/partyline" does not.
bool starts_with_party(std::string_view path) { return path == "/api/v1/party" || path.starts_with("/api/v1/party/"); }

// A typed code as the game normalises it: ASCII white space around it
// removed, letters upper-cased.
std::string normalized_code(std::string_view text) {
  // The characters are spelled out, so the result does not hang on the locale. Only the ends are
  // trimmed: " ab2c\n" becomes "AB2C", while "ab 2c" keeps its inner space and becomes "AB 2C".
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  std::string code(text);
  for (char& c : code) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return code;
}

// The members of a JSON object body holding exactly `keys`, each once, in
// the order of `keys`; none for anything else.
std::optional<std::vector<qorv_json::Value>> body_members(const qorv_json::Document& document,
                                                          std::initializer_list<std::string_view> keys) {
  const qorv_json::Value root = document.root();
  // With repeats ruled out and the counts equal, finding every wanted key below also proves that
  // there is no extra one.
  if (!root.is_object() || root.repeated_key() || root.members().size() != keys.size()) return std::nullopt;
  std::vector<qorv_json::Value> values;
  for (const std::string_view key : keys) {
    const auto value = root.find(key);
    if (!value) return std::nullopt;
    // Callers read the values by position, so the order of `keys` at the call is part of the
    // contract, whatever order the body used.
    values.push_back(*value);
  }
  return values;
}

// A JSON number of decimal digits only that fits 64 bits.
std::optional<std::uint64_t> unsigned_number(const qorv_json::Value& value) {
  const std::string_view text = value.text();
  // The digit test turns away numbers JSON allows but a count does not need: -1, 1.0 and 1e3 all
  // give none.
  if (!value.is_number() || text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // Digits alone can still be too large: 18446744073709551616, one above the 64-bit maximum, is
  // reported as out of range and gives none.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

}  // namespace

bool add_fault(Faults& faults, std::string_view text) {
  // Matches `prefix` and reads the rest as the count: "delay-ms:250" stores 250. The number must
  // reach the end of the text, so "delay-ms:" and "delay-ms:5s" are refused, and so is a count too
  // large for 32 bits.
  const auto count = [&](std::string_view prefix, std::uint32_t& into) {
    if (!text.starts_with(prefix)) return false;
    const std::string_view digits = text.substr(prefix.size());
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), into);
    return !digits.empty() && error == std::errc() && end == digits.data() + digits.size();
  };
  // The single = is meant: it sets the flag, and the assignment's value, true, reports the name as
  // known.
  if (text == "extra-key") return faults.extra_key = true;
  if (text == "duplicate-key") return faults.duplicate_key = true;
  if (text == "api-v2") return faults.api_v2 = true;
  if (text == "malformed") return faults.malformed = true;
  if (text == "oversize") return faults.oversize = true;
  if (text == "problem-upper") return faults.problem_upper = true;
  if (text == "two-tickets") return faults.two_tickets = true;
  if (text == "party-401") return faults.party_401 = true;
  return count("placement-pending:", faults.placement_pending) || count("delay-ms:", faults.delay_ms);
}

// The host is kept by reference and must outlive the service; the setup, key included, is moved
// in.
CommunityService::CommunityService(qorv_host_api::ProductHost& host, ServiceSetup setup)
    : host_(host), setup_(std::move(setup)) {}

// The bytes are wiped before the containers are cleared, because clearing alone gives up the
// memory without overwriting it. Afterwards no token matches a session and no ticket key is left,
// so this belongs after the last request.
void CommunityService::retire() {
  host_.cleanse_secret(setup_.ticket_key);
  setup_.ticket_key.clear();
  for (Session& session : sessions_) {
    host_.cleanse_secret({reinterpret_cast<std::uint8_t*>(session.token.data()), session.token.size()});
  }
  sessions_.clear();
}

Handled CommunityService::handle(const HttpRequest& request, std::int64_t now) {
  std::string_view auth = "none";
  const Session* session = nullptr;
  if (request.authorization) {
    auth = "bad";
    const std::string_view value = *request.authorization;
    constexpr std::string_view kScheme = "bearer ";
    // The length test comes first because the comparison reads as many bytes of `value` as the
    // scheme has. The scheme matches in either letter case, and a header of "Bearer " with nothing
    // after it stays "bad".
    if (value.size() > kScheme.size() && std::equal(kScheme.begin(), kScheme.end(), value.begin(), [](char a, char b) {
          return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
        })) {
      // The rest must equal a held token byte for byte, so a second space after the scheme already
      // makes the credential "bad".
      const std::string_view token = value.substr(kScheme.size());
      for (const Session& held : sessions_) {
        if (held.token == token) {
          session = &held;
          auth = "ok";
          break;
        }
      }
    }
  }
  // Without a '?' the search gives npos and the whole target is the path. The view points into
  // `request`, which outlives the call to route.
  const std::string_view path = std::string_view(request.target).substr(0, request.target.find('?'));
  Handled handled{route(request, path, session, now), auth};
  apply_faults(handled.response);
  return handled;
}

// The checks run from the general to the particular: endpoint, method, headers, then the session.
// A call with a wrong method is therefore told 405 even when it carries no token. `session` is
// null when no held token matched.
HttpResponse CommunityService::route(const HttpRequest& request, std::string_view path, const Session* session,
                                     std::int64_t now) {
  const std::string_view method = request.method;
  struct Endpoint {
    std::string_view path;
    std::array<std::string_view, 3> methods;  // unused places empty
  };
  static const std::array<Endpoint, 5> kEndpoints{{
      {"/api/v1/device-sessions", {"POST"}},
      {"/api/v1/servers", {"GET"}},
      {"/api/v1/party", {"GET", "POST", "DELETE"}},
      {"/api/v1/party/join", {"POST"}},
      {"/api/v1/party/placement", {"GET", "POST"}},
  }};
  const auto endpoint =
      std::find_if(kEndpoints.begin(), kEndpoints.end(), [&](const Endpoint& e) { return e.path == path; });
  if (endpoint == kEndpoints.end()) return refusal(404, "not-found", "NO SUCH ENDPOINT");
  // Unused places would match an empty method, which read_request does not let through.
  if (std::find(endpoint->methods.begin(), endpoint->methods.end(), method) == endpoint->methods.end()) {
    return refusal(405, "method-not-allowed", "THIS ENDPOINT DOES NOT TAKE THIS METHOD");
  }
  // What the game's HTTP client must send: JSON accepted, and a JSON
  // content type exactly when a body travels.
  if (!request.accept || request.accept->find("application/json") == std::string::npos) {
    return refusal(406, "not-acceptable", "THE CLIENT MUST ACCEPT APPLICATION/JSON");
  }
  // The comparison is exact. A missing content type is refused here as well, and so is
  // "application/json; charset=utf-8".
  if (!request.body.empty() && request.content_type != "application/json") {
    return refusal(415, "unsupported-media-type", "A REQUEST BODY MUST BE APPLICATION/JSON");
  }
  if (request.body.empty() && request.content_type) {
    return refusal(400, "content-type-without-body", "A CONTENT TYPE WAS SENT WITHOUT A BODY");
  }

  // Linking a device and listing servers come before the session test because they need no token.
  // Linking also adds to sessions_, which may move its elements, so `session` must not be used
  // after it.
  if (path == "/api/v1/device-sessions") return device_session(request, now);
  if (path == "/api/v1/servers") return {200, directory_document(setup_.server, now)};
  // Tested ahead of the session so that even a caller with a valid token gets this 401, under a
  // different code from the one for a missing or unknown token.
  if (setup_.faults.party_401 && starts_with_party(path)) {
    return refusal(401, "device-link-expired", "THE DEVICE LINK HAS EXPIRED");
  }
  if (session == nullptr) return refusal(401, "device-link-required", "A LINKED DEVICE TOKEN IS REQUIRED");
  const Session& caller = *session;
  if (path == "/api/v1/party") {
    // Being in no party is no error here: the answer is 200 with a null party, whereas leaving or
    // placing without one is a 404.
    if (method == "GET") return {200, party_answer(party_of(caller.link))};
    if (method == "POST") return create_party(caller, now);
    return leave_party(caller);
  }
  if (path == "/api/v1/party/join") return join_party(request, caller, now);
  // Only the placement path is left at this point, and its methods are POST and GET.
  if (method == "POST") return place_party(request, caller, now);
  return placement(caller, now);
}

// Builds every error answer. The problem-upper fault is applied here because apply_faults leaves
// anything but a 2xx answer alone; with it "party-full" goes out as "Party-full".
HttpResponse CommunityService::refusal(int status, std::string_view code, std::string_view detail) const {
  std::string shown(code);
  if (setup_.faults.problem_upper && !shown.empty() && shown.front() >= 'a' && shown.front() <= 'z') {
    shown.front() = static_cast<char>(shown.front() - 'a' + 'A');
  }
  return {status, problem_document(status, shown, detail)};
}

// A status without a case of its own, 0 included, is answered as a plain 400.
HttpResponse CommunityService::unreadable(int status) const {
  switch (status) {
    case 408: return refusal(status, "request-timeout", "THE REQUEST DID NOT ARRIVE IN TIME");
    case 413: return refusal(status, "request-too-large", "THE REQUEST IS LARGER THAN THIS SERVICE READS");
    case 501: return refusal(status, "transfer-coding-unsupported", "ONLY CONTENT-LENGTH BODIES ARE READ");
    default: return refusal(400, "bad-request", "THE REQUEST IS NOT HTTP/1.1 THIS SERVICE READS");
  }
}

HttpResponse CommunityService::device_session(const HttpRequest& request, std::int64_t now) {
  const auto document = qorv_json::parse(request.body);
  const auto members = document ? body_members(*document, {"code", "deviceName"}) : std::nullopt;
  // `members` is tested first, since the indexing after it needs a value. The device name has to
  // be a string but is not used further.
  if (!members || !(*members)[0].is_string() || !(*members)[1].is_string()) {
    return refusal(400, "bad-request", "THE BODY MUST HOLD EXACTLY CODE AND DEVICENAME");
  }
  // Only the typed code is normalised; the codes of the links are compared as they stand and so
  // must already be upper-case.
  const std::string code = normalized_code((*members)[0].text());
  const auto link =
      std::find_if(setup_.links.begin(), setup_.links.end(), [&](const DeviceLink& held) { return held.code == code; });
  if (link == setup_.links.end()) return refusal(404, "device-code-unknown", "THE ONE-TIME DEVICE CODE IS NOT KNOWN");

  std::array<std::uint8_t, kAccessTokenBytes> drawn{};
  if (!host_.secure_random(drawn)) return refusal(500, "random-failed", "THE SERVICE COULD NOT DRAW A TOKEN");
  // The session keeps the link's index, not its address. The raw bytes are wiped next because the
  // token can be rebuilt from them.
  Session session{veva_varu::base64url::encode(drawn), static_cast<std::size_t>(link - setup_.links.begin())};
  host_.cleanse_secret(drawn);
  // The body has to be written before the session is moved into the list, as the move may leave
  // `session.token` empty.
  std::string body =
      device_session_document(link->operator_id, link->handle, now, session.token, now + kSessionSeconds);
  sessions_.push_back(std::move(session));
  return {200, std::move(body)};
}

// Compares operator ids, not link indexes, so two devices linked to one player share one party.
// The pointer leads into parties_ and is good only until a party is added or erased.
CommunityService::Party* CommunityService::party_of(std::size_t link) {
  const std::string_view operator_id = setup_.links[link].operator_id;
  for (Party& party : parties_) {
    for (const Member& member : party.members) {
      if (setup_.links[member.link].operator_id == operator_id) return &party;
    }
  }
  return nullptr;
}

// The view borrows its strings from the party and the links, so it is turned into the document
// before either can change.
std::string CommunityService::party_answer(const Party* party) const {
  if (party == nullptr) return party_document(nullptr);
  PartyView view{party->id, party->invite_code, party->revision, {}, party->created_at, party->expires_at};
  for (const Member& member : party->members) {
    const DeviceLink& link = setup_.links[member.link];
    view.members.push_back({link.operator_id, link.handle, member.leader, member.joined_at});
  }
  return party_document(&view);
}

std::optional<std::string> CommunityService::new_invite_code() {
  for (;;) {
    std::string code;
    while (code.size() < 8) {
      std::array<std::uint8_t, 16> drawn{};
      if (!host_.secure_random(drawn)) return std::nullopt;
      // 238 is the largest multiple of 34 below 256: no letter is likelier.
      for (const std::uint8_t byte : drawn) {
        // A byte of 238 or more is skipped, the others are reduced: 34 gives 'A' again and 237
        // gives 33, the last letter, '9'. Taking 238 to 255 as well would favour the first 18
        // letters. If too few of the 16 bytes qualify, the loop draws more.
        if (byte < 238 && code.size() < 8) code += kInviteAlphabet[byte % kInviteAlphabet.size()];
      }
    }
    // A code already held by a party is thrown away and drawn afresh, so join_party can stop at
    // the first match.
    if (std::none_of(parties_.begin(), parties_.end(), [&](const Party& p) { return p.invite_code == code; })) {
      return code;
    }
  }
}

HttpResponse CommunityService::create_party(const Session& session, std::int64_t now) {
  if (party_of(session.link) != nullptr) {
    return refusal(409, "party-already-joined", "LEAVE THE CURRENT PARTY FIRST");
  }
  const auto id = minting::random_hex(host_, 8);
  const auto code = new_invite_code();
  // Both draws are checked before a party exists, so a failure leaves the list as it was.
  if (!id || !code) return refusal(500, "random-failed", "THE SERVICE COULD NOT DRAW A PARTY CODE");
  Party party;
  party.id = "party-" + *id;
  party.invite_code = *code;
  party.members.push_back({session.link, true, now});
  party.created_at = now;
  party.expires_at = now + kPartySeconds;
  parties_.push_back(std::move(party));
  // The address is taken from the list after the insertion, which may have moved every party.
  return {200, party_answer(&parties_.back())};
}

HttpResponse CommunityService::join_party(const HttpRequest& request, const Session& session, std::int64_t now) {
  const auto document = qorv_json::parse(request.body);
  const auto members = document ? body_members(*document, {"inviteCode"}) : std::nullopt;
  if (!members || !(*members)[0].is_string()) {
    return refusal(400, "bad-request", "THE BODY MUST HOLD EXACTLY INVITECODE");
  }
  const std::string code = normalized_code((*members)[0].text());
  const auto found =
      std::find_if(parties_.begin(), parties_.end(), [&](const Party& p) { return p.invite_code == code; });
  if (found == parties_.end()) return refusal(404, "party-not-found", "NO PARTY HAS THIS INVITE CODE");
  Party* current = party_of(session.link);
  // Entering the code of one's own party repeats the present state without a new revision, so a
  // retried join does no harm. It precedes the size test, so a member of a full party still gets
  // 200.
  if (current == &*found) return {200, party_answer(current)};
  if (current != nullptr) return refusal(409, "party-already-joined", "LEAVE THE CURRENT PARTY FIRST");
  if (found->members.size() >= kMaxPartyMembers) return refusal(409, "party-full", "THE PARTY ALREADY HAS 6 MEMBERS");
  found->members.push_back({session.link, false, now});
  // The new revision makes a placement request based on the old member list stale, and the
  // placement made for that list is dropped.
  ++found->revision;
  found->placement_id.reset();
  return {200, party_answer(&*found)};
}

HttpResponse CommunityService::leave_party(const Session& session) {
  Party* party = party_of(session.link);
  if (party == nullptr) return refusal(404, "party-required", "THE PLAYER IS IN NO PARTY");
  const std::string_view operator_id = setup_.links[session.link].operator_id;
  const auto leaving = std::find_if(party->members.begin(), party->members.end(),
                                    [&](const Member& m) { return setup_.links[m.link].operator_id == operator_id; });
  // Read before the erase, which ends the iterator's validity.
  const bool was_leader = leaving->leader;
  party->members.erase(leaving);
  if (party->members.empty()) {
    // The last member takes the party along, so a listed party has at least one member. The
    // pointer difference gives the index to erase, and `party` must not be used after it.
    parties_.erase(parties_.begin() + (party - parties_.data()));
  } else {
    // The longest-standing member leads on.
    if (was_leader) party->members.front().leader = true;
    ++party->revision;
    party->placement_id.reset();
  }
  return {204, {}};
}

// Only the leader may place the party, for the revision it last saw and for the build the server
// runs. The answer holds the leader's own ticket; the other members fetch theirs with GET.
HttpResponse CommunityService::place_party(const HttpRequest& request, const Session& session, std::int64_t now) {
  Party* party = party_of(session.link);
  if (party == nullptr) return refusal(404, "party-required", "THE PLAYER IS IN NO PARTY");
  const auto document = qorv_json::parse(request.body);
  const auto members =
      document ? body_members(*document, {"partyRevision", "protocolVersion", "buildId", "rulesetId"}) : std::nullopt;
  const auto revision = members ? unsigned_number((*members)[0]) : std::nullopt;
  const auto protocol = members ? unsigned_number((*members)[1]) : std::nullopt;
  // `revision` has a value only when `members` has one, so the indexing behind the first test is
  // reached only with all four values present.
  if (!revision || !protocol || !(*members)[2].is_string() || !(*members)[3].is_string()) {
    return refusal(400, "bad-request", "THE BODY MUST HOLD PARTYREVISION, PROTOCOLVERSION, BUILDID AND RULESETID");
  }
  const std::string_view operator_id = setup_.links[session.link].operator_id;
  const bool leads = std::any_of(party->members.begin(), party->members.end(), [&](const Member& m) {
    return m.leader && setup_.links[m.link].operator_id == operator_id;
  });
  if (!leads) return refusal(403, "party-leader-required", "ONLY THE PARTY LEADER CAN REQUEST A SERVER");
  // Example: the leader read revision 1, then a friend joined and made it 2. A request still
  // naming 1 is refused, so a party the leader has not seen is not placed.
  if (*revision != party->revision) {
    return refusal(409, "party-revision-stale", "THE PARTY CHANGED; REFRESH IT AND TRY AGAIN");
  }
  if (*protocol != wire::kTicketProtocolVersion || (*members)[2].text() != wire::kTicketBuildId ||
      (*members)[3].text() != wire::kTicketRulesetId) {
    return refusal(409, "build-mismatch", "NO SERVER RUNS THIS PROTOCOL, BUILD AND RULESET");
  }
  if (party->members.size() > setup_.server.available_slots) {
    return refusal(409, "no-capacity", "NO SERVER HAS ROOM FOR THE WHOLE PARTY");
  }
  const auto id = minting::random_hex(host_, 8);
  if (!id) return refusal(500, "random-failed", "THE SERVICE COULD NOT DRAW A PLACEMENT");
  // Placing again at the same revision replaces the id, so later answers name the newer placement.
  party->placement_id = "placement-" + *id;
  return placement_answer(*party, session.link, now);
}

HttpResponse CommunityService::placement(const Session& session, std::int64_t now) {
  const Party* party = party_of(session.link);
  if (party == nullptr) return refusal(404, "party-required", "THE PLAYER IS IN NO PARTY");
  return placement_answer(*party, session.link, now);
}

// Shared by POST and GET. Each answer that gets as far as minting draws a new ticket id, so asking
// twice yields two tickets for the same placement.
HttpResponse CommunityService::placement_answer(const Party& party, std::size_t link, std::int64_t now) {
  if (!party.placement_id) return {200, placement_document(nullptr, now)};
  // The count runs over all parties and both methods, for placed parties only. With
  // placement_pending at 2, the first two such answers carry a null placement and the third a
  // ticket.
  if (placements_held_back_ < setup_.faults.placement_pending) {
    ++placements_held_back_;
    return {200, placement_document(nullptr, now)};
  }
  const DeviceLink& caller = setup_.links[link];
  const auto ticket_id = minting::random_hex(host_, 8);
  if (!ticket_id) return refusal(500, "random-failed", "THE SERVICE COULD NOT DRAW A TICKET");
  minting::TicketClaims claims;
  claims.ticket_id = *ticket_id;
  claims.placement_id = *party.placement_id;
  claims.party_id = party.id;
  // The claims record the party as it is now; its placement is dropped at a change of members, so
  // revision and size belong to the placement named above.
  claims.party_revision = static_cast<std::int64_t>(party.revision);
  claims.party_size = static_cast<std::int64_t>(party.members.size());
  claims.worker_id = setup_.server.worker_id;
  claims.operator_id = caller.operator_id;
  claims.handle = caller.handle;
  claims.fingerprint = setup_.server.config_fingerprint;
  claims.issued_at = now;
  claims.lifetime = kTicketLifetimeSeconds;
  auto minted = minting::mint(host_, setup_.ticket_key, claims);
  if (!minted) return refusal(500, "ticket-refused", "THE JOIN TICKET COULD NOT BE MINTED");
  // The expiry is an absolute time while the claims carry a duration; at now = 1000 both the
  // placement and the ticket end at 1120.
  PlacementView view{*party.placement_id, party.id, &setup_.server, {}, now + kTicketLifetimeSeconds};
  const MemberTicketView ticket{caller.operator_id, minted->ticket, minted->packet_key_hex,
                                now + kTicketLifetimeSeconds};
  view.tickets.push_back(ticket);
  if (setup_.faults.two_tickets) view.tickets.push_back(ticket);
  // The views point into `minted`, so the document must be complete before minted->retire.
  HttpResponse response{200, placement_document(&view, now)};
  minted->retire(host_);
  return response;
}

void CommunityService::apply_faults(HttpResponse& response) {
  // Refusals and the empty 204 pass unchanged, and they do not use up the single oversized answer
  // either.
  if (response.status < 200 || response.status > 299 || response.body.empty()) return;
  const Faults& faults = setup_.faults;
  std::string& body = response.body;
  // Every success document begins with {"apiVersion":"v1",.
  constexpr std::size_t kVersionAt = 16;           // the "1" of "v1"
  constexpr std::size_t kVersionMemberBytes = 18;  // "apiVersion":"v1",
  // The order of these steps matters. The version is changed first so that a duplicated member
  // repeats the changed one, and the extra key goes in while the closing brace is still the last
  // byte.
  if (faults.api_v2) body[kVersionAt] = '2';
  if (faults.duplicate_key) body.insert(1, body.substr(1, kVersionMemberBytes));
  if (faults.extra_key) body.insert(body.size() - 1, ",\"standIn\":true");
  // Drops the closing brace, so it has to come before the padding; afterwards it would take away a
  // mere space.
  if (faults.malformed) body.pop_back();
  if (faults.oversize && !oversize_sent_) {
    oversize_sent_ = true;
    // Spaces after a JSON document are still valid JSON, so the padding by itself makes the answer
    // wrong in size only.
    if (body.size() < kOversizeBytes) body.append(kOversizeBytes - body.size(), ' ');
  }
}

}  // namespace community_stand_in
