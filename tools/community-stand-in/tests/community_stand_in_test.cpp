// Runs the real community-stand-in on loopback and talks HTTP/1.1 to it
// over a plain socket: every endpoint's answers and refusals, the bearer
// and header rules, placements whose tickets the server's own ticket check
// admits, each fault, and the command line; the game's own HTTP client
// through the lobby's requests and an oversized answer; and the game's own
// reader and acceptance rules over every answer, and over each broken one.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "qorv_community_contract/join_ticket.h"
#include "qorv_community_contract/server_config/codec.h"
#include "qorv_entry_abi/community_http_functions.h"
#include "qorv_game_product/community/community_documents.h"
#include "qorv_json/json.h"
#include "qorv_native/community_http.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/process.h"
#include "veva_varu/base64url.h"
#include "veva_varu/sha256.h"

namespace community_stand_in_test {
namespace {

using qorv_testing::ChildProcess;

// 64 hex digits, which is 32 bytes, the shortest key the tool takes. The command-line test cuts it
// to 62 digits, 31 bytes, to have it refused. server_check hands the same key to ticket-mint, so
// the two programs agree on it.
const std::string kKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
// Several expectations below are values of this file: the worker id, the names, port 47070, the
// arena and ruleset hashes and the build id. A change to the file has to be carried over to them.
const std::string kConfig = std::string(QORV_SOURCE_DIR) + "/assets/community/invited-alpha.community-server.json";
// Seven linked players: one more than a party holds.
const std::vector<std::string> kLinks = {
    "HXNPR6WQ:op-1:Pilot_One",  "K2M3N4P5:op-2:Pilot_Two", "AB23CD45:op-3:Pilot_Three", "EF67GH89:op-4:Pilot_Four",
    "JKLMNPQR:op-5:Pilot_Five", "STUVWXYZ:op-6:Pilot_Six", "ZZZZ2222:op-7:Pilot_Seven"};

// What http_exchange read. A status of 0 means that no HTTP answer came, and the failure has then
// been recorded already.
struct Reply {
  int status = 0;
  std::string head;  // status line and headers
  std::string body;

  // Looks for the whole line between two line breaks, so "Content-Length: 61" does not match
  // "Content-Length: 614400". The match is exact, including case. The status line is not found
  // this way, since no line break precedes it.
  bool has_header(const std::string& line) const { return head.find("\r\n" + line + "\r\n") != std::string::npos; }
};

// Sends `bytes` on a fresh connection and reads the whole answer.
Reply http_exchange(std::uint16_t port, const std::string& bytes) {
  Reply reply;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    ADD_FAILURE() << "no connection to port " << port;
    return reply;
  }
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string answer;
  char chunk[65536];
  for (ssize_t got; (got = ::recv(fd, chunk, sizeof chunk, 0)) > 0;)
    answer.append(chunk, static_cast<std::size_t>(got));
  ::close(fd);
  const std::size_t head_end = answer.find("\r\n\r\n");
  if (answer.rfind("HTTP/1.1 ", 0) != 0 || head_end == std::string::npos) {
    ADD_FAILURE() << "not an HTTP answer: " << answer;
    return reply;
  }
  // "HTTP/1.1 " is 9 characters long, so the three digits of the status start at 9.
  reply.status = std::stoi(answer.substr(9, 3));
  // The head keeps the line break after its last header (+2), which has_header needs to match that
  // header. The body starts after the full four-byte separator (+4).
  reply.head = answer.substr(0, head_end + 2);
  reply.body = answer.substr(head_end + 4);
  return reply;
}

// A request as the game's HTTP client sends it.
std::string request_bytes(const std::string& method, const std::string& target, const std::string& body = "",
                          const std::string& token = "") {
  std::string bytes = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: application/json\r\n";
  if (!token.empty()) bytes += "Authorization: Bearer " + token + "\r\n";
  if (!body.empty()) bytes += "Content-Type: application/json\r\n";
  if (method == "POST" || !body.empty()) bytes += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return bytes + "\r\n" + body;
}

// A parsed JSON body that keeps its bytes alive.
struct Json {
  // On the heap so that the text keeps its address when a Json is moved or returned. A short
  // std::string holds its characters inside itself, and moving it would leave the document
  // pointing at the old place.
  std::unique_ptr<std::string> bytes;
  qorv_json::Document document;
  // The value is a view into this object, so the Json must outlive it. `text(parsed(body).root(),
  // "accessToken")` is fine because the temporary lives to the end of the full expression and text
  // returns a copy.
  qorv_json::Value root() const { return document.root(); }
};

Json parsed(const std::string& body) {
  Json json{std::make_unique<std::string>(body), {}};
  // Parses the copy held by the Json, not the parameter, which may be gone before the document is
  // used. Text that does not parse is recorded as a failure and the caller gets an empty document.
  auto document = qorv_json::parse(*json.bytes);
  EXPECT_TRUE(document.has_value()) << body;
  if (document) json.document = std::move(*document);
  return json;
}

// Comparing the result with a full set catches missing and additional members alike. A repeated
// key collapses into one entry here, so tests that care about repeats ask repeated_key().
std::set<std::string> keys(const qorv_json::Value& object) {
  std::set<std::string> names;
  for (const auto& member : object.members()) names.emplace(member.key());
  return names;
}

std::string text(const qorv_json::Value& value, std::string_view key) {
  // A missing key comes back as a marker such as "<missing code>", so a failed comparison names
  // it. Numbers are read through their text as well, which is why the tests compare with "12" or
  // "404". Passing a marker to std::stoi throws, so presence is checked through keys first where
  // that matters.
  const auto found = value.find(key);
  return found ? std::string(found->text()) : std::string("<missing " + std::string(key) + ">");
}

bool is_utc_time(const std::string& value) {
  // Checks the form only: whole seconds and a closing Z. A month of 99 would pass. The pattern is
  // static because building a std::regex is slow and this is called many times.
  static const std::regex kForm(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
  return std::regex_match(value, kForm);
}

// The configuration's own fingerprint, as the server admits tickets by it.
std::string config_fingerprint() {
  const auto bytes = qorv_testing::run_command("cat " + kConfig).out;
  const auto decoded = qorv_community_contract::server_config::CommunityServerConfigCodec::decode(bytes);
  EXPECT_TRUE(decoded.has_value());
  return decoded ? veva_varu::sha256::to_hex(decoded->fingerprint) : std::string();
}

// One running stand-in on the invited-alpha configuration with the seven
// links, the key in a file.
class StandIn {
 public:
  explicit StandIn(const std::vector<std::string>& extra = {}) {
    // The trailing line feed makes each test pass through the stripping in key_text, since the
    // key's hex text must not include it.
    qorv_testing::write_text(scratch_ / "key", kKey + "\n");
    qorv_testing::ProcessOptions options;
    options.arguments = {std::string(QORV_BIN_DIR) + "/community-stand-in",
                         "--port",
                         "0",
                         "--key-file",
                         scratch_ / "key",
                         "--server",
                         kConfig};
    for (const std::string& link : kLinks) {
      options.arguments.push_back("--link");
      options.arguments.push_back(link);
    }
    // Appended last, so a test can add options such as --fault or --server-endpoint. It cannot
    // override the ones above: --port, --key-file and --server are refused when given twice.
    options.arguments.insert(options.arguments.end(), extra.begin(), extra.end());
    process_ = std::make_unique<ChildProcess>(options);
    constexpr std::string_view kListening = "listening origin=http://127.0.0.1:";
    // Waits for the complete first line. Parsing earlier could catch the port half written, for
    // example 401 of 40123.
    if (!process_->wait_for_output("\n")) {
      ADD_FAILURE() << "the stand-in did not start: " << process_->error();
      return;
    }
    const std::string& out = process_->output();
    EXPECT_EQ(out.rfind(kListening, 0), 0u) << out;
    // std::stoi stops at the line feed, so request lines that follow do not matter. If the start
    // failed, the port stays 0 and the requests that follow record failures of their own.
    port_ = static_cast<std::uint16_t>(std::stoi(out.substr(kListening.size())));
  }

  std::uint16_t port() const { return port_; }
  ChildProcess& process() { return *process_; }

  Reply send(const std::string& method, const std::string& target, const std::string& body = "",
             const std::string& token = "") {
    return http_exchange(port_, request_bytes(method, target, body, token));
  }

  // Links the player of `code` and returns the access token.
  std::string link(const std::string& code) {
    // Each call makes a new session, even for a code that was used before. Earlier tokens of the
    // same player stay good.
    const Reply reply =
        send("POST", "/api/v1/device-sessions", R"({"code":")" + code + R"(","deviceName":"Vortanis Game Client"})");
    EXPECT_EQ(reply.status, 200) << reply.body;
    return text(parsed(reply.body).root(), "accessToken");
  }

  // Waits for the log line of the next request.
  bool logged(const std::string& line) { return process_->wait_for_output(line + "\n"); }

 private:
  // Declared before process_, so it is destroyed after it: the directory with the key file
  // outlasts the process object that was started with it.
  qorv_testing::ScratchDirectory scratch_;
  std::unique_ptr<ChildProcess> process_;
  std::uint16_t port_ = 0;
};

const std::string kServersPath =
    "/api/v1/servers?protocolVersion=19&buildId=qorv-alpha-0.1.7-p18&rulesetId=power-grid-v1&requiredSlots=1";
// REV is a placeholder, so this is not valid JSON until placement_body has put a number in its
// place.
const std::string kPlacementBody =
    R"({"partyRevision":REV,"protocolVersion":19,"buildId":"qorv-alpha-0.1.7-p18","rulesetId":"power-grid-v1"})";

std::string placement_body(std::uint64_t revision) {
  std::string body = kPlacementBody;
  // The search is case-sensitive and so passes over the "Rev" in partyRevision. For revision 2 the
  // body starts with {"partyRevision":2,"protocolVersion":19.
  body.replace(body.find("REV"), 3, std::to_string(revision));
  return body;
}

// The refusal must have exactly these five members, and the status inside the body has to repeat
// the one on the status line. The set comparison is what catches a missing detail, because the
// marker text returns for it would pass the check for emptiness.
void expect_problem(const Reply& reply, int status, const std::string& code) {
  EXPECT_EQ(reply.status, status) << reply.body;
  const Json json = parsed(reply.body);
  EXPECT_EQ(keys(json.root()), (std::set<std::string>{"code", "detail", "type", "title", "status"})) << reply.body;
  EXPECT_EQ(text(json.root(), "code"), code);
  EXPECT_EQ(text(json.root(), "status"), std::to_string(status));
  EXPECT_FALSE(text(json.root(), "detail").empty());
}

TEST(CommunityStandIn, TheDirectoryListsTheConfiguredServerWithoutABearer) {
  StandIn stand_in;
  const Reply reply = stand_in.send("GET", kServersPath);
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_TRUE(reply.has_header("Content-Type: application/json")) << reply.head;
  EXPECT_TRUE(reply.has_header("Content-Length: " + std::to_string(reply.body.size()))) << reply.head;
  // The path is logged with its query, exactly as sent.
  EXPECT_TRUE(stand_in.logged("request method=GET path=" + kServersPath + " auth=none body=- status=200"));
  // Compact: the keys in their order, nothing between the tokens.
  EXPECT_EQ(reply.body.rfind(R"({"apiVersion":"v1","generatedAt":")", 0), 0u) << reply.body;
  // Together with the next line this shows that the writer puts neither line feeds nor a space
  // after a key's colon into the document.
  EXPECT_EQ(reply.body.find('\n'), std::string::npos);
  EXPECT_EQ(reply.body.find("\": "), std::string::npos);

  const Json json = parsed(reply.body);
  EXPECT_EQ(keys(json.root()), (std::set<std::string>{"apiVersion", "generatedAt", "servers"}));
  EXPECT_TRUE(is_utc_time(text(json.root(), "generatedAt")));
  const auto servers = json.root().find("servers")->items();
  // An assertion, not an expectation, because the next line indexes the first element.
  ASSERT_EQ(servers.size(), 1u);
  const qorv_json::Value server = servers[0];
  EXPECT_EQ(keys(server), (std::set<std::string>{"workerId", "displayName", "region", "endpoint", "phase", "arena",
                                                 "humanPlayers", "maximumPlayers", "availableSlots", "compatibility",
                                                 "configFingerprint", "official", "updatedAt", "leaseExpiresAt"}));
  EXPECT_EQ(text(server, "workerId"), "private-lan-1");
  EXPECT_EQ(text(server, "displayName"), "Vortanis LAN War");
  EXPECT_EQ(text(server, "phase"), "lobby");
  EXPECT_TRUE(server.find("official")->boolean());
  EXPECT_EQ(text(server, "humanPlayers"), "0");
  // Two teams of 6 from the configuration's roster. Nobody ever takes a seat in the lease, so the
  // available slots below are the same 12.
  EXPECT_EQ(text(server, "maximumPlayers"), "12");
  EXPECT_EQ(text(server, "availableSlots"), "12");
  // Ties the directory to the file itself: the same fingerprint is later given to the server's
  // ticket check.
  EXPECT_EQ(text(server, "configFingerprint"), config_fingerprint());
  EXPECT_TRUE(is_utc_time(text(server, "updatedAt")));
  EXPECT_TRUE(is_utc_time(text(server, "leaseExpiresAt")));
  const qorv_json::Value endpoint = *server.find("endpoint");
  EXPECT_EQ(keys(endpoint), (std::set<std::string>{"host", "port"}));
  // The configuration binds every address: clients reach it through loopback.
  EXPECT_EQ(text(endpoint, "host"), "127.0.0.1");
  // The configuration's own UDP port, taken over because no --server-endpoint was given. The next
  // test replaces it.
  EXPECT_EQ(text(endpoint, "port"), "47070");
  const qorv_json::Value arena = *server.find("arena");
  EXPECT_EQ(keys(arena), (std::set<std::string>{"id", "name", "hash"}));
  EXPECT_EQ(text(arena, "id"), "rift-crucible");
  // The initial map's gameplay hash, found through its id in the list of maps. If that lookup
  // fails, the lease's default would appear here.
  EXPECT_EQ(text(arena, "hash"), "5fa6b6addc9fad3c8c535a331bfde8e100393222a17676e32b68f90e0927895d");
  const qorv_json::Value compatibility = *server.find("compatibility");
  EXPECT_EQ(keys(compatibility), (std::set<std::string>{"protocolVersion", "buildId", "rulesetId", "rulesetHash"}));
  EXPECT_EQ(text(compatibility, "protocolVersion"), "19");
  EXPECT_EQ(text(compatibility, "buildId"), "qorv-alpha-0.1.7-p18");
  EXPECT_EQ(text(compatibility, "rulesetId"), "power-grid-v1");
  EXPECT_EQ(text(compatibility, "rulesetHash"), "96214816b61d7bcc603234e73685fdd90781214c9406565f68190c5889678d65");

  // A bearer is neither needed nor checked here; the log tells what it was.
  EXPECT_EQ(stand_in.send("GET", "/api/v1/servers", "", "not-a-token").status, 200);
  // A bearer that is no known token is logged as "bad", which the log keeps apart from "none" even
  // though the directory ignores the difference.
  EXPECT_TRUE(stand_in.logged("request method=GET path=/api/v1/servers auth=bad body=- status=200"));
}

TEST(CommunityStandIn, TheServerEndpointCanBeGiven) {
  // Both halves are overridden. The port shows it, 40123 instead of the configured 47070; the host
  // is the same address that the wildcard would have been turned into.
  StandIn stand_in({"--server-endpoint", "127.0.0.1:40123"});
  const Json json = parsed(stand_in.send("GET", kServersPath).body);
  const qorv_json::Value endpoint = *json.root().find("servers")->items()[0].find("endpoint");
  EXPECT_EQ(text(endpoint, "host"), "127.0.0.1");
  EXPECT_EQ(text(endpoint, "port"), "40123");
}

TEST(CommunityStandIn, AConfiguredCodeGivesAFreshTokenAndAnyOtherA404) {
  StandIn stand_in;
  const std::string body = R"({"code":"HXNPR6WQ","deviceName":"Vortanis Game Client"})";
  const Reply first = stand_in.send("POST", "/api/v1/device-sessions", body);
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_TRUE(
      stand_in.logged("request method=POST path=/api/v1/device-sessions auth=none body=" + body + " status=200"));
  const Json json = parsed(first.body);
  // Compares the start of the raw bytes, since the order of the members is part of what is checked
  // and the sets below cannot see it.
  EXPECT_EQ(
      first.body.rfind(R"({"apiVersion":"v1","player":{"operatorId":"op-1","handle":"Pilot_One","createdAt":")", 0), 0u)
      << first.body;
  EXPECT_EQ(keys(json.root()), (std::set<std::string>{"apiVersion", "player", "accessToken", "expiresAt"}));
  EXPECT_EQ(keys(*json.root().find("player")), (std::set<std::string>{"operatorId", "handle", "createdAt"}));
  EXPECT_TRUE(is_utc_time(text(*json.root().find("player"), "createdAt")));
  EXPECT_TRUE(is_utc_time(text(json.root(), "expiresAt")));
  const std::string token = text(json.root(), "accessToken");
  // 32 bytes are 256 bits, and at 6 bits per character that makes 43 characters without padding.
  // Decoding it as base64url below confirms the alphabet.
  EXPECT_EQ(token.size(), 43u);
  EXPECT_TRUE(veva_varu::base64url::decode(token).has_value()) << token;

  // The same code again links again, with another token; both stay good.
  const std::string second =
      text(parsed(stand_in.send("POST", "/api/v1/device-sessions", body).body).root(), "accessToken");
  EXPECT_EQ(second.size(), 43u);
  // A different token for the same code, so a token is made per link and not derived from the code
  // alone.
  EXPECT_NE(second, token);
  EXPECT_EQ(stand_in.send("GET", "/api/v1/party", "", token).status, 200);
  EXPECT_EQ(stand_in.send("GET", "/api/v1/party", "", second).status, 200);

  // This code has the right form and differs from a linked one in its last letter only, so it is
  // answered as unknown and not as a bad request.
  expect_problem(stand_in.send("POST", "/api/v1/device-sessions", R"({"code":"HXNPR6WR","deviceName":"x"})"), 404,
                 "device-code-unknown");
  for (const std::string bad :
       {R"({"code":"HXNPR6WQ"})", R"({"code":"HXNPR6WQ","deviceName":"x","more":1})",
        R"({"code":"HXNPR6WQ","code":"HXNPR6WQ","deviceName":"x"})", R"({"code":7,"deviceName":"x"})", "not json"}) {
    // The bodies break one rule each: no deviceName, a member too many, a repeated key, a number
    // where text is due, and no JSON at all. The repeated key carries the same valid code twice,
    // so it is the repetition alone that is refused.
    expect_problem(stand_in.send("POST", "/api/v1/device-sessions", bad), 400, "bad-request");
  }
}

TEST(CommunityStandIn, EveryRequestButTheDirectoryAndTheLinkNeedsALinkedBearer) {
  StandIn stand_in;
  // The token belongs to a player without a party. It serves below to build one that is almost
  // right and to show that the right one is accepted.
  const std::string token = stand_in.link("HXNPR6WQ");
  struct Case {
    std::string method;
    std::string path;
    std::string body;
  };
  // Every party and placement request, the bodies well formed, so that the missing bearer is the
  // one thing left to refuse. None of them has a party to act on, and the 401 still comes first.
  const std::vector<Case> cases = {
      {"GET", "/api/v1/party", ""},
      {"POST", "/api/v1/party", ""},
      {"POST", "/api/v1/party/join", R"({"inviteCode":"HXNPR6WQ"})"},
      {"DELETE", "/api/v1/party", ""},
      {"POST", "/api/v1/party/placement", placement_body(1)},
      {"GET", "/api/v1/party/placement", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    expect_problem(stand_in.send(c.method, c.path, c.body), 401, "device-link-required");
    EXPECT_TRUE(stand_in.logged("request method=" + c.method + " path=" + c.path +
                                " auth=none body=" + (c.body.empty() ? "-" : c.body) + " status=401"));
    // A good token with one character added. It must not match by its beginning, and the answer is
    // the same as without a bearer; only the log tells "bad" from "none".
    expect_problem(stand_in.send(c.method, c.path, c.body, token + "x"), 401, "device-link-required");
    EXPECT_TRUE(stand_in.logged("request method=" + c.method + " path=" + c.path +
                                " auth=bad body=" + (c.body.empty() ? "-" : c.body) + " status=401"));
  }
  // The scheme is matched without regard to case, the token exactly.
  EXPECT_EQ(http_exchange(stand_in.port(),
                          "GET /api/v1/party HTTP/1.1\r\nAccept: application/json\r\nAuthorization: "
                          "bearer " +
                              token + "\r\n\r\n")
                .status,
            200);
  EXPECT_TRUE(stand_in.logged("request method=GET path=/api/v1/party auth=ok body=- status=200"));
  // The right token without the word "Bearer" in front is no bearer, so it is refused.
  EXPECT_EQ(http_exchange(stand_in.port(), "GET /api/v1/party HTTP/1.1\r\nAccept: application/json\r\nAuthorization: " +
                                               token + "\r\n\r\n")
                .status,
            401);
}

TEST(CommunityStandIn, RequestsTheGameClientCouldNotSendAreRefused) {
  StandIn stand_in;
  const std::string token = stand_in.link("HXNPR6WQ");
  struct Case {
    std::string name;
    std::string bytes;
    int status;
    std::string code;
    std::string log;
  };
  // In the first five cases the request is read whole and then refused, so the log has auth=ok.
  // The last three fail while being read and log auth=none. The length of 70000 is above the 65536
  // bytes a body may have, and no body is sent at all: the 413 comes from the declared length,
  // without waiting for the bytes.
  const std::vector<Case> cases = {
      {"unknown path", request_bytes("GET", "/api/v1/parties", "", token), 404, "not-found",
       "method=GET path=/api/v1/parties auth=ok body=- status=404"},
      {"wrong method", request_bytes("PUT", "/api/v1/party", "", token), 405, "method-not-allowed",
       "method=PUT path=/api/v1/party auth=ok body=- status=405"},
      {"no Accept", "GET /api/v1/party HTTP/1.1\r\nAuthorization: Bearer " + token + "\r\n\r\n", 406, "not-acceptable",
       "method=GET path=/api/v1/party auth=ok body=- status=406"},
      {"a body without its type",
       "POST /api/v1/party/join HTTP/1.1\r\nAccept: application/json\r\nAuthorization: Bearer " + token +
           "\r\nContent-Length: 2\r\n\r\n{}",
       415, "unsupported-media-type", "method=POST path=/api/v1/party/join auth=ok body={} status=415"},
      {"a type without a body",
       "POST /api/v1/party HTTP/1.1\r\nAccept: application/json\r\nAuthorization: Bearer " + token +
           "\r\nContent-Type: application/json\r\nContent-Length: 0\r\n\r\n",
       400, "content-type-without-body", "method=POST path=/api/v1/party auth=ok body=- status=400"},
      {"not HTTP", "HELLO\r\n\r\n", 400, "bad-request", "method=- path=- auth=none body=- status=400"},
      {"a chunked body",
       "POST /api/v1/party HTTP/1.1\r\nAccept: application/json\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 501,
       "transfer-coding-unsupported", "method=POST path=/api/v1/party auth=none body=- status=501"},
      {"a body larger than read",
       "POST /api/v1/party HTTP/1.1\r\nAccept: application/json\r\nContent-Length: 70000\r\n\r\n", 413,
       "request-too-large", "method=POST path=/api/v1/party auth=none body=- status=413"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_problem(http_exchange(stand_in.port(), c.bytes), c.status, c.code);
    EXPECT_TRUE(stand_in.logged("request " + c.log));
  }
  // A client that goes away without a whole request is not answered, and
  // the next one is served.
  {
    // Written out by hand because http_exchange would record a failure when no answer comes.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(stand_in.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::send(fd, "GET /api/v1/par", 15, MSG_NOSIGNAL);
    ::close(fd);
  }
  // Served although the connection before it broke off in the middle of the request line. The
  // broken one leaves no log line.
  EXPECT_EQ(stand_in.send("GET", "/api/v1/party", "", token).status, 200);
  EXPECT_TRUE(stand_in.logged("request method=GET path=/api/v1/party auth=ok body=- status=200"));
}

// The party of `reply` (a PartyDocument), checked for its form.
struct PartySeen {
  std::string id;
  std::string code;
  std::uint64_t revision = 0;
  // Kept in the order of the answer, which is the order of joining, so the first entry is the
  // leader.
  std::vector<std::pair<std::string, bool>> members;  // operator, leader
};

std::optional<PartySeen> party_of(const Reply& reply) {
  // Every answer that passes through here has its status, its exact members and its times checked,
  // which is why some tests call it and drop the result.
  EXPECT_EQ(reply.status, 200) << reply.body;
  const Json json = parsed(reply.body);
  EXPECT_EQ(keys(json.root()), (std::set<std::string>{"apiVersion", "party"})) << reply.body;
  const auto party = json.root().find("party");
  // A player without a party gets "party":null, returned as nullopt. That is a regular answer and
  // no failure.
  if (!party || party->is_null()) return std::nullopt;
  EXPECT_EQ(keys(*party),
            (std::set<std::string>{"partyId", "inviteCode", "revision", "members", "createdAt", "expiresAt"}));
  EXPECT_TRUE(is_utc_time(text(*party, "createdAt")));
  EXPECT_TRUE(is_utc_time(text(*party, "expiresAt")));
  PartySeen seen{text(*party, "partyId"), text(*party, "inviteCode"), std::stoull(text(*party, "revision")), {}};
  for (const qorv_json::Value member : party->find("members")->items()) {
    EXPECT_EQ(keys(member), (std::set<std::string>{"operatorId", "handle", "leader", "joinedAt"}));
    EXPECT_TRUE(is_utc_time(text(member, "joinedAt")));
    seen.members.emplace_back(text(member, "operatorId"), member.find("leader")->boolean());
  }
  return seen;
}

TEST(CommunityStandIn, APartyIsCreatedJoinedUpToSixAndDissolvedByItsLastMember) {
  StandIn stand_in;
  std::vector<std::string> tokens;
  // The first 8 characters of a link are its code, so tokens[i] belongs to operator op-(i+1).
  for (const std::string& link : kLinks) tokens.push_back(stand_in.link(link.substr(0, 8)));

  EXPECT_FALSE(party_of(stand_in.send("GET", "/api/v1/party", "", tokens[0])).has_value());
  const auto created = party_of(stand_in.send("POST", "/api/v1/party", "", tokens[0]));
  ASSERT_TRUE(created.has_value());
  // The same form the command line asks of a device code: 8 characters from A-Z and 2-9.
  EXPECT_TRUE(std::regex_match(created->code, std::regex("[A-Z2-9]{8}"))) << created->code;
  EXPECT_TRUE(created->id.rfind("party-", 0) == 0) << created->id;
  EXPECT_EQ(created->revision, 1u);
  EXPECT_EQ(created->members, (std::vector<std::pair<std::string, bool>>{{"op-1", true}}));
  // Creating does not hand back the party one already has; it is refused.
  expect_problem(stand_in.send("POST", "/api/v1/party", "", tokens[0]), 409, "party-already-joined");

  // Joining raises the revision; the code is read as the game normalises it.
  std::string lower = created->code;
  // The code is sent in lower case with a space on either side, and must still find the party.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
  const auto joined =
      party_of(stand_in.send("POST", "/api/v1/party/join", R"({"inviteCode":" )" + lower + R"( "})", tokens[1]));
  ASSERT_TRUE(joined.has_value());
  EXPECT_EQ(joined->id, created->id);
  EXPECT_EQ(joined->revision, 2u);
  EXPECT_EQ(joined->members, (std::vector<std::pair<std::string, bool>>{{"op-1", true}, {"op-2", false}}));
  // Joining the party one is in changes nothing.
  const std::string join_body = R"({"inviteCode":")" + created->code + R"("})";
  // A repeated join leaves the revision at 2, so a client may retry without making the leader's
  // placement request stale.
  EXPECT_EQ(party_of(stand_in.send("POST", "/api/v1/party/join", join_body, tokens[1]))->revision, 2u);
  EXPECT_EQ(party_of(stand_in.send("GET", "/api/v1/party", "", tokens[0]))->members.size(), 2u);

  expect_problem(stand_in.send("POST", "/api/v1/party/join", R"({"inviteCode":"ZZZZZZZZ"})", tokens[2]), 404,
                 "party-not-found");
  // Here the member has the wrong name, so it is a bad request, unlike the well-formed code above
  // that finds no party.
  expect_problem(stand_in.send("POST", "/api/v1/party/join", R"({"code":"ZZZZZZZZ"})", tokens[2]), 400, "bad-request");
  for (std::size_t i = 2; i < 6; ++i) {
    // Creation is revision 1 and op-2's join 2, so the member at index i brings it to i + 1: op-3
    // to 3 and op-6 to 6.
    EXPECT_EQ(party_of(stand_in.send("POST", "/api/v1/party/join", join_body, tokens[i]))->revision, i + 1);
  }
  // The seventh player meets a party of six. The refusal leaves that player free, so the next step
  // can have them create a party.
  expect_problem(stand_in.send("POST", "/api/v1/party/join", join_body, tokens[6]), 409, "party-full");
  // One in a party joins no other.
  const std::string other = party_of(stand_in.send("POST", "/api/v1/party", "", tokens[6]))->code;
  // The code is good and that party has room, so the refusal comes from the caller's own
  // membership.
  expect_problem(stand_in.send("POST", "/api/v1/party/join", R"({"inviteCode":")" + other + R"("})", tokens[0]), 409,
                 "party-already-joined");

  // The leader leaves: 204 with no body, the longest-standing member leads.
  const Reply left = stand_in.send("DELETE", "/api/v1/party", "", tokens[0]);
  // A 204 has no body, so there is no Content-Type header either.
  EXPECT_EQ(left.status, 204);
  EXPECT_TRUE(left.body.empty());
  EXPECT_FALSE(left.has_header("Content-Type: application/json")) << left.head;
  EXPECT_TRUE(stand_in.logged("request method=DELETE path=/api/v1/party auth=ok body=- status=204"));
  EXPECT_FALSE(party_of(stand_in.send("GET", "/api/v1/party", "", tokens[0])).has_value());
  const auto after = party_of(stand_in.send("GET", "/api/v1/party", "", tokens[1]));
  // Six from the creation and the five joins, and one more for the leader leaving. The refused
  // joins in between did not count.
  EXPECT_EQ(after->revision, 7u);
  ASSERT_EQ(after->members.size(), 5u);
  // op-2 joined right after the founder and moves up to lead, still first in the list.
  EXPECT_EQ(after->members[0], (std::pair<std::string, bool>{"op-2", true}));
  expect_problem(stand_in.send("DELETE", "/api/v1/party", "", tokens[0]), 404, "party-required");

  // The last member dissolves it: its code finds nothing any more.
  for (std::size_t i = 1; i < 6; ++i) EXPECT_EQ(stand_in.send("DELETE", "/api/v1/party", "", tokens[i]).status, 204);
  // The same body that joined players above finds nothing now, so the code went with the party.
  expect_problem(stand_in.send("POST", "/api/v1/party/join", join_body, tokens[0]), 404, "party-not-found");
}

// One entry of a placement's tickets, copied out of the JSON so that it outlives the document.
struct TicketSeen {
  std::string operator_id;
  std::string ticket;
  std::string packet_key;
};

// The tickets of a PlacementDocument with a placement, checked for its form;
// `party_id` is what the placement must name.
std::vector<TicketSeen> tickets_of(const Reply& reply, const std::string& party_id) {
  EXPECT_EQ(reply.status, 200) << reply.body;
  const Json json = parsed(reply.body);
  EXPECT_EQ(keys(json.root()), (std::set<std::string>{"apiVersion", "placement"}));
  const auto placement = json.root().find("placement");
  // A null placement is recorded as a failure, and the empty result makes the caller's check of
  // the count fail too. Tests that expect null use has_no_placement.
  if (!placement || !placement->is_object()) {
    ADD_FAILURE() << "no placement: " << reply.body;
    return {};
  }
  EXPECT_EQ(keys(*placement), (std::set<std::string>{"placementId", "partyId", "server", "tickets", "expiresAt"}));
  EXPECT_EQ(text(*placement, "partyId"), party_id);
  EXPECT_EQ(text(*placement->find("server"), "workerId"), "private-lan-1");
  // The answer names a server with room left. This asks for at least one seat, whatever the size
  // of the party.
  EXPECT_GE(std::stoi(text(*placement->find("server"), "availableSlots")), 1);
  EXPECT_TRUE(is_utc_time(text(*placement, "expiresAt")));
  std::vector<TicketSeen> tickets;
  for (const qorv_json::Value ticket : placement->find("tickets")->items()) {
    EXPECT_EQ(keys(ticket), (std::set<std::string>{"operatorId", "ticket", "packetKey", "expiresAt"}));
    EXPECT_TRUE(is_utc_time(text(ticket, "expiresAt")));
    tickets.push_back({text(ticket, "operatorId"), text(ticket, "ticket"), text(ticket, "packetKey")});
  }
  return tickets;
}

bool has_no_placement(const Reply& reply) {
  // Compares all the bytes, so an additional member or a space would fail as well.
  return reply.status == 200 && reply.body == R"({"apiVersion":"v1","placement":null})";
}

// The server's own check of `ticket` now, through ticket-mint.
std::string server_check(const std::string& ticket) {
  // The ticket is checked against the current time and is good for 120 seconds only, so it has to
  // be checked soon after it was made.
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return qorv_testing::run_command("printf '%s\\n' '" + ticket + "' | " + std::string(QORV_BIN_DIR) +
                                   "/ticket-mint check --key-hex " + kKey + " --worker private-lan-1 --fingerprint " +
                                   config_fingerprint() + " --now " + std::to_string(now) + " 2>&1")
      .out;
}

qorv_community_contract::join_ticket::JoinTicketClaims claims_of(const std::string& ticket) {
  // The claims are the part of the ticket before the first dot, in base64url. Nothing here checks
  // what follows the dot; that is left to server_check.
  const auto payload = veva_varu::base64url::decode(ticket.substr(0, ticket.find('.')));
  EXPECT_TRUE(payload.has_value());
  const auto claims = qorv_community_contract::join_ticket::JoinTicketClaimsCodec::decode(
      std::string(payload->begin(), payload->end()));
  EXPECT_TRUE(claims.has_value());
  return claims ? *claims : qorv_community_contract::join_ticket::JoinTicketClaims{};
}

TEST(CommunityStandIn, TheLeaderPlacesThePartyAndEachMemberGetsATicketTheServerAdmits) {
  StandIn stand_in;
  const std::string leader = stand_in.link("HXNPR6WQ");
  const std::string member = stand_in.link("K2M3N4P5");
  // Without a party both requests are answered 404, the second although its revision could not
  // match anything either.
  expect_problem(stand_in.send("GET", "/api/v1/party/placement", "", leader), 404, "party-required");
  expect_problem(stand_in.send("POST", "/api/v1/party/placement", placement_body(1), leader), 404, "party-required");
  const auto party = party_of(stand_in.send("POST", "/api/v1/party", "", leader));
  ASSERT_TRUE(party.has_value());
  // Called for its checks alone. The join brings the party to revision 2, which the requests below
  // have to name.
  party_of(stand_in.send("POST", "/api/v1/party/join", R"({"inviteCode":")" + party->code + R"("})", member));

  EXPECT_TRUE(has_no_placement(stand_in.send("GET", "/api/v1/party/placement", "", member)));
  // The revision is the current one, so the refusal is about who asks and not about what is asked.
  expect_problem(stand_in.send("POST", "/api/v1/party/placement", placement_body(2), member), 403,
                 "party-leader-required");
  // Revision 1 was right before the second player joined. This is what a leader gets who has not
  // yet seen the change.
  expect_problem(stand_in.send("POST", "/api/v1/party/placement", placement_body(1), leader), 409,
                 "party-revision-stale");
  // Only the build differs, p17 for p18; leader and revision are right.
  std::string other_build = placement_body(2);
  other_build.replace(other_build.find("p18"), 3, "p17");
  expect_problem(stand_in.send("POST", "/api/v1/party/placement", other_build, leader), 409, "build-mismatch");
  // Starts with a comma so that it completes the heads below. Two of the bodies are then wrong in
  // partyRevision alone, and the one without this tail lacks the other members. 2.0 is refused
  // although it equals 2, so the number must be written as an integer.
  const std::string rest = R"(,"protocolVersion":19,"buildId":"qorv-alpha-0.1.7-p18","rulesetId":"power-grid-v1"})";
  for (const std::string& bad :
       {std::string(R"({"partyRevision":2})"), R"({"partyRevision":-2)" + rest, R"({"partyRevision":2.0)" + rest}) {
    expect_problem(stand_in.send("POST", "/api/v1/party/placement", bad, leader), 400, "bad-request");
  }

  const std::string body = placement_body(2);
  const auto placed = tickets_of(stand_in.send("POST", "/api/v1/party/placement", body, leader), party->id);
  EXPECT_TRUE(stand_in.logged("request method=POST path=/api/v1/party/placement auth=ok body=" + body + " status=200"));
  // One ticket for a party of two: the answer holds the caller's own and no one else's. The member
  // gets theirs from the GET further down.
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_EQ(placed[0].operator_id, "op-1");
  EXPECT_TRUE(std::regex_match(placed[0].packet_key, std::regex("[0-9a-f]{64}"))) << placed[0].packet_key;
  const auto claims = claims_of(placed[0].ticket);
  EXPECT_EQ(claims.party_id.as_str(), party->id);
  // The claims repeat the revision and the size at the moment of placing, which is 2 for both
  // here.
  EXPECT_EQ(claims.party_revision, 2);
  EXPECT_EQ(claims.party_size, 2);
  EXPECT_EQ(claims.operator_id.as_str(), "op-1");
  EXPECT_EQ(claims.operator_handle.as_str(), "Pilot_One");
  // The ticket's lifetime in seconds, counted from its own issue time, so the check does not
  // depend on the test's clock.
  EXPECT_EQ(claims.expires_at_unix - claims.issued_at_unix, 120);
  // The server's own check admits it, with the same packet key.
  EXPECT_EQ(server_check(placed[0].ticket), "admitted ticketId=" + std::string(claims.ticket_id.as_str()) +
                                                " operator=op-1 packet-key=" + placed[0].packet_key + "\n");

  // The member reads the placement with a ticket of its own.
  const auto read = tickets_of(stand_in.send("GET", "/api/v1/party/placement", "", member), party->id);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].operator_id, "op-2");
  const auto member_claims = claims_of(read[0].ticket);
  // Same placement, another operator: the two tickets lead both players to one placement.
  EXPECT_EQ(member_claims.placement_id.as_str(), claims.placement_id.as_str());
  EXPECT_EQ(server_check(read[0].ticket), "admitted ticketId=" + std::string(member_claims.ticket_id.as_str()) +
                                              " operator=op-2 packet-key=" + read[0].packet_key + "\n");

  // A party that changes is placed anew.
  const std::string third = stand_in.link("AB23CD45");
  // The third join makes the revision 3, and the placement made for revision 2 is no longer given
  // out, not even to the leader.
  party_of(stand_in.send("POST", "/api/v1/party/join", R"({"inviteCode":")" + party->code + R"("})", third));
  EXPECT_TRUE(has_no_placement(stand_in.send("GET", "/api/v1/party/placement", "", leader)));
}

// Links, creates a party and places it; the placement answer.
Reply place_solo(StandIn& stand_in) {
  // A party of one is at revision 1 right after its creation, hence placement_body(1). The answer
  // is returned unchecked, because some faults are meant to spoil it.
  const std::string token = stand_in.link("HXNPR6WQ");
  stand_in.send("POST", "/api/v1/party", "", token);
  return stand_in.send("POST", "/api/v1/party/placement", placement_body(1), token);
}

TEST(CommunityStandIn, EachFaultBreaksWhatItNames) {
  const std::string directory_start = R"({"apiVersion":"v1","generatedAt":")";
  struct Case {
    std::string fault;
    std::function<void(StandIn&)> check;
  };
  const std::vector<Case> cases = {
      {"extra-key",
       [](StandIn& s) {
         const Reply reply = s.send("GET", kServersPath);
         EXPECT_EQ(reply.status, 200);
         // The additional member is at the top level of the directory and of the party document
         // below, so the fault is not tied to one endpoint.
         EXPECT_TRUE(parsed(reply.body).root().find("standIn").has_value()) << reply.body;
         EXPECT_TRUE(
             parsed(s.send("POST", "/api/v1/party", "", s.link("HXNPR6WQ")).body).root().find("standIn").has_value());
       }},
      {"duplicate-key",
       [&](StandIn& s) {
         const Reply reply = s.send("GET", kServersPath);
         // Dropping the first character, the brace, from the usual start gives
         // {"apiVersion":"v1","apiVersion":"v1","generatedAt":". Whoever keeps the last of two
         // equal keys would notice nothing, so the repetition is checked on the bytes and through
         // repeated_key().
         EXPECT_EQ(reply.body.rfind(R"({"apiVersion":"v1",)" + directory_start.substr(1), 0), 0u) << reply.body;
         EXPECT_TRUE(parsed(reply.body).root().repeated_key());
       }},
      {"api-v2",
       [](StandIn& s) {
         EXPECT_EQ(text(parsed(s.send("GET", kServersPath).body).root(), "apiVersion"), "v2");
         // Refusals carry no version.
         expect_problem(s.send("GET", "/api/v1/nothing"), 404, "not-found");
       }},
      {"malformed",
       [&](StandIn& s) {
         const Reply reply = s.send("GET", kServersPath);
         EXPECT_EQ(reply.status, 200);
         EXPECT_EQ(reply.body.rfind(directory_start, 0), 0u);
         // The document starts as usual and ends with the bracket of the server list: its closing
         // brace is missing. The status stays 200, so only parsing can tell.
         EXPECT_EQ(reply.body.back(), ']') << reply.body;
         EXPECT_FALSE(qorv_json::parse(reply.body).has_value());
       }},
      {"oversize",
       [&](StandIn& s) {
         // The first document is 600 KiB; the next one is whole and small.
         const Reply first = s.send("GET", kServersPath);
         EXPECT_EQ(first.status, 200);
         // 600 times 1024 is 614400, the length the header names below. The game's client drops an
         // answer of this size, as a later test shows.
         EXPECT_EQ(first.body.size(), 600u * 1024u);
         EXPECT_TRUE(first.has_header("Content-Length: 614400"));
         EXPECT_EQ(first.body.rfind(directory_start, 0), 0u);
         // The fault is spent on the first document, so a client that recovers finds a regular
         // answer.
         const Reply next = s.send("GET", kServersPath);
         EXPECT_LT(next.body.size(), 4096u);
         EXPECT_TRUE(qorv_json::parse(next.body).has_value());
       }},
      {"problem-upper",
       [](StandIn& s) {
         // The same refusal as without the fault, with the first letter of its code raised.
         // expect_problem still finds the five members, so the code's spelling is the one thing
         // that changes.
         expect_problem(s.send("POST", "/api/v1/device-sessions", R"({"code":"ZZZZZZZZ","deviceName":"x"})"), 404,
                        "Device-code-unknown");
       }},
      {"two-tickets",
       [](StandIn& s) {
         const Json json = parsed(place_solo(s).body);
         const auto tickets = json.root().find("placement")->find("tickets")->items();
         ASSERT_EQ(tickets.size(), 2u);
         // Both tickets name the same operator, so a reader cannot pass by picking out its own.
         EXPECT_EQ(text(tickets[0], "operatorId"), "op-1");
         EXPECT_EQ(text(tickets[1], "operatorId"), "op-1");
       }},
      {"party-401",
       [](StandIn& s) {
         const std::string token = s.link("HXNPR6WQ");
         // The token is known, so the log says auth=ok while the answer is a 401. The code differs
         // from device-link-required, which is given for a missing or unknown token.
         expect_problem(s.send("GET", "/api/v1/party", "", token), 401, "device-link-expired");
         EXPECT_TRUE(s.logged("request method=GET path=/api/v1/party auth=ok body=- status=401"));
         expect_problem(s.send("GET", "/api/v1/party/placement", "", token), 401, "device-link-expired");
         // The directory asks for no bearer and stays usable under this fault.
         EXPECT_EQ(s.send("GET", kServersPath).status, 200);
       }},
      {"placement-pending:2",
       [](StandIn& s) {
         // The number counts answers: the POST that places is the first null and the GET after it
         // the second, so the third answer carries the ticket.
         EXPECT_TRUE(has_no_placement(place_solo(s)));
         // A second link of the same code gives a new token for the same player. The party belongs
         // to the operator and not to the token, so the placement is found with it.
         const std::string token = s.link("HXNPR6WQ");
         EXPECT_TRUE(has_no_placement(s.send("GET", "/api/v1/party/placement", "", token)));
         const Reply third = s.send("GET", "/api/v1/party/placement", "", token);
         // The party id comes from the reply itself, so this checks the form and the one ticket
         // and says nothing about which party it is.
         EXPECT_EQ(tickets_of(third, text(*parsed(third.body).root().find("placement"), "partyId")).size(), 1u);
       }},
      {"delay-ms:400",
       [](StandIn& s) {
         const auto start = std::chrono::steady_clock::now();
         EXPECT_EQ(s.send("GET", kServersPath).status, 200);
         EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    // A process of its own for each case, because faults are set at the start and some, like
    // oversize, are used up by requests.
    StandIn stand_in({"--fault", c.fault});
    c.check(stand_in);
  }
}

TEST(CommunityStandIn, FaultsCombine) {
  StandIn stand_in({"--fault", "api-v2", "--fault", "duplicate-key", "--fault", "extra-key"});
  const Reply reply = stand_in.send("GET", kServersPath);
  // All three faults act on one document. The version is changed in both copies of the repeated
  // key, so neither fault hides the other.
  EXPECT_EQ(reply.body.rfind(R"({"apiVersion":"v2","apiVersion":"v2","generatedAt":")", 0), 0u) << reply.body;
  // The expected ending is 17 characters long, which is where the number comes from. The
  // additional member stands last, after the server list.
  EXPECT_EQ(reply.body.substr(reply.body.size() - 17), R"(],"standIn":true})");
}

TEST(CommunityStandIn, StopsCleanlyOnTerminate) {
  StandIn stand_in;
  // The constructor has waited for the listening line, and the handlers are installed before it is
  // printed, so the signal cannot meet its default action.
  stand_in.process().signal(SIGTERM);
  const auto status = stand_in.process().wait();
  EXPECT_EQ(status.status, 0);
  // A status of 0 alone is not enough: the signal of 0 shows that the process ended by itself and
  // was not killed.
  EXPECT_EQ(status.signal, 0);
}

TEST(CommunityStandIn, ABadCommandLineOrConfigurationStopsItBeforeListening) {
  qorv_testing::ScratchDirectory scratch;
  qorv_testing::write_text(scratch / "empty.json", "{}");
  // 62 hex digits are 31 bytes, one short of the least a key may have.
  qorv_testing::write_text(scratch / "short.key", kKey.substr(0, 62) + "\n");
  const std::string program = std::string(QORV_BIN_DIR) + "/community-stand-in";
  // Everything but the port, with a leading space so that it can follow "--port 0". The case
  // without a port cuts that space off.
  const std::string good = " --key-env STAND_IN_KEY --server " + kConfig + " --link HXNPR6WQ:op-1:Pilot_One";
  struct Case {
    std::string arguments;
    int status;
    std::string error;
  };
  // Each command line is wrong in one respect, so the message searched for can only come from that
  // check. The short key appears twice: given through a variable it exits 2, read from a file it
  // exits 1. An unreadable configuration exits 2 and a refused one exits 1.
  const std::vector<Case> cases = {
      {"", 2, "usage: community-stand-in --port P"},
      {good.substr(1), 2, "--port is required"},
      {"--port 70000" + good, 2, "--port is not a port from 0 to 65535"},
      {"--port 0 --server " + kConfig + " --link HXNPR6WQ:op-1:Pilot_One", 2, "give the key as one of"},
      {"--port 0 --key-env STAND_IN_KEY --key-file /dev/null --server " + kConfig + " --link HXNPR6WQ:op-1:Pilot_One",
       2, "give the key as one of"},
      {"--port 0 --key-env STAND_IN_KEY --server " + kConfig, 2, "--link is required"},
      {"--port 0" + good + " --link HXNPR6W1:op-2:Pilot_Two", 2, "--link code HXNPR6W1 is not 8 of A-Z and 2-9"},
      {"--port 0" + good + " --link K2M3N4P5:Op-2:Pilot_Two", 2, "--link operator Op-2 is not an identifier"},
      {"--port 0" + good + " --link K2M3N4P5:op-2:_Pilot", 2, "--link handle _Pilot is not a handle"},
      {"--port 0" + good + " --link K2M3N4P5:op-2", 2, "--link is CODE:OPERATOR:HANDLE"},
      {"--port 0" + good + " --link HXNPR6WQ:op-2:Pilot_Two", 2, "--link code HXNPR6WQ is given twice"},
      {"--port 0" + good + " --fault sideways", 2, "unknown fault sideways"},
      {"--port 0" + good + " --fault delay-ms:soon", 2, "unknown fault delay-ms:soon"},
      {"--port 0" + good + " --server-endpoint 127.0.0.1", 2, "--server-endpoint is HOST:PORT"},
      {"--port 0" + good + " --server-endpoint 127.0.0.1:0", 2, "--server-endpoint is not a port from 1 to 65535"},
      {"--port 0 --key-env STAND_IN_KEY_UNSET --server " + kConfig + " --link HXNPR6WQ:op-1:Pilot_One", 2,
       "the variable STAND_IN_KEY_UNSET is not set"},
      {"--port 0 --key-env STAND_IN_SHORT_KEY --server " + kConfig + " --link HXNPR6WQ:op-1:Pilot_One", 2,
       "the key is shorter than 32 bytes"},
      {"--port 0 --key-file " + (scratch / "short.key") + " --server " + kConfig + " --link HXNPR6WQ:op-1:Pilot_One",
       1, "short.key: the key is shorter than 32 bytes"},
      {"--port 0 --key-env STAND_IN_KEY --server " + (scratch / "none.json") + " --link HXNPR6WQ:op-1:Pilot_One", 2,
       "none.json"},
      {"--port 0 --key-env STAND_IN_KEY --server " + (scratch / "empty.json") + " --link HXNPR6WQ:op-1:Pilot_One", 1,
       "community-stand-in: error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    // The variables are set for this one command. STAND_IN_KEY_UNSET is not among them, which its
    // case relies on.
    const auto outcome = qorv_testing::run_captured(
        "STAND_IN_KEY=" + kKey + " STAND_IN_SHORT_KEY=" + kKey.substr(0, 62) + " " + program + " " + c.arguments);
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    // Searched for as a part of the error output, so the tool's name or a scratch path may
    // surround it.
    EXPECT_NE(outcome.err.find(c.error), std::string::npos) << outcome.err;
    // Empty standard output means the listening line was never printed: each of these is found
    // before the port is opened to clients.
    EXPECT_EQ(outcome.out, "");
  }
}

// The game's HTTP client's answer to one request: the transport result, the
// HTTP status and the body.
struct ClientAnswer {
  // Starts at a value that is not the 0 of a good transfer, so a call that ran out of time cannot
  // pass for one.
  int transport = -100;
  int status = 0;
  std::string body;
};

ClientAnswer through_game_client(std::uint32_t method, const std::string& path, const std::string& token = "",
                                 const std::string& body = "") {
  namespace ch = qorv_entry_abi::community_http;
  // The path, token and body are passed as plain pointers; the strings belong to the caller and
  // live until this function returns, which is after the answer or the time limit.
  const int id = communityHttpStart(method, path.c_str(), token.c_str(), body.data(), body.size());
  EXPECT_GE(id, 1) << path;
  // Static, so that the large buffer is set up once. The next call overwrites it, and the answer
  // is therefore copied out before returning.
  static std::vector<std::uint8_t> buffer(ch::kMaxResponseBytes);
  qorv_native::community::CommunityHttpPoll record;
  record.body = buffer.data();
  record.capacity = buffer.size();
  // 2000 rounds of 5 milliseconds give an answer at least 10 seconds to arrive.
  for (int i = 0; i < 2000; ++i) {
    if (communityHttpPoll(&record) == ch::kDone) {
      // Only one request is under way at a time here, so the answer must carry the id that was
      // just handed out.
      EXPECT_EQ(record.request_id, static_cast<std::uint32_t>(id));
      return {record.transport_result, record.http_status,
              std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(record.body_length))};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ADD_FAILURE() << "no answer to " << path;
  return {};
}

// The client is process-wide: each test starts it on its stand-in's origin
// and stops it at the end.
class GameHttpClient : public testing::Test {
 protected:
  void start(const StandIn& stand_in) {
    const std::string origin = "http://127.0.0.1:" + std::to_string(stand_in.port());
    // An assertion in a helper leaves the helper only. The test goes on, and its requests then
    // record failures too.
    ASSERT_EQ(communityHttpInit(origin.c_str()), 0);
  }
  void TearDown() override { communityHttpShutdown(); }
};

// These three are what the client's start call takes as its method.
constexpr std::uint32_t kGet = 0;
constexpr std::uint32_t kPost = 1;
constexpr std::uint32_t kDelete = 2;

TEST_F(GameHttpClient, TheLobbysRequestsAreAllAnswered) {
  StandIn stand_in;
  start(stand_in);
  // What the game's client sends (Accept, the bearer, a JSON content type
  // exactly with a body) is what the stand-in asks for.
  EXPECT_EQ(through_game_client(kGet, kServersPath).status, 200);
  const ClientAnswer linked = through_game_client(kPost, "/api/v1/device-sessions", "",
                                                  R"({"code":"HXNPR6WQ","deviceName":"Vortanis Game Client"})");
  ASSERT_EQ(linked.status, 200) << linked.body;
  const std::string token = text(parsed(linked.body).root(), "accessToken");
  // The raw bytes are compared, so the answer reaches the game's side unchanged by the client.
  EXPECT_EQ(through_game_client(kGet, "/api/v1/party", token).body, R"({"apiVersion":"v1","party":null})");
  EXPECT_EQ(through_game_client(kPost, "/api/v1/party", token).status, 200);
  EXPECT_TRUE(stand_in.logged("request method=POST path=/api/v1/party auth=ok body=- status=200"));
  const ClientAnswer placed = through_game_client(kPost, "/api/v1/party/placement", token, placement_body(1));
  EXPECT_EQ(placed.status, 200) << placed.body;
  EXPECT_EQ(through_game_client(kGet, "/api/v1/party/placement", token).status, 200);
  const ClientAnswer left = through_game_client(kDelete, "/api/v1/party", token);
  // An answer without a body counts as a complete transfer. A client that waited for one would
  // fail here.
  EXPECT_EQ(left.transport, 0);
  EXPECT_EQ(left.status, 204);
  EXPECT_EQ(left.body, "");
  const ClientAnswer unlinked = through_game_client(kGet, "/api/v1/party");
  // The client hands out no headers, so the head is left empty. expect_problem looks at the status
  // and the body only.
  expect_problem(Reply{unlinked.status, "", unlinked.body}, 401, "device-link-required");
}

TEST_F(GameHttpClient, AnOversizedAnswerIsDroppedAndTheNextOneComesWhole) {
  StandIn stand_in({"--fault", "oversize"});
  start(stand_in);
  const ClientAnswer dropped = through_game_client(kGet, kServersPath);
  EXPECT_EQ(dropped.transport, -6);
  EXPECT_TRUE(stand_in.logged("request method=GET path=" + kServersPath + " auth=none body=- status=200"));
  const ClientAnswer next = through_game_client(kGet, kServersPath);
  // Dropping one answer must not spoil the client: the next request on the same running client
  // succeeds.
  EXPECT_EQ(next.transport, 0);
  EXPECT_EQ(next.status, 200);
  EXPECT_TRUE(qorv_json::parse(next.body).has_value()) << next.body;
}

// What the game's reader and acceptance rules make of an answer to a request
// of `kind`: whether it decodes and is acceptable.
bool game_accepts(std::uint8_t kind, const Reply& reply, std::uint64_t required_slots = 1) {
  namespace community = qorv_game_product::community;
  // The kind selects which document is expected. As used below, 5 is the directory, 0 the link, 1
  // to 3 reading, creating and joining a party, 6 placing it and 7 reading the placement.
  const auto document =
      community::decode_success(kind, {reinterpret_cast<const std::uint8_t*>(reply.body.data()), reply.body.size()});
  // An answer that does not decode is refused without asking the acceptance rules. required_slots
  // is given as the party's size in the placement checks.
  return document && community::acceptable(*document, required_slots);
}

bool game_reads_problem(const Reply& reply) {
  const auto problem = qorv_game_product::community::Problem::from_json_slice(
      {reinterpret_cast<const std::uint8_t*>(reply.body.data()), reply.body.size()});
  // Reading and validity are separate steps, so a problem that parses can still be refused for its
  // content.
  return problem && problem->valid();
}

TEST(CommunityStandIn, TheGameReaderAcceptsEveryAnswer) {
  StandIn stand_in;
  EXPECT_TRUE(game_accepts(5, stand_in.send("GET", kServersPath)));
  const Reply linked = stand_in.send("POST", "/api/v1/device-sessions", R"({"code":"HXNPR6WQ","deviceName":"V"})");
  EXPECT_TRUE(game_accepts(0, linked));
  const std::string token = text(parsed(linked.body).root(), "accessToken");
  const std::string member = stand_in.link("K2M3N4P5");
  EXPECT_TRUE(game_accepts(1, stand_in.send("GET", "/api/v1/party", "", token)));
  const Reply created = stand_in.send("POST", "/api/v1/party", "", token);
  EXPECT_TRUE(game_accepts(2, created));
  const std::string code = text(*parsed(created.body).root().find("party"), "inviteCode");
  EXPECT_TRUE(
      game_accepts(3, stand_in.send("POST", "/api/v1/party/join", R"({"inviteCode":")" + code + R"("})", member)));
  // Read before anything was placed: the null placement has to be acceptable as well, since that
  // is what a waiting member gets.
  EXPECT_TRUE(game_accepts(7, stand_in.send("GET", "/api/v1/party/placement", "", token), 2));
  // The join made the party two strong and its revision 2, hence the 2 in the body and the 2
  // required slots.
  EXPECT_TRUE(game_accepts(6, stand_in.send("POST", "/api/v1/party/placement", placement_body(2), token), 2));
  EXPECT_TRUE(game_accepts(7, stand_in.send("GET", "/api/v1/party/placement", "", member), 2));
  // This refusal and the two after it are a 403, a 404 and a 401, so the reader sees problems from
  // different checks.
  EXPECT_TRUE(game_reads_problem(stand_in.send("POST", "/api/v1/party/placement", placement_body(2), member)));
  EXPECT_TRUE(game_reads_problem(stand_in.send("GET", "/api/v1/nothing")));
  EXPECT_TRUE(game_reads_problem(stand_in.send("GET", "/api/v1/party")));
}

TEST(CommunityStandIn, TheGameReaderRefusesEachBrokenAnswer) {
  // Each of these spoils the same directory answer that the test above accepts, so the fault alone
  // explains the refusal.
  for (const std::string fault : {"extra-key", "duplicate-key", "api-v2", "malformed"}) {
    SCOPED_TRACE(fault);
    StandIn stand_in({"--fault", fault});
    EXPECT_FALSE(game_accepts(5, stand_in.send("GET", kServersPath)));
  }
  StandIn upper({"--fault", "problem-upper"});
  // The capital letter in the code is enough for the game to refuse the problem, although all five
  // members are there.
  EXPECT_FALSE(game_reads_problem(upper.send("GET", "/api/v1/nothing")));
  StandIn two({"--fault", "two-tickets"});
  // The document itself parses, as the fault test shows, and the game refuses it for its second
  // ticket. A party of one fits the default of one required slot.
  EXPECT_FALSE(game_accepts(6, place_solo(two)));
}

}  // namespace
}  // namespace community_stand_in_test
