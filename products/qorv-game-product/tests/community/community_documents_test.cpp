/*
 * Tests how the community service's JSON answers are read and which texts they may hold. Builder
 * functions make valid documents as editable Json trees; a test changes something, renders the
 * tree with dump() and passes the text to outcome(), which decodes it and then asks acceptable().
 * The two stages matter: malformed JSON, a wrong type or an unexpected key fails the decode, while
 * a value that reads but breaks a rule is refused afterwards. The text forms are also tested
 * directly, and the last test scans freed memory for credentials. Builders return fresh values, so
 * no test depends on another.
 */
#include "qorv_game_product/community/community_documents.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qorv_game_product/community/text_forms.h"
#include "qorv_testing/freed_memory_scan.h"

namespace community_documents_test {
namespace {

namespace community = qorv_game_product::community;

// A JSON value that a test edits before writing it out: members keep their
// order and may repeat, so a test can write what a strict reader must refuse.
class Json {
 public:
  // Puts the text into the output untouched and unchecked. This is how a test writes what the
  // other factories cannot: 1e1, tru or a null go into the body exactly as given.
  static Json raw(std::string text) {
    Json json;
    json.raw_ = std::move(text);
    return json;
  }
  static Json text(std::string_view value) {
    std::string quoted = "\"";
    for (const char c : value) {
      if (static_cast<unsigned char>(c) < 0x20) {
        // The escape is six characters, and with the terminator it needs 7 of these 8 bytes.
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
        quoted += escape;
        continue;
      }
      if (c == '"' || c == '\\') quoted += '\\';
      quoted += c;
    }
    return raw(quoted + "\"");
  }
  static Json number(std::uint64_t value) { return raw(std::to_string(value)); }
  static Json boolean(bool value) { return raw(value ? "true" : "false"); }
  static Json object(std::vector<std::pair<std::string, Json>> members) {
    Json json;
    json.kind_ = Kind::Object;
    // Going through append() keeps keys_ and values_ the same length. A key given twice is kept
    // twice.
    for (auto& [key, value] : members) json.append(key, std::move(value));
    return json;
  }
  static Json array(std::vector<Json> items) {
    Json json;
    json.kind_ = Kind::Array;
    json.values_ = std::move(items);
    return json;
  }

  // The member with this key (which must exist), or the array's element.
  Json& operator[](std::string_view key) {
    // The first match wins when a key is repeated. A miss records a failure without stopping the
    // test, and the object itself is returned, as a reference has to refer to something.
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      if (keys_[i] == key) return values_[i];
    }
    ADD_FAILURE() << "no member " << key;
    return *this;
  }
  // Reaches a child by position, in an array or an object; an index past the end throws
  // std::out_of_range.
  Json& at(std::size_t index) { return values_.at(index); }
  std::size_t size() const { return values_.size(); }

  // Replaces an existing member in place, so its position among the keys stays the same; append()
  // is the way to add a new one. Returning the object lets calls be chained and the result be
  // dumped in one expression.
  Json& set(std::string_view key, Json value) {
    (*this)[key] = std::move(value);
    return *this;
  }
  // Does not look for an equal key, which is what lets a test write the same key twice.
  Json& append(std::string key, Json value) {
    keys_.push_back(std::move(key));
    values_.push_back(std::move(value));
    return *this;
  }
  // Key and value go at the same index; removing just one of them would pair the later keys with
  // the wrong values. Of a repeated key only the first is removed.
  Json& erase(std::string_view key) {
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      if (keys_[i] == key) {
        keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(i));
        values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(i));
        return *this;
      }
    }
    ADD_FAILURE() << "no member " << key;
    return *this;
  }
  // For arrays: it adds a value without a key, whereas dump() and each_object() look up keys_ at
  // each value's index when the node is an object.
  Json& push(Json item) {
    values_.push_back(std::move(item));
    return *this;
  }

  // Renders the tree recursively and adds no white space. Keys go through text(), so they are
  // escaped just as string values are, and raw values come out as stored.
  std::string dump() const {
    if (kind_ == Kind::Raw) return raw_;
    std::string out = kind_ == Kind::Object ? "{" : "[";
    for (std::size_t i = 0; i < values_.size(); ++i) {
      if (i > 0) out += ',';
      if (kind_ == Kind::Object) out += Json::text(keys_[i]).raw_ + ':';
      out += values_[i].dump();
    }
    return out + (kind_ == Kind::Object ? "}" : "]");
  }

  // Calls `visit` with the path and the object for every object of the
  // tree, this one first.
  void each_object(const std::function<void(const std::string&, Json&)>& visit, const std::string& path = "$") {
    // The visitor runs before the children are walked and the loop reads values_ afresh, so a
    // visitor may add or remove members of the object it is given. An unchanged tree is walked in
    // the same order each time, and tests use an object's position in it as an index. For
    // placement_document() that is 0 for $, 1 for $.placement, 2 for its server, 3 to 5 for the
    // server's endpoint, arena and compatibility, and 6 for $.placement.tickets[0].
    if (kind_ == Kind::Object) visit(path, *this);
    for (std::size_t i = 0; i < values_.size(); ++i) {
      values_[i].each_object(visit, kind_ == Kind::Object ? path + "." + keys_[i] : path + "[" + std::to_string(i) + "]");
    }
  }
  // Returned by value, so a caller can go through the keys while it erases from the object.
  std::vector<std::string> keys() const { return keys_; }

 private:
  enum class Kind { Raw, Object, Array };
  Kind kind_ = Kind::Raw;
  std::string raw_;
  // In an object keys_[i] names values_[i], so both have the same length; in an array keys_ stays
  // empty. A raw value uses raw_ alone.
  std::vector<std::string> keys_;
  std::vector<Json> values_;
};

constexpr std::string_view kTime = "2026-12-15T09:00:00Z";
const std::string kToken = "tQ3vW8xZ1pL5nR7kJ2mH9cF4gD6sB0aYeUiOoTrEwq";  // 42 bytes
// 59 bytes of printable ASCII without white space, inside the 32 to 768 bytes that a ticket may
// have.
const std::string kTicket = "qorv-ticket.eyJvcGVyYXRvciI6Im9wLTEifQ.c2lnbmF0dXJlLWJ5dGVz";
// 64 lower-case hexadecimal digits, the one length and case a packet key may have. PlacementRules
// and EachFormsBounds break each of these in turn.
const std::string kPacketKey = "00112233445566778899aabbccddeeff0123456789abcdeffedcba9876543210";

Json player() {
  return Json::object({{"operatorId", Json::text("op-1")},
                       {"handle", Json::text("Pilot_One")},
                       {"createdAt", Json::text(kTime)}});
}

Json device_session() {
  return Json::object({{"apiVersion", Json::text("v1")},
                       {"player", player()},
                       {"accessToken", Json::text(kToken)},
                       {"expiresAt", Json::text(kTime)}});
}

// The handle is derived from the id, op-2 giving Pilot-op-2, so members with different ids also
// have different handles.
Json member(std::string operator_id, bool leader) {
  return Json::object({{"operatorId", Json::text(operator_id)},
                       {"handle", Json::text("Pilot-" + operator_id)},
                       {"leader", Json::boolean(leader)},
                       {"joinedAt", Json::text(kTime)}});
}

// A party of `members` members, the first one leading.
Json party(std::size_t members) {
  // Ids count up from op-1 and differ, and only the first member leads, since acceptance needs
  // both. party(0) gives an empty roster. The expiry below ends in +00:00 where the other times
  // end in Z, so the baseline covers both ways of writing UTC.
  Json roster = Json::array({});
  for (std::size_t i = 0; i < members; ++i) roster.push(member("op-" + std::to_string(i + 1), i == 0));
  return Json::object({{"partyId", Json::text("party-1")},
                       {"inviteCode", Json::text("HXNPR6WQ")},
                       {"revision", Json::number(1)},
                       {"members", std::move(roster)},
                       {"createdAt", Json::text(kTime)},
                       {"expiresAt", Json::text("2026-12-15T10:00:00+00:00")}});
}

Json party_document(std::size_t members) {
  return Json::object({{"apiVersion", Json::text("v1")}, {"party", party(members)}});
}

// 5 players and 7 free slots make up the maximum of 12, and those 7 are what tests hold
// required_slots against. The ruleset hash is in upper case and the other two hex texts are in
// lower case, so an accepted server shows that either case will do.
Json server(std::string worker_id) {
  return Json::object(
      {{"workerId", Json::text(worker_id)},
       {"displayName", Json::text("LONDON POWER GRID")},
       {"region", Json::text("gb-london")},
       {"endpoint", Json::object({{"host", Json::text("127.0.0.1")}, {"port", Json::number(47070)}})},
       {"phase", Json::text("lobby")},
       {"arena", Json::object({{"id", Json::text("rift-crucible")},
                               {"name", Json::text("Rift Crucible")},
                               {"hash", Json::text("0123456789abcdef")}})},
       {"humanPlayers", Json::number(5)},
       {"maximumPlayers", Json::number(12)},
       {"availableSlots", Json::number(7)},
       {"compatibility", Json::object({{"protocolVersion", Json::number(19)},
                                       {"buildId", Json::text("qorv-alpha-0.1.7-p18")},
                                       {"rulesetId", Json::text("power-grid-v1")},
                                       {"rulesetHash", Json::text("ABCDEF0123456789")}})},
       {"configFingerprint", Json::text("fedcba9876543210")},
       {"official", Json::boolean(true)},
       {"updatedAt", Json::text(kTime)},
       {"leaseExpiresAt", Json::text(kTime)}});
}

Json directory(std::size_t servers) {
  Json list = Json::array({});
  // Ids count up from worker-0 and differ, since a directory that names a worker twice is refused.
  for (std::size_t i = 0; i < servers; ++i) list.push(server("worker-" + std::to_string(i)));
  return Json::object({{"apiVersion", Json::text("v1")}, {"generatedAt", Json::text(kTime)}, {"servers", std::move(list)}});
}

Json ticket() {
  return Json::object({{"operatorId", Json::text("op-1")},
                       {"ticket", Json::text(kTicket)},
                       {"packetKey", Json::text(kPacketKey)},
                       {"expiresAt", Json::text(kTime)}});
}

Json placement_document() {
  return Json::object({{"apiVersion", Json::text("v1")},
                       {"placement", Json::object({{"placementId", Json::text("placement-1")},
                                                   {"partyId", Json::text("party-1")},
                                                   {"server", server("worker-1")},
                                                   {"tickets", Json::array({ticket()})},
                                                   {"expiresAt", Json::text(kTime)}})}});
}

Json problem() {
  return Json::object({{"type", Json::text("about:blank")},
                       {"title", Json::text("Conflict")},
                       {"status", Json::number(409)},
                       {"code", Json::text("party_full")},
                       {"detail", Json::text("The party already has six members.")}});
}

// Reads the characters as bytes without copying them, so the text must outlive the span.
std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::optional<community::SuccessDocument> decode(std::uint8_t kind, const std::string& body) {
  return community::decode_success(kind, bytes(body));
}

// DecodeFails means that decode_success() gave no document; Refused means that it gave one and
// acceptable() turned it down. Keeping them apart shows which stage stopped a body, so a test
// notices when a check moves from one stage to the other.
enum class Outcome { DecodeFails, Refused, Accepted };

// GoogleTest finds this function through the namespace of Outcome and prints these words when a
// comparison fails.
void PrintTo(Outcome outcome, std::ostream* out) {
  switch (outcome) {
    case Outcome::DecodeFails: *out << "decode fails"; break;
    case Outcome::Refused: *out << "refused"; break;
    case Outcome::Accepted: *out << "accepted"; break;
  }
}

// What becomes of `body` as the answer to a request of `kind`, for a party of
// `required_slots` members.
Outcome outcome(std::uint8_t kind, const std::string& body, std::uint64_t required_slots = 1) {
  const auto document = decode(kind, body);
  if (!document) return Outcome::DecodeFails;
  // required_slots is used at this stage alone, so it can turn Accepted into Refused but has no
  // say in whether a body decodes.
  return community::acceptable(*document, required_slots) ? Outcome::Accepted : Outcome::Refused;
}

struct Sample {
  std::uint8_t kind;
  Json document;
};

// One valid document of every kind that carries a body.
std::vector<Sample> every_document() {
  // Kinds 2 and 3 read the same document as 1, and 6 the same as 7, so one kind stands for each
  // shape. Kind 4 is left out because its body is not read. Two members and two servers let the
  // walks reach an array element past the first.
  return {{0, device_session()}, {1, party_document(2)}, {5, directory(2)}, {7, placement_document()}};
}

// Decodes a document of each of the four shapes and compares what was read with what the builders
// wrote. session, party and placement refer into document, so each block finishes its checks
// before the next assignment replaces what they refer to. std::get throws when the kind produced
// another alternative, which also fails the test.
TEST(CommunityDocuments, EveryDocumentReadsFieldByField) {
  std::string body = device_session().dump();
  auto document = decode(0, body);
  ASSERT_TRUE(document);
  const auto& session = std::get<community::DeviceSession>(*document);
  EXPECT_EQ(session.player.operator_id, "op-1");
  EXPECT_EQ(session.player.handle, "Pilot_One");
  EXPECT_EQ(community::secret_text(session.access_token), kToken);
  EXPECT_TRUE(community::acceptable(*document, 1));

  body = party_document(2).dump();
  document = decode(3, body);
  ASSERT_TRUE(document);
  const auto& party = *std::get<community::PartyState>(*document).party;
  EXPECT_EQ(party.invite_code, "HXNPR6WQ");
  EXPECT_EQ(party.revision, 1u);
  // Stops the test on a wrong size, because the lines below index the members and would read past
  // the end.
  ASSERT_EQ(party.members.size(), 2u);
  EXPECT_EQ(party.members[1].operator_id, "op-2");
  EXPECT_EQ(party.members[1].handle, "Pilot-op-2");
  EXPECT_TRUE(party.members[0].leader);
  EXPECT_FALSE(party.members[1].leader);
  EXPECT_EQ(party.expires_at, "2026-12-15T10:00:00+00:00");
  EXPECT_TRUE(community::acceptable(*document, 2));

  body = placement_document().dump();
  document = decode(6, body);
  ASSERT_TRUE(document);
  const auto& placement = *std::get<community::PlacementState>(*document).placement;
  const community::Server& server = placement.server;
  EXPECT_EQ(server.worker_id, "worker-1");
  EXPECT_EQ(server.display_name, "LONDON POWER GRID");
  EXPECT_EQ(server.region, "gb-london");
  EXPECT_EQ(server.endpoint.host, "127.0.0.1");
  EXPECT_EQ(server.endpoint.port, 47070);
  EXPECT_EQ(server.phase, "lobby");
  EXPECT_EQ(server.arena.id, "rift-crucible");
  EXPECT_EQ(server.arena.name, "Rift Crucible");
  EXPECT_EQ(server.arena.hash, "0123456789abcdef");
  EXPECT_EQ(server.human_players, 5);
  EXPECT_EQ(server.maximum_players, 12);
  EXPECT_EQ(server.available_slots, 7);
  EXPECT_EQ(server.compatibility.protocol_version, 19);
  EXPECT_EQ(server.compatibility.build_id, "qorv-alpha-0.1.7-p18");
  EXPECT_EQ(server.compatibility.ruleset_id, "power-grid-v1");
  EXPECT_EQ(server.compatibility.ruleset_hash, "ABCDEF0123456789");
  EXPECT_EQ(server.config_fingerprint, "fedcba9876543210");
  EXPECT_TRUE(server.official);
  ASSERT_EQ(placement.tickets.size(), 1u);
  EXPECT_EQ(placement.tickets[0].operator_id, "op-1");
  EXPECT_EQ(community::secret_text(placement.tickets[0].ticket), kTicket);
  EXPECT_EQ(community::secret_text(placement.tickets[0].packet_key), kPacketKey);
  EXPECT_TRUE(community::acceptable(*document, 1));

  body = directory(3).dump();
  document = decode(5, body);
  ASSERT_TRUE(document);
  const auto& servers = std::get<community::ServerList>(*document).servers;
  ASSERT_EQ(servers.size(), 3u);
  EXPECT_EQ(servers[2].worker_id, "worker-2");
  EXPECT_TRUE(community::acceptable(*document, 1));
}

// Kinds 1 to 3 share the party shape, and 6 and 7 the placement shape. A document of another shape
// holds keys that the kind does not know, so it fails the decode and is not merely refused.
TEST(CommunityDocuments, EachKindReadsItsOwnDocument) {
  for (const std::uint8_t kind : {1, 2, 3}) EXPECT_EQ(outcome(kind, party_document(1).dump()), Outcome::Accepted);
  for (const std::uint8_t kind : {6, 7}) EXPECT_EQ(outcome(kind, placement_document().dump()), Outcome::Accepted);
  // Another kind's document does not read.
  EXPECT_EQ(outcome(0, party_document(1).dump()), Outcome::DecodeFails);
  EXPECT_EQ(outcome(5, placement_document().dump()), Outcome::DecodeFails);
  EXPECT_EQ(outcome(7, directory(1).dump()), Outcome::DecodeFails);
  // Kinds past 7 have no document.
  for (const std::uint8_t kind : {8, 255}) EXPECT_FALSE(decode(kind, party_document(1).dump())) << int{kind};
}

TEST(CommunityDocuments, PartyLeaveIsNotReadAndEveryOtherKindNeedsABody) {
  // The bodies run from nothing at all to bytes that are not even UTF-8, and kind 4 answers
  // PartyLeft to each of them.
  for (const std::string body : {"", "{}", "not json at all", "\xff\xfe"}) {
    const auto document = decode(4, body);
    ASSERT_TRUE(document) << body;
    EXPECT_TRUE(std::holds_alternative<community::PartyLeft>(*document));
  }
  for (const std::uint8_t kind : {0, 1, 2, 3, 5, 6, 7}) {
    // int{} makes a failure message show the kind as a number; a std::uint8_t would be streamed as
    // a character.
    EXPECT_FALSE(decode(kind, "")) << int{kind};
    EXPECT_FALSE(decode(kind, " \t\r\n ")) << int{kind};
  }
}

TEST(CommunityDocuments, AMissingOrNullPartyOrPlacementIsNone) {
  // One body leaves the key out and the other gives null. Both have to read as a document that
  // holds no party, and such a document is acceptable.
  for (const std::string body : {R"({"apiVersion":"v1"})", R"({"party":null,"apiVersion":"v1"})"}) {
    const auto document = decode(1, body);
    ASSERT_TRUE(document) << body;
    EXPECT_FALSE(std::get<community::PartyState>(*document).party);
    EXPECT_TRUE(community::acceptable(*document, 1));
  }
  for (const std::string body : {R"({"apiVersion":"v1"})", R"({"apiVersion":"v1","placement":null})"}) {
    const auto document = decode(7, body);
    ASSERT_TRUE(document) << body;
    EXPECT_FALSE(std::get<community::PlacementState>(*document).placement);
    EXPECT_TRUE(community::acceptable(*document, 1));
  }
  // Null stands for nothing else.
  Json session = device_session();
  // An expiry of null fails at the decode, before any rule about times is asked.
  EXPECT_EQ(outcome(0, session.set("expiresAt", Json::raw("null")).dump()), Outcome::DecodeFails);
  // A null party still counts as seen. A reader that looked for repeats by asking whether a party
  // is already there would let the second null through.
  EXPECT_EQ(outcome(1, R"({"apiVersion":"v1","party":null,"party":null})"), Outcome::DecodeFails);
}

// Erases one key at a time from one object at a time, at every depth. The first walk collects the
// paths, a second one fetches the keys of the chosen object, and a third erases one of these from
// a fresh copy, so a failure can name both the object and the key.
TEST(CommunityDocuments, EveryOtherKeyIsRequired) {
  // every_document() returns a temporary that the range-for keeps alive for the whole loop, so
  // sample can refer into it.
  for (Sample& sample : every_document()) {
    std::vector<std::string> paths;
    sample.document.each_object([&](const std::string& path, Json&) { paths.push_back(path); });
    for (std::size_t object = 0; object < paths.size(); ++object) {
      std::vector<std::string> keys;
      std::size_t at = 0;
      sample.document.each_object([&](const std::string&, Json& json) {
        if (at++ == object) keys = json.keys();
      });
      for (const std::string& key : keys) {
        // At the top level a missing party or placement means that there is none, so leaving it
        // out is no error. Below the top level no key is exempt.
        if (object == 0 && (key == "party" || key == "placement")) continue;
        Json copy = sample.document;
        // at counts the objects met so far, so it starts from 0 for each walk. Left as it was, it
        // would already be past the wanted index, nothing would be erased, and the intact document
        // would be accepted.
        at = 0;
        copy.each_object([&](const std::string&, Json& json) {
          if (at++ == object) json.erase(key);
        });
        EXPECT_EQ(outcome(sample.kind, copy.dump()), Outcome::DecodeFails) << paths[object] << " without " << key;
      }
    }
  }
}

// Spoils each object of each document in three separate copies: one gets an unknown key, one has
// its first key twice, and one has the first letter of its last key in the other case. The third
// also shows that keys are matched exactly, because a reader that ignored case would accept it.
TEST(CommunityDocuments, AnUnknownOrRepeatedKeyAtAnyDepthFailsTheDecode) {
  for (Sample& sample : every_document()) {
    std::size_t objects = 0;
    sample.document.each_object([&](const std::string&, Json&) { ++objects; });
    for (std::size_t object = 0; object < objects; ++object) {
      Json extra = sample.document;
      Json repeated = sample.document;
      Json differing_case = sample.document;
      std::string path;
      std::size_t at = 0;
      extra.each_object([&](const std::string& where, Json& json) {
        if (at++ == object) {
          path = where;
          json.append("extra", Json::number(1));
        }
      });
      at = 0;
      // The visitor appends to the object it is visiting, and the walk then goes on over the
      // longer list. at has passed the chosen index by then, so no second object is changed.
      repeated.each_object([&](const std::string&, Json& json) {
        if (at++ == object) {
          const std::string key = json.keys().front();
          json.append(key, Json(json[key]));  // the same key with an equal value
        }
      });
      at = 0;
      differing_case.each_object([&](const std::string&, Json& json) {
        if (at++ != object) return;
        // The member is taken out and put back at the end, where it already stood, so the key's
        // case is the one thing that changes.
        std::string key = json.keys().back();
        Json value = json[key];
        json.erase(key);
        // The two cases of an ASCII letter differ in the bit 0x20: 'e', 0x65, becomes 'E', 0x45.
        // This relies on the chosen key beginning with a letter.
        key.front() = static_cast<char>(key.front() ^ 0x20);
        json.append(key, std::move(value));
      });
      EXPECT_EQ(outcome(sample.kind, extra.dump()), Outcome::DecodeFails) << path << " with an extra key";
      EXPECT_EQ(outcome(sample.kind, repeated.dump()), Outcome::DecodeFails) << path << " with a key twice";
      EXPECT_EQ(outcome(sample.kind, differing_case.dump()), Outcome::DecodeFails) << path << " with a key's case changed";
    }
    // Keys may come in any order.
    Json reordered = sample.document;
    // Moves the first member of each object to the end, in all objects at once, so the order is
    // shown to be free in nested objects as well as at the top.
    reordered.each_object([](const std::string&, Json& json) {
      const std::string key = json.keys().front();
      Json value = json[key];
      json.erase(key);
      json.append(key, std::move(value));
    });
    // 2 is the size of the sample party, and the 7 free slots of the placement's server cover it,
    // so no sample is refused for lack of room.
    EXPECT_EQ(outcome(sample.kind, reordered.dump(), 2), Outcome::Accepted) << reordered.dump();
  }
}

TEST(CommunityDocuments, OnlyWhiteSpaceMayStandAroundTheDocument) {
  const std::string party = party_document(1).dump();
  struct Row {
    std::string body;
    Outcome expected;
  };
  // The last four rows damage {"apiVersion":"v1"}, which undamaged is a complete answer without a
  // party, so their syntax is the sole reason for the failure. The NUL is added as std::string(1,
  // '\0') because appending it as a C string would add nothing.
  const std::vector<Row> rows = {
      {" \t\r\n" + party + " \n\n\r\t ", Outcome::Accepted},
      {party + " {}", Outcome::DecodeFails},
      {party + party, Outcome::DecodeFails},
      {party + "x", Outcome::DecodeFails},
      {party + ",", Outcome::DecodeFails},
      {party + "\f", Outcome::DecodeFails},  // form feed is not JSON white space
      {party + std::string(1, '\0'), Outcome::DecodeFails},
      {"\xef\xbb\xbf" + party, Outcome::DecodeFails},  // a byte-order mark
      {"[" + party + "]", Outcome::DecodeFails},
      {party.substr(0, party.size() - 1), Outcome::DecodeFails},
      {R"({"apiVersion":"v1",})", Outcome::DecodeFails},
      {R"({"apiVersion" "v1"})", Outcome::DecodeFails},
      {R"({"apiVersion":"v1"]})", Outcome::DecodeFails},
      {R"({'apiVersion':'v1'})", Outcome::DecodeFails},
  };
  for (const Row& row : rows) EXPECT_EQ(outcome(1, row.body), row.expected) << row.body;
}

// The values go in as raw text, since Json::number() can write neither a malformed number nor one
// above 64 bits. Two outcomes keep width and range apart: a maximumPlayers of 256 does not read at
// all, while 25 reads and is refused for being above 24. The 13 for humanPlayers and
// availableSlots is one more than the server's maximum of 12.
TEST(CommunityDocuments, IntegersAreUnsignedWholeNumbersWithinTheirWidth) {
  struct Row {
    std::string key;
    std::string value;
    Outcome expected;
  };
  // Into a one-server directory; maximumPlayers 0 and 25 read but break
  // Server::valid.
  const std::vector<Row> server_rows = {
      {"maximumPlayers", "24", Outcome::Accepted},
      {"maximumPlayers", "256", Outcome::DecodeFails},
      {"maximumPlayers", "-1", Outcome::DecodeFails},
      {"maximumPlayers", "-0", Outcome::DecodeFails},
      {"maximumPlayers", "12.0", Outcome::DecodeFails},
      {"maximumPlayers", "1e1", Outcome::DecodeFails},
      {"maximumPlayers", "12E0", Outcome::DecodeFails},
      {"maximumPlayers", "012", Outcome::DecodeFails},
      {"maximumPlayers", "\"12\"", Outcome::DecodeFails},
      {"maximumPlayers", "true", Outcome::DecodeFails},
      {"maximumPlayers", "null", Outcome::DecodeFails},
      {"maximumPlayers", "0", Outcome::Refused},
      {"maximumPlayers", "25", Outcome::Refused},
      {"humanPlayers", "0", Outcome::Accepted},
      {"humanPlayers", "13", Outcome::Refused},
      {"availableSlots", "13", Outcome::Refused},
      {"official", "1", Outcome::DecodeFails},
      {"official", "\"true\"", Outcome::DecodeFails},
      {"official", "tru", Outcome::DecodeFails},
  };
  // Each row edits a freshly built document, so no earlier value is left over to influence the
  // outcome.
  for (const Row& row : server_rows) {
    Json document = directory(1);
    document["servers"].at(0).set(row.key, Json::raw(row.value));
    EXPECT_EQ(outcome(5, document.dump()), row.expected) << row.key << "=" << row.value;
  }
  // 65535 is 2^16 - 1, the largest 16-bit value. 65536 would wrap to 0, and a port of 0 is
  // Refused, so expecting DecodeFails tells a detected overflow from a wrapped number.
  const std::vector<Row> port_rows = {
      {"port", "65535", Outcome::Accepted},
      {"port", "65536", Outcome::DecodeFails},
      {"port", "0", Outcome::Refused},
  };
  for (const Row& row : port_rows) {
    Json document = directory(1);
    document["servers"].at(0)["endpoint"].set(row.key, Json::raw(row.value));
    EXPECT_EQ(outcome(5, document.dump()), row.expected) << row.key << "=" << row.value;
  }
  // 18446744073709551615 is 2^64 - 1. One more would wrap to 0 and be Refused, and
  // 99999999999999999999 would wrap to 7766279631452241919, an ordinary revision, and be Accepted.
  // DecodeFails for both means that the overflow is noticed.
  const std::vector<Row> revision_rows = {
      {"revision", "18446744073709551615", Outcome::Accepted},
      {"revision", "18446744073709551616", Outcome::DecodeFails},
      {"revision", "99999999999999999999", Outcome::DecodeFails},
      {"revision", "1.5", Outcome::DecodeFails},
      {"revision", "0", Outcome::Refused},
  };
  for (const Row& row : revision_rows) {
    Json document = party_document(1);
    document["party"].set(row.key, Json::raw(row.value));
    EXPECT_EQ(outcome(1, document.dump()), row.expected) << row.key << "=" << row.value;
  }
  // Being accepted does not prove that the number is right, so it is read back here; a detour
  // through a double would round 2^64 - 1 up to 2^64. The body is a temporary that ends with this
  // statement, so the decoded document has to stand without it.
  const auto revision = decode(1, [] {
    Json document = party_document(1);
    document["party"].set("revision", Json::raw("18446744073709551615"));
    return document.dump();
  }());
  ASSERT_TRUE(revision);
  EXPECT_EQ(std::get<community::PartyState>(*revision).party->revision, 18446744073709551615u);
}

TEST(CommunityDocuments, TextsAreUnescapedUtf8) {
  // Puts raw_handle between quotes without escaping it and returns the handle that the reader made
  // of it, or nullopt when the decode fails. acceptable() is not asked, so texts that break the
  // rules for handles, such as a NUL, can be examined too.
  const auto read_handle = [](std::string raw_handle) -> std::optional<std::string> {
    Json document = device_session();
    document["player"].set("handle", Json::raw("\"" + raw_handle + "\""));
    const auto decoded = decode(0, document.dump());
    if (!decoded) return std::nullopt;
    return std::get<community::DeviceSession>(*decoded).player.handle;
  };
  struct Row {
    std::string raw;
    std::optional<std::string> text;
  };
  const std::vector<Row> rows = {
      {R"(Pilot\u005fOne)", "Pilot_One"},
      {R"(\"\\\/\b\f\n\r\t)", std::string("\"\\/\b\f\n\r\t")},
      {R"(a\u00e9\u20AC)", "a\xc3\xa9\xe2\x82\xac"},
      {R"(\ud83d\ude80)", "\xf0\x9f\x9a\x80"},  // a surrogate pair
      {R"(\u0000)", std::string(1, '\0')},
      {"h\xc3\xa9", "h\xc3\xa9"},
      {R"(\ud83d)", std::nullopt},  // a lone high surrogate
      {R"(\ude80x)", std::nullopt},  // a lone low surrogate
      {R"(\ud83d\u0041)", std::nullopt},
      {R"(\x41)", std::nullopt},
      {R"(\u12)", std::nullopt},
      {"tab\there", std::nullopt},  // a raw control character
      {"\xff", std::nullopt},
      {"\xc0\xaf", std::nullopt},  // an overlong form
      {"\xed\xa0\x80", std::nullopt},  // an encoded surrogate
      {"\xe2\x82", std::nullopt},  // a cut sequence
  };
  for (const Row& row : rows) EXPECT_EQ(read_handle(row.raw), row.text) << row.raw;

  // Keys are compared once unescaped.
  EXPECT_EQ(outcome(1, R"({"api\u0056ersion":"v1"})"), Outcome::Accepted);
  EXPECT_EQ(outcome(1, R"({"apiVersion":"v1","p\u0061rty":null})"), Outcome::Accepted);
  // Unescaped, both keys are apiVersion, so this is a repeated key; comparing the spellings as
  // received would miss it.
  EXPECT_EQ(outcome(1, R"({"apiVersion":"v1","apiVersio\u006e":"v1"})"), Outcome::DecodeFails);
  // A text is kept as received, spaces included, and only then checked.
  EXPECT_EQ(read_handle(" Pilot_One"), " Pilot_One");
}

TEST(CommunityDocuments, ApiVersionMustBeV1) {
  for (Sample& sample : every_document()) {
    // A wrong version reads like any other text and is refused only afterwards. "V1" and "v1 "
    // show that the comparison neither ignores case nor trims.
    for (const std::string_view version : {"v2", "V1", "v1 ", ""}) {
      Json document = sample.document;
      document.set("apiVersion", Json::text(version));
      EXPECT_EQ(outcome(sample.kind, document.dump(), 2), Outcome::Refused) << int{sample.kind} << " " << version;
    }
  }
  // The version is checked even when there is no party to look at.
  EXPECT_EQ(outcome(1, R"({"apiVersion":"v2"})"), Outcome::Refused);
}

TEST(CommunityDocuments, PartyRoster) {
  struct Row {
    const char* what;
    std::function<void(Json&)> edit;
    Outcome expected;
  };
  // Each row edits the party of a fresh document with six members, the most that a party may have,
  // so the outcome belongs to that one edit. Member at(5) is op-6, and renaming it op-2 clashes
  // with at(1). The invite code is checked without regard to case or to white space around it, so
  // " hxnpr6wq " passes, while the digit 1 is not allowed in a code and seven characters are too
  // few.
  const std::vector<Row> rows = {
      {"six members, one leader", [](Json&) {}, Outcome::Accepted},
      {"seven members", [](Json& p) { p["members"].push(member("op-7", false)); }, Outcome::Refused},
      {"no member", [](Json& p) { p.set("members", Json::array({})); }, Outcome::Refused},
      {"no leader", [](Json& p) { p["members"].at(0).set("leader", Json::boolean(false)); }, Outcome::Refused},
      {"two leaders", [](Json& p) { p["members"].at(3).set("leader", Json::boolean(true)); }, Outcome::Refused},
      {"one operator twice", [](Json& p) { p["members"].at(5).set("operatorId", Json::text("op-2")); },
       Outcome::Refused},
      {"operators differing in case only", [](Json& p) { p["members"].at(5).set("operatorId", Json::text("OP-2")); },
       Outcome::Refused},  // not an identifier
      {"a member's handle too short", [](Json& p) { p["members"].at(2).set("handle", Json::text("ab")); },
       Outcome::Refused},
      {"a member's join time without T", [](Json& p) { p["members"].at(1).set("joinedAt", Json::text("2026-12-15 09:00:00Z")); },
       Outcome::Refused},
      {"a party id in upper case", [](Json& p) { p.set("partyId", Json::text("Party-1")); }, Outcome::Refused},
      {"invite code in lower case, spaces around",
       [](Json& p) { p.set("inviteCode", Json::text(" hxnpr6wq ")); }, Outcome::Accepted},
      {"invite code with the digit 1", [](Json& p) { p.set("inviteCode", Json::text("HXNPR1WQ")); }, Outcome::Refused},
      {"invite code of seven", [](Json& p) { p.set("inviteCode", Json::text("HXNPR6W")); }, Outcome::Refused},
      {"members not an array", [](Json& p) { p.set("members", member("op-1", true)); }, Outcome::DecodeFails},
      {"leader as text", [](Json& p) { p["members"].at(0).set("leader", Json::text("true")); }, Outcome::DecodeFails},
  };
  for (const Row& row : rows) {
    Json document = party_document(6);
    row.edit(document["party"]);
    EXPECT_EQ(outcome(1, document.dump()), row.expected) << row.what;
  }
  // The document keeps all ten bytes of the invite code as received, although the check looks past
  // the spaces and the case. Code that needs the plain form has to call normalize_short_code(),
  // which gives HXNPR6WQ here.
  Json spaced = party_document(1);
  spaced["party"].set("inviteCode", Json::text(" hxnpr6wq "));
  const auto document = decode(2, spaced.dump());
  ASSERT_TRUE(document);
  EXPECT_EQ(std::get<community::PartyState>(*document).party->invite_code, " hxnpr6wq ");
}

TEST(CommunityDocuments, DirectoryBoundsAndCompatibleServers) {
  // An empty directory is a valid answer. 256 servers are the most it may list, and 257 have it
  // refused although each entry is valid by itself.
  EXPECT_EQ(outcome(5, directory(0).dump()), Outcome::Accepted);
  EXPECT_EQ(outcome(5, directory(256).dump()), Outcome::Accepted);
  EXPECT_EQ(outcome(5, directory(257).dump()), Outcome::Refused);
  Json twice = directory(3);
  // worker-0 is also the first entry, so the repeat must be found with another server standing in
  // between.
  twice["servers"].at(2).set("workerId", Json::text("worker-0"));
  EXPECT_EQ(outcome(5, twice.dump()), Outcome::Refused);
  Json one_invalid = directory(3);
  // "Lobby" is not a phase, because case counts. One invalid server has the whole directory
  // refused, whereas an incompatible one is dropped and the rest is kept.
  one_invalid["servers"].at(1).set("phase", Json::text("Lobby"));
  EXPECT_EQ(outcome(5, one_invalid.dump()), Outcome::Refused);

  // Incompatible servers are dropped from an accepted directory, in order.
  Json mixed = directory(8);
  // Each server from worker-1 on differs from the baseline in one way. Those from 1 to 5 drop out
  // whatever the party's size, worker-6 has 3 free slots in place of 7, and worker-7 is in a phase
  // that is kept just as lobby is.
  mixed["servers"].at(1).set("phase", Json::text("draining"));
  mixed["servers"].at(2).set("official", Json::boolean(false));
  mixed["servers"].at(3)["compatibility"].set("protocolVersion", Json::number(18));
  mixed["servers"].at(4)["compatibility"].set("buildId", Json::text("qorv-alpha-0.1.7-p17"));
  mixed["servers"].at(5)["compatibility"].set("rulesetId", Json::text("power-grid"));
  mixed["servers"].at(6).set("availableSlots", Json::number(3));
  mixed["servers"].at(7).set("phase", Json::text("intermission"));
  // Decodes the directory again for each call, because keep_compatible() removes servers from the
  // list it is given. Returns the ids that are left, in their order, and checks that the returned
  // count is the new size of the list.
  const auto keep = [&](std::uint64_t required_slots) {
    auto document = decode(5, mixed.dump());
    EXPECT_TRUE(document && community::acceptable(*document, required_slots));
    auto& servers = std::get<community::ServerList>(*document).servers;
    const std::size_t kept = community::keep_compatible(servers, required_slots);
    std::vector<std::string> workers;
    for (const auto& server : servers) workers.push_back(server.worker_id);
    EXPECT_EQ(kept, workers.size());
    return workers;
  };
  // For 3 players worker-6 just fits, and for 4 its 3 free slots are too few. For 8 even the 7
  // free slots of the others fall short, and the list ends up empty. acceptable() still holds for
  // 8, so room is not a condition on the directory itself.
  EXPECT_EQ(keep(3), (std::vector<std::string>{"worker-0", "worker-6", "worker-7"}));
  EXPECT_EQ(keep(4), (std::vector<std::string>{"worker-0", "worker-7"}));
  EXPECT_EQ(keep(8), (std::vector<std::string>{}));
}

TEST(CommunityDocuments, ServerValidity) {
  struct Row {
    const char* what;
    std::function<void(Json&)> edit;
    bool valid;
  };
  // These rows ask valid() of one server, apart from the rules for the list around it. The last
  // row has 12 players and 7 free slots, 19 against a maximum of 12, and is still valid: each
  // count is held against the maximum, but not their sum.
  const std::vector<Row> rows = {
      {"as built", [](Json&) {}, true},
      {"each phase", [](Json& s) { s.set("phase", Json::text("battle")); }, true},
      {"unknown phase", [](Json& s) { s.set("phase", Json::text("warmup")); }, false},
      {"host with a space", [](Json& s) { s["endpoint"].set("host", Json::text("127.0.0.1 ")); }, false},
      {"host of 63 bytes", [](Json& s) { s["endpoint"].set("host", Json::text(std::string(63, 'h'))); }, true},
      {"host of 64 bytes", [](Json& s) { s["endpoint"].set("host", Json::text(std::string(64, 'h'))); }, false},
      {"empty host", [](Json& s) { s["endpoint"].set("host", Json::text("")); }, false},
      {"display name of one byte", [](Json& s) { s.set("displayName", Json::text("L")); }, false},
      {"arena name with a line feed", [](Json& s) { s["arena"].set("name", Json::text("Rift\nCrucible")); }, false},
      {"arena hash not hex", [](Json& s) { s["arena"].set("hash", Json::text("0123456789abcdeg")); }, false},
      {"fingerprint of 7", [](Json& s) { s.set("configFingerprint", Json::text("0123456")); }, false},
      {"protocol 0", [](Json& s) { s["compatibility"].set("protocolVersion", Json::number(0)); }, false},
      {"ruleset hash of 129", [](Json& s) { s["compatibility"].set("rulesetHash", Json::text(std::string(129, 'a'))); },
       false},
      {"build id with upper case", [](Json& s) { s["compatibility"].set("buildId", Json::text("Qorv")); }, false},
      {"lease end not a time", [](Json& s) { s.set("leaseExpiresAt", Json::text("tomorrow")); }, false},
      {"more humans than free slots allow", [](Json& s) { s.set("humanPlayers", Json::number(12)); }, true},
  };
  for (const Row& row : rows) {
    Json document = directory(1);
    row.edit(document["servers"].at(0));
    const auto decoded = decode(5, document.dump());
    // A row that does not decode stops the test, since there would be no server to ask.
    ASSERT_TRUE(decoded) << row.what;
    EXPECT_EQ(std::get<community::ServerList>(*decoded).servers.at(0).valid(), row.valid) << row.what;
  }
}

TEST(CommunityDocuments, PlacementRules) {
  struct Row {
    const char* what;
    std::function<void(Json&)> edit;
    std::uint64_t party_members;
    Outcome expected;
  };
  // party_members is passed on as required_slots and held against the server's 7 free slots, so 7
  // fits and 8 does not. The server has to be compatible and not just valid: a draining,
  // unofficial or differently built one has the placement refused, where a directory would merely
  // drop it. In the packet key row, A replaces the first of 64 digits, so the length stays right
  // and the case alone is wrong.
  const std::vector<Row> rows = {
      {"as built", [](Json&) {}, 1, Outcome::Accepted},
      {"seven free slots for seven", [](Json&) {}, 7, Outcome::Accepted},
      {"seven free slots for eight", [](Json&) {}, 8, Outcome::Refused},
      {"two tickets", [](Json& p) { p["tickets"].push(ticket()); }, 1, Outcome::Refused},
      {"no ticket", [](Json& p) { p.set("tickets", Json::array({})); }, 1, Outcome::Refused},
      {"a packet key with an upper-case digit",
       [](Json& p) { p["tickets"].at(0).set("packetKey", Json::text("A" + kPacketKey.substr(1))); }, 1,
       Outcome::Refused},
      {"a packet key of 62", [](Json& p) { p["tickets"].at(0).set("packetKey", Json::text(kPacketKey.substr(2))); }, 1,
       Outcome::Refused},
      {"a ticket of 768", [](Json& p) { p["tickets"].at(0).set("ticket", Json::text(std::string(768, 't'))); }, 1,
       Outcome::Accepted},
      {"a ticket of 769", [](Json& p) { p["tickets"].at(0).set("ticket", Json::text(std::string(769, 't'))); }, 1,
       Outcome::Refused},
      {"a ticket of 31", [](Json& p) { p["tickets"].at(0).set("ticket", Json::text(std::string(31, 't'))); }, 1,
       Outcome::Refused},
      {"a ticket with a space", [](Json& p) { p["tickets"].at(0).set("ticket", Json::text(kTicket + " x")); }, 1,
       Outcome::Refused},
      {"a ticket with a non-ASCII letter",
       [](Json& p) { p["tickets"].at(0).set("ticket", Json::text(kTicket + "\xc3\xa9")); }, 1, Outcome::Refused},
      {"a ticket as a number", [](Json& p) { p["tickets"].at(0).set("ticket", Json::number(1)); }, 1,
       Outcome::DecodeFails},
      {"a draining server", [](Json& p) { p["server"].set("phase", Json::text("draining")); }, 1, Outcome::Refused},
      {"an unofficial server", [](Json& p) { p["server"].set("official", Json::boolean(false)); }, 1,
       Outcome::Refused},
      {"a server of another build",
       [](Json& p) { p["server"]["compatibility"].set("buildId", Json::text("qorv-alpha-0.1.8")); }, 1,
       Outcome::Refused},
      {"a ticket's operator not an identifier",
       [](Json& p) { p["tickets"].at(0).set("operatorId", Json::text("-op")); }, 1, Outcome::Refused},
      {"a placement id of 65", [](Json& p) { p.set("placementId", Json::text(std::string(65, 'p'))); }, 1,
       Outcome::Refused},
  };
  for (const Row& row : rows) {
    Json document = placement_document();
    row.edit(document["placement"]);
    EXPECT_EQ(outcome(6, document.dump(), row.party_members), row.expected) << row.what;
  }
}

TEST(CommunityDocuments, DeviceSessionRules) {
  struct Row {
    const char* what;
    std::function<void(Json&)> edit;
    Outcome expected;
  };
  // The access token is judged by its length alone, 32 to 512 bytes, so 512 spaces pass. 04:00 at
  // -05:00 is the same instant as 09:00 in UTC and is still refused, because a time has to be
  // written as UTC.
  const std::vector<Row> rows = {
      {"a token of 32", [](Json& d) { d.set("accessToken", Json::text(std::string(32, 'k'))); }, Outcome::Accepted},
      {"a token of 512 with spaces", [](Json& d) { d.set("accessToken", Json::text(std::string(512, ' '))); },
       Outcome::Accepted},
      {"a token of 31", [](Json& d) { d.set("accessToken", Json::text(std::string(31, 'k'))); }, Outcome::Refused},
      {"a token of 513", [](Json& d) { d.set("accessToken", Json::text(std::string(513, 'k'))); }, Outcome::Refused},
      {"a handle of 24", [](Json& d) { d["player"].set("handle", Json::text(std::string(24, 'P'))); }, Outcome::Accepted},
      {"a handle of 25", [](Json& d) { d["player"].set("handle", Json::text(std::string(25, 'P'))); }, Outcome::Refused},
      {"an expiry with an offset", [](Json& d) { d.set("expiresAt", Json::text("2026-12-15T04:00:00-05:00")); },
       Outcome::Refused},
      {"a player as an array", [](Json& d) { d.set("player", Json::array({})); }, Outcome::DecodeFails},
  };
  for (const Row& row : rows) {
    Json document = device_session();
    row.edit(document);
    EXPECT_EQ(outcome(0, document.dump()), row.expected) << row.what;
  }
}

TEST(CommunityDocuments, Problems) {
  struct Row {
    const char* what;
    std::function<void(Json&)> edit;
    bool reads;
    bool valid;
  };
  // reads says whether from_json_slice() gives a problem and valid what its valid() then answers;
  // for a row that does not read, valid is not looked at. A detail may be a single byte, where a
  // display name needs two. White space at its ends is recognised beyond ASCII, such as U+00A0,
  // and U+0085 counts as a control character. The type, the title and the status have no rule of
  // their own: empty texts and a status of 0 are valid.
  const std::vector<Row> rows = {
      {"as built", [](Json&) {}, true, true},
      {"a code with one upper-case letter", [](Json& p) { p.set("code", Json::text("party_Full")); }, true, false},
      {"a detail of 240", [](Json& p) { p.set("detail", Json::text(std::string(240, 'd'))); }, true, true},
      {"a detail of 241", [](Json& p) { p.set("detail", Json::text(std::string(241, 'd'))); }, true, false},
      {"a detail of one byte", [](Json& p) { p.set("detail", Json::text("d")); }, true, true},
      {"a detail beginning with a space", [](Json& p) { p.set("detail", Json::text(" The party is full.")); }, true,
       false},
      {"a detail ending with a no-break space",
       [](Json& p) { p.set("detail", Json::text("The party is full.\xc2\xa0")); }, true, false},
      {"a detail holding a tab", [](Json& p) { p.set("detail", Json::text("The party\tis full.")); }, true, false},
      {"a detail holding a C1 control", [](Json& p) { p.set("detail", Json::text("The party\xc2\x85is full.")); },
       true, false},
      {"an empty type and title", [](Json& p) { p.set("type", Json::text("")).set("title", Json::text("")); }, true,
       true},
      {"a status that is not the HTTP one", [](Json& p) { p.set("status", Json::number(0)); }, true, true},
      {"no type", [](Json& p) { p.erase("type"); }, false, false},
      {"an extra key", [](Json& p) { p.append("instance", Json::text("/api/v1/party")); }, false, false},
      {"a status of 65536", [](Json& p) { p.set("status", Json::number(65536)); }, false, false},
      {"a status as text", [](Json& p) { p.set("status", Json::text("409")); }, false, false},
  };
  for (const Row& row : rows) {
    Json document = problem();
    row.edit(document);
    const std::string body = document.dump();
    // Problems have an entry point of their own, so neither a kind nor acceptable() plays a part
    // here.
    const auto read = community::Problem::from_json_slice(bytes(body));
    ASSERT_EQ(read.has_value(), row.reads) << row.what;
    if (read) {
      EXPECT_EQ(read->valid(), row.valid) << row.what;
    }
  }
  // The line feed after the object is white space and must not disturb the read.
  const std::string body = problem().dump() + "\n";
  const auto read = community::Problem::from_json_slice(bytes(body));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->code, "party_full");
  EXPECT_EQ(read->detail, "The party already has six members.");
  EXPECT_EQ(read->status, 409);
  // Bodies that are not problem documents have to give nothing at all, and not a problem with
  // empty fields. That includes {}, which is sound JSON without the required keys.
  for (const std::string_view not_a_problem : {"", "<html>Bad gateway</html>", "{}", "null"}) {
    EXPECT_FALSE(community::Problem::from_json_slice(bytes(not_a_problem))) << not_a_problem;
  }
}

TEST(TextForms, EachFormsBounds) {
  struct Row {
    const char* form;
    // Each form is a plain function from a text to a bool, so one table of function pointers
    // covers them all.
    bool (*test)(std::string_view);
    // A std::string carries its length, so the 32 NUL bytes in the access token row reach the
    // function in full.
    std::string text;
    bool holds;
  };
  // Literals such as "a\x7f" "b" are split because a hex escape takes in every hex digit that
  // follows, and \x7fb would be a different escape. A timestamp is tested for its length, a T and
  // a UTC ending, not against the calendar: T, 38 zeros and Z make 40 bytes and hold, while one
  // zero more does not. In the ticket rows 31 letters and one more byte reach the minimum of 32,
  // so that byte alone decides: 0x7f passes, a vertical tab and 0x80 do not.
  const std::vector<Row> rows = {
      {"identifier", community::is_identifier, "a", true},
      {"identifier", community::is_identifier, "0.a_b-c", true},
      {"identifier", community::is_identifier, std::string(64, 'z'), true},
      {"identifier", community::is_identifier, std::string(65, 'z'), false},
      {"identifier", community::is_identifier, "", false},
      {"identifier", community::is_identifier, ".a", false},
      {"identifier", community::is_identifier, "a b", false},
      {"identifier", community::is_identifier, "aB", false},
      {"handle", community::is_handle, "abc", true},
      {"handle", community::is_handle, "9_Z-", true},
      {"handle", community::is_handle, std::string(24, 'h'), true},
      {"handle", community::is_handle, "ab", false},
      {"handle", community::is_handle, std::string(25, 'h'), false},
      {"handle", community::is_handle, "_abc", false},
      {"handle", community::is_handle, "-abc", false},
      {"handle", community::is_handle, "ab.c", false},
      {"handle", community::is_handle, "h\xc3\xa9h", false},
      {"display", community::bounded_display, "ab", true},
      {"display", community::bounded_display, "Z\xc3\xbcrich Nord", true},
      {"display", community::bounded_display, std::string(80, 'd'), true},
      {"display", community::bounded_display, std::string(81, 'd'), false},
      {"display", community::bounded_display, "a", false},
      {"display", community::bounded_display, " ab", false},
      {"display", community::bounded_display, "ab\xe3\x80\x80", false},  // U+3000 at the end
      {"display", community::bounded_display, "a\x7f" "b", false},
      {"display", community::bounded_display, "a\xc2\x9f" "b", false},
      {"display", community::bounded_display, "a\xff" "b", false},
      {"detail", community::is_detail_text, "d", true},
      {"detail", community::is_detail_text, std::string(240, 'd'), true},
      {"detail", community::is_detail_text, std::string(241, 'd'), false},
      {"detail", community::is_detail_text, "", false},
      {"hex", community::is_hex_text, "0123abCD", true},
      {"hex", community::is_hex_text, std::string(128, 'F'), true},
      {"hex", community::is_hex_text, "0123abc", false},
      {"hex", community::is_hex_text, std::string(129, 'f'), false},
      {"hex", community::is_hex_text, "0123abcx", false},
      {"timestamp", community::timestamp, "2026-12-15T09:00:00Z", true},
      {"timestamp", community::timestamp, "2026-12-15T09:00:00+00:00", true},
      {"timestamp", community::timestamp, "2026-12-15T09:00:00.123456789+00:00", true},
      {"timestamp", community::timestamp, "2026-12-15 09:00:00Z", false},
      {"timestamp", community::timestamp, "2026-12-15T04:00:00-05:00", false},
      {"timestamp", community::timestamp, "2026-12-15T9:00:00Z", false},  // 19 bytes
      {"timestamp", community::timestamp, "T" + std::string(38, '0') + "Z", true},
      {"timestamp", community::timestamp, "T" + std::string(39, '0') + "Z", false},
      {"ticket", community::is_ticket_text, std::string(32, 't'), true},
      {"ticket", community::is_ticket_text, std::string(768, '~'), true},
      {"ticket", community::is_ticket_text, std::string(31, 't'), false},
      {"ticket", community::is_ticket_text, std::string(769, 't'), false},
      {"ticket", community::is_ticket_text, std::string(31, 't') + "\v", false},
      {"ticket", community::is_ticket_text, std::string(31, 't') + "\x7f", true},
      {"ticket", community::is_ticket_text, std::string(31, 't') + "\x80", false},
      {"packet key", community::is_packet_key_text, kPacketKey, true},
      {"packet key", community::is_packet_key_text, kPacketKey.substr(1) + "F", false},
      {"packet key", community::is_packet_key_text, kPacketKey + "0", false},
      {"access token", community::is_access_token, std::string(32, '\0'), true},
      {"access token", community::is_access_token, std::string(513, 'k'), false},
      {"API version", community::is_api_version, "v1", true},
      {"API version", community::is_api_version, "v10", false},
  };
  for (const Row& row : rows) EXPECT_EQ(row.test(row.text), row.holds) << row.form << " \"" << row.text << "\"";
}

TEST(TextForms, ShortCodesNormalise) {
  struct Row {
    std::string typed;
    std::optional<std::string> code;
  };
  // White space is trimmed at both ends, U+3000 and U+00A0 included, and letters are raised to
  // upper case, but a space inside is not removed. Eight characters must remain, and 0 and 1 are
  // not among those allowed. The row with \xc3\xa9 is eight bytes long and still gives no code, so
  // a count of bytes is not enough. ABCDEFGH is a literal of its own because the escape before it
  // would take in its first letters as hex digits.
  const std::vector<Row> rows = {
      {"HXNPR6WQ", "HXNPR6WQ"},
      {" hxnpr6wq ", "HXNPR6WQ"},
      {"\t\n hXnPr6Wq\r\n", "HXNPR6WQ"},
      {"\xe3\x80\x80" "ABCDEFGH" "\xc2\xa0", "ABCDEFGH"},  // U+3000 and U+00A0 around it
      {"ZZZZ2345", "ZZZZ2345"},
      {"99998888", "99998888"},
      {"HXNPR1WQ", std::nullopt},
      {"HXNPR0WQ", std::nullopt},
      {"HXNPR6W", std::nullopt},
      {"HXNPR6WQA", std::nullopt},
      {"HXNP R6WQ", std::nullopt},
      {"HXNPR-WQ", std::nullopt},
      {"HXNPR\xc3\xa9Q", std::nullopt},
      {"", std::nullopt},
      {" \t ", std::nullopt},
      {"\xe3\x80", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(community::normalize_short_code(row.typed), row.code) << row.typed;
}

// The credentials leave no copy in memory that is given back: neither the
// reader's work nor the document, whether it is accepted, refused or not
// read to the end, and whether the credential was escaped or not.
TEST(CommunitySecrets, NoCredentialOutlivesItsDocument) {
  // The escaped form writes the same credential with its letters as \u
  // escapes, so the scan would find an unwiped unescaping copy.
  const auto escaped = [](std::string_view text) {
    std::string out;
    for (const char c : text) {
      char escape[8];
      // Widening through unsigned char keeps a byte of 0x80 or more from being sign-extended to
      // eight hex digits, which would not fit the buffer.
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
      out += escape;
    }
    return out;
  };
  struct Case {
    const char* what;
    std::uint8_t kind;
    std::string secret;
    std::string body;
    std::uint64_t required_slots = 1;
  };
  std::vector<Case> cases;
  // The document is rendered at once and tail is put after it. A tail such as "," spoils the body
  // at a point that comes after the credential, so the reader has something to clean up when it
  // fails.
  const auto add = [&](const char* what, std::uint8_t kind, const std::string& secret, Json document,
                       const std::string& tail = "", std::uint64_t required_slots = 1) {
    cases.push_back({what, kind, secret, document.dump() + tail, required_slots});
  };
  Json session = device_session();
  add("token, accepted", 0, kToken, session);
  add("token, read before a broken end", 0, kToken, session, ",");
  // Json(session) is a copy for set() to change, so session stays as built for the cases that
  // follow.
  add("token, refused", 0, kToken, Json(session).set("apiVersion", Json::text("v2")));
  add("token, escaped", 0, kToken, Json(session).set("accessToken", Json::raw("\"" + escaped(kToken) + "\"")));
  // The string opens with the whole token in escapes and then meets \q, which is not a JSON
  // escape. The unescaped text is under construction at that moment, and this partly built copy
  // has to be wiped as well.
  add("token, escaped then a bad escape", 0, kToken + "\\q",
      Json(session).set("accessToken", Json::raw("\"" + escaped(kToken) + "\\q\"")));
  Json placement = placement_document();
  add("ticket, accepted", 6, kTicket, placement);
  add("packet key, accepted", 7, kPacketKey, placement);
  // 9 is more than the 7 free slots, so the document decodes and is then refused.
  add("ticket, refused for a party larger than the free slots", 6, kTicket, placement, "", 9);
  add("ticket, read before a broken end", 7, kTicket, placement, "]");
  Json escaped_placement = placement;
  escaped_placement["placement"]["tickets"].at(0).set("ticket", Json::raw("\"" + escaped(kTicket) + "\""));
  escaped_placement["placement"]["tickets"].at(0).set("packetKey", Json::raw("\"" + escaped(kPacketKey) + "\""));
  add("ticket, escaped", 6, kTicket, escaped_placement);
  add("packet key, escaped", 6, kPacketKey, escaped_placement);
  Json second_ticket_broken = placement;
  // The first ticket is intact and comes first in the text; the second has a number for its expiry
  // and fails the decode. What was already read of the first must not be left behind.
  second_ticket_broken["placement"]["tickets"].push(Json(ticket()).set("expiresAt", Json::number(1)));
  add("ticket, a later ticket breaks", 6, kTicket, second_ticket_broken);

  for (const Case& c : cases) {
    // The first 32 bytes identify a credential and are fewer than the shortest secret here, the
    // 42-byte token, so a copy cut off after them is found too. pattern and the bodies in cases
    // outlive the scan, so releasing them is not mistaken for a leak.
    const std::string pattern = c.secret.substr(0, 32);
    std::size_t hits = 0;
    std::size_t freed = 0;
    {
      // The scan belongs to the outer block and document to the inner one, so document is
      // destroyed while the scan is still watching.
      qorv_testing::FreedMemoryScan scan(bytes(pattern));
      {
        std::optional<community::SuccessDocument> document = community::decode_success(c.kind, bytes(c.body));
        if (document) {
          (void)community::acceptable(*document, c.required_slots);
          // Moved on as the lobby takes parts over, then dropped.
          std::optional<community::SuccessDocument> taken = std::move(document);
          // An optional that was moved from still holds a value, and that value could carry bytes
          // of the credential. reset() destroys it here, and taken follows at the end of this
          // block.
          document.reset();
        }
      }
      // Read after document is gone and before the scan ends. Plain numbers carry the results out,
      // so the expectations and the memory that GoogleTest uses for them stay outside the scan.
      hits = scan.hits();
      freed = scan.freed();
    }
    EXPECT_EQ(hits, 0u) << c.what;
    // Zero hits would mean nothing if the scan had seen no freed memory, so each case must also
    // have given some back.
    EXPECT_GT(freed, 0u) << c.what;
  }

  // The scan does see a copy left behind.
  std::size_t hits = 0;
  {
    // The string built below is 84 bytes long, more than the common standard libraries keep inside
    // the string object, so it lies on the heap and is given back unwiped at the end of its block.
    // If the scan missed this, the zero hits above would prove nothing.
    qorv_testing::FreedMemoryScan scan(bytes(kToken));
    { const std::string copy = kToken + kToken; }
    hits = scan.hits();
  }
  EXPECT_GE(hits, 1u);
}

}  // namespace
}  // namespace community_documents_test
