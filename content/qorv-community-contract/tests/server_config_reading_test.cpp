// Reading the community server configuration strictly: every reading failure
// is the one malformed error, and the accepted alternative forms (records as
// arrays, enumerations as objects, absent secret references) read the same
// document as the plain form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config_rows.h"
#include "qorv_community_contract/server_config/codec.h"
#include "test_json.h"

namespace server_config_reading_test {
namespace {

using community_test::ConfigOutcome;
using community_test::ConfigRow;
using community_test::Json;
using community_test::raw;
using community_test::set;
namespace server_config = qorv_community_contract::server_config;

// A quoted JSON text, in contrast to raw, which takes the token itself: text("12") is a string
// where raw("12") is a number.
Json text(std::string_view value) { return Json::string(value); }


// Decodes bytes that must be accepted. A failure is recorded without stopping the test, because
// gtest's fatal assertions cannot be used in a function that returns a value; the caller then goes
// on with an empty configuration.
server_config::DecodedCommunityServerConfig decode_ok(const std::string& bytes) {
  auto decoded = server_config::CommunityServerConfigCodec::decode(bytes);
  EXPECT_TRUE(decoded.has_value()) << server_config::message(decoded.error());
  return decoded.value_or(server_config::DecodedCommunityServerConfig{});
}

// Every member path of an object tree ("network.udpPort"), the paths of
// objects inside arrays included ("gameplay.maps.0.id").
void member_paths(const Json& value, const std::string& prefix, std::vector<std::string>& out) {
  // The root has an empty prefix, so its keys get no leading dot.
  const auto join = [&](const std::string& key) { return prefix.empty() ? key : prefix + "." + key; };
  if (value.kind == Json::Kind::Object) {
    for (const auto& [key, member] : value.members) {
      // A section is listed before its own keys, so "network" and "network.udpPort" both appear
      // and each can be removed by itself.
      out.push_back(join(key));
      member_paths(member, join(key), out);
    }
  } else if (value.kind == Json::Kind::Array) {
    // Elements are not listed, only the keys of objects inside them: "gameplay.rotation" appears
    // but no "gameplay.rotation.0", since its elements are texts.
    for (std::size_t i = 0; i < value.items.size(); ++i) member_paths(value.items[i], join(std::to_string(i)), out);
  }
}

// Every object of the tree by path ("" for the root).
void object_paths(const Json& value, const std::string& path, std::vector<std::string>& out) {
  const auto join = [&](const std::string& key) { return path.empty() ? key : path + "." + key; };
  if (value.kind == Json::Kind::Object) {
    // Lists the object itself and not its keys, so an empty object such as a secretReferences
    // without locators is found too.
    out.push_back(path);
    for (const auto& [key, member] : value.members) object_paths(member, join(key), out);
  } else if (value.kind == Json::Kind::Array) {
    for (std::size_t i = 0; i < value.items.size(); ++i) object_paths(value.items[i], join(std::to_string(i)), out);
  }
}

// Maps come out ordered by id while the rotation stays as written, which is why "ash-basin" is the
// first map and "rift-crucible" the first in rotation.
TEST(CommunityConfigReading, TheFullFixtureDecodesWithMapsSortedAndRotationKept) {
  const auto decoded = decode_ok(community_test::fixture_text(community_test::kConfigFixture));
  const auto& document = decoded.document;
  EXPECT_EQ(document.schema_version, 1u);
  // Covers escaped quotes, a backslash, a slash and characters beyond ASCII in one text, which
  // must come out as plain UTF-8.
  EXPECT_EQ(document.administrator_reason, "Weekly rotation: \"Rift\" & Crucible \\ ops/night \u2014 caf\u00e9 crew");
  EXPECT_EQ(document.identity.environment, server_config::CommunityEnvironment::PrivateLan);
  ASSERT_EQ(document.gameplay.maps.size(), 2u);
  EXPECT_EQ(document.gameplay.maps[0].id, "ash-basin");
  EXPECT_EQ(document.gameplay.maps[1].id, "rift-crucible");
  EXPECT_EQ(document.gameplay.rotation, (std::vector<std::string>{"rift-crucible", "ash-basin"}));
  EXPECT_EQ(document.roster.players_per_team, 12);
  EXPECT_EQ(document.network.udp_port, 47070);
  EXPECT_EQ(document.safety.limits, server_config::kCompiledSafetyLimits);
  // Thirty seconds in nanoseconds. The value is above 4,294,967,295, so a 32-bit field would not
  // hold it.
  EXPECT_EQ(document.safety.limits.endpoint_idle_nanos, 30'000'000'000u);
  EXPECT_FALSE(document.safety.secret_references.join_ticket_key);
  EXPECT_FALSE(document.safety.secret_references.worker_credential);
}

TEST(CommunityConfigReading, AnyMissingKeyIsMalformed) {
  const Json full = community_test::fixture(community_test::kConfigFixture);
  std::vector<std::string> paths;
  member_paths(full, "", paths);
  // Pins the walk itself: if member_paths skipped a branch, the table below would shrink without
  // any row failing. A key added to the fixture or taken from it changes this number.
  ASSERT_EQ(paths.size(), 75u) << "every key of every section, the maps twice";
  std::vector<ConfigRow> rows;
  for (const std::string& path : paths) {
    // Removing a section's path removes all that is in it, so missing sections and missing single
    // keys are both covered.
    rows.push_back({"without " + path, [path](Json& d) { d.remove(path); }, ConfigOutcome::malformed()});
  }
  community_test::check_config_rows(rows);
}

TEST(CommunityConfigReading, AnUnknownKeyInAnyObjectIsMalformed) {
  const Json full = community_test::fixture(community_test::kConfigFixture);
  std::vector<std::string> objects;
  // The root is included as "", so the extra key is also tried at the top level.
  object_paths(full, "", objects);
  std::vector<ConfigRow> rows;
  for (const std::string& path : objects) {
    // The added key has a harmless value and the rest of the fixture is untouched, so the unknown
    // name alone has to cause the refusal.
    rows.push_back({"extra key in '" + path + "'", [path](Json& d) { d.append(path, "extra", raw("1")); },
                    ConfigOutcome::malformed()});
  }
  // Rule names are not keys.
  for (const auto& [object, key] : std::vector<std::pair<std::string, std::string>>{
           {"network", "lanDiscoveryPort"},
           {"network", "compatibility"},
           {"network", "invitedAlphaDiscovery"},
           {"storage", "roots"},
           {"safety", "invitedAlphaMapTransfer"},
           {"safety", "capacity"},
           {"safety", "compiledLimits"},
           {"safety.secretReferences", "outboxPath"},
           {"gameplay", "member"},
       }) {
    // The object and key are captured by copy because the rows run after this loop, when the list
    // of pairs it walks no longer exists.
    rows.push_back({key + " in " + object, [object, key](Json& d) { d.append(object, key, raw("true")); },
                    ConfigOutcome::malformed()});
  }
  community_test::check_config_rows(rows);
}

TEST(CommunityConfigReading, ValuesAreReadStrictlyByKind) {
  const auto malformed = ConfigOutcome::malformed();
  // Numbers must be plain integers that fit their field: 12.0 and 1.2e1 are refused although both
  // equal 12, and so is -0. The large values lie just above or well beyond a width: 256 for 8
  // bits, 65536 for 16, 4294967296 for 32 and 18446744073709551616 for 64. Nothing is converted
  // between kinds, so 1 is no boolean, "12" no number and null no text.
  const std::vector<ConfigRow> rows = {
      {"environment 'public'", set("identity.environment", text("public")), malformed},
      {"udpExposure 'Public'", set("network.udpExposure", text("Public")), malformed},
      {"playersPerTeam 256", set("roster.playersPerTeam", raw("256")), malformed},
      {"playersPerTeam 12.0", set("roster.playersPerTeam", raw("12.0")), malformed},
      {"playersPerTeam 1.2e1", set("roster.playersPerTeam", raw("1.2e1")), malformed},
      {"playersPerTeam \"12\"", set("roster.playersPerTeam", text("12")), malformed},
      {"playersPerTeam -1", set("roster.playersPerTeam", raw("-1")), malformed},
      {"playersPerTeam -0", set("roster.playersPerTeam", raw("-0")), malformed},
      {"udpPort 65536", set("network.udpPort", raw("65536")), malformed},
      {"udpPort 65535 read", [](Json& d) {
         // The largest 16-bit value, put in both port fields; the row above shows the next number
         // refused.
         d.set("network.udpPort", raw("65535"));
         d.set("network.publicPort", raw("65535"));
       },
       ConfigOutcome::decodes()},
      {"botFill 1", set("roster.botFill", raw("1")), malformed},
      {"botFill null", set("roster.botFill", raw("null")), malformed},
      {"botFill \"true\"", set("roster.botFill", text("true")), malformed},
      {"a text as a number", set("revisionId", raw("7")), malformed},
      {"a text as null", set("identity.displayName", raw("null")), malformed},
      {"a section as a text", set("lifecycle", text("10,10")), malformed},
      {"a list as an object", set("gameplay.rotation", Json::object()), malformed},
      {"maxActiveSessions 300", set("safety.maxActiveSessions", raw("300")), malformed},
      {"receiveMaxBytesPerPump 30000000000", set("safety.receiveMaxBytesPerPump", raw("30000000000")), malformed},
      {"endpointIdleNanos 18446744073709551616", set("safety.endpointIdleNanos", raw("18446744073709551616")),
       malformed},
      {"schemaVersion 4294967296", set("schemaVersion", raw("4294967296")), malformed},
      {"rotation holding a number", [](Json& d) { d.at("gameplay.rotation").items.push_back(raw("3")); }, malformed},
      {"a maps element without artifactSha256", [](Json& d) { d.remove("gameplay.maps.1.artifactSha256"); },
       malformed},
      {"a maps element with a repeated key",
       [](Json& d) { d.append("gameplay.maps.0", "id", text("rift-crucible")); }, malformed},
      {"a maps element as a text", [](Json& d) { d.at("gameplay.maps").items.push_back(text("x")); }, malformed},
      {"joinPolicy as an object with null", set("roster.joinPolicy", [] {
         // The object form of an enumeration: exactly one key, which names the choice, with null
         // as its value.
         Json o = Json::object();
         o.append("", "replace-bot", raw("null"));
         return o;
       }()),
       ConfigOutcome::decodes()},
      {"joinPolicy as an object with true", set("roster.joinPolicy", [] {
         // The same known key, but a value other than null is refused.
         Json o = Json::object();
         o.append("", "replace-bot", raw("true"));
         return o;
       }()),
       malformed},
      {"joinPolicy as an object with two keys", set("roster.joinPolicy", [] {
         // A second key spoils the form even though the first one is valid.
         Json o = Json::object();
         o.append("", "replace-bot", raw("null"));
         o.append("", "x", raw("null"));
         return o;
       }()),
       malformed},
      {"joinPolicy as an empty object", set("roster.joinPolicy", Json::object()), malformed},
      {"joinPolicy as an array", set("roster.joinPolicy", [] {
         // Enumerations have no array form, unlike records.
         Json a = Json::array();
         a.items.push_back(text("replace-bot"));
         return a;
       }()),
       malformed},
      {"two lifecycle keys", [](Json& d) { d.append("", "lifecycle", d.at("lifecycle")); }, malformed},
      {"a repeated key with equal values", [](Json& d) { d.append("roster", "botFill", raw("true")); }, malformed},
      {"safety without secretReferences", [](Json& d) { d.remove("safety.secretReferences"); }, malformed},
      {"joinTicketKey null", set("safety.secretReferences.joinTicketKey", raw("null")), malformed},
      {"workerCredential null", set("safety.secretReferences.workerCredential", raw("null")), malformed},
      {"joinTicketKey a number", set("safety.secretReferences.joinTicketKey", raw("1")), malformed},
      {"secretReferences null", set("safety.secretReferences", raw("null")), malformed},
      {"the document as an array of nothing", [](Json& d) { d = Json::array(); }, malformed},
      {"the document as a text", [](Json& d) { d = text("{}"); }, malformed},
  };
  community_test::check_config_rows(rows);
}

TEST(CommunityConfigReading, BytesAroundTheDocument) {
  const std::string plain = community_test::render(community_test::fixture(community_test::kConfigFixture));
  // Compares the kind only, so that each line below tells a reading failure from any other
  // refusal.
  const auto malformed = [](const std::string& bytes) {
    const auto decoded = server_config::CommunityServerConfigCodec::decode(bytes);
    return !decoded && decoded.error().kind == server_config::CommunityServerConfigErrorKind::Malformed;
  };
  EXPECT_TRUE(malformed(""));
  EXPECT_TRUE(malformed(" "));
  EXPECT_TRUE(malformed(plain + "{}"));
  EXPECT_TRUE(malformed(plain + " 1"));
  EXPECT_TRUE(malformed(plain + "x"));
  // Built with a length because a literal "\0" would be read as an empty C string and append
  // nothing.
  EXPECT_TRUE(malformed(plain + std::string(1, '\0')));
  // Cuts the last byte, the closing brace, so the document ends before it is complete.
  EXPECT_TRUE(malformed(plain.substr(0, plain.size() - 1)));
  EXPECT_TRUE(malformed("\xEF\xBB\xBF" + plain)) << "a byte-order mark is not white space";
  decode_ok(" \t\r\n" + plain + " \n\t\r ");

  ASSERT_LT(plain.size(), server_config::CommunityServerConfigCodec::kMaxDocumentBytes);
  // The size is written out instead of taken from the constant, so a changed limit shows: a lower
  // one makes this document fail, a higher one lets the extra blank below through.
  const std::string exact = plain + std::string(65'536 - plain.size(), ' ');
  ASSERT_EQ(exact.size(), 65'536u);
  decode_ok(exact);
  EXPECT_TRUE(malformed(exact + " "));

  // Invalid UTF-8 inside a text, and nesting beyond 128 levels inside a value.
  std::string bad_utf8 = plain;
  // 0xC3 opens a two-byte sequence, but the next byte is the 'u' of "eu-west-1", which cannot
  // continue it. If the fixture lost this text, find would return npos and replace would throw, so
  // the test cannot pass by changing nothing.
  bad_utf8.replace(bad_utf8.find("eu-west-1"), 1, "\xC3");
  EXPECT_TRUE(malformed(bad_utf8));
  std::string deep = plain;
  // 16 is the length of the value with its two quotes, so the whole text is swapped for 130
  // balanced pairs of brackets and the document around it stays well formed.
  deep.replace(deep.find("\"rev-2026-03-01\""), 16, std::string(130, '[') + std::string(130, ']'));
  EXPECT_TRUE(malformed(deep));
}

TEST(CommunityConfigReading, RecordsAsArraysAndObjectFormsReadTheSameDocument) {
  const Json full = community_test::fixture(community_test::kConfigFixture);
  // The reference goes through render as well, so the comparisons below differ in the form of the
  // records only.
  const auto reference = decode_ok(community_test::render(full));

  // Every record at once, and each on its own.
  const std::vector<std::string> records = {"",        "identity", "gameplay", "gameplay.maps.#", "roster", "network",
                                            "lifecycle", "storage", "results", "safety", "safety.secretReferences"};
  for (const std::string& record : records) {
    SCOPED_TRACE(record);
    const auto decoded = decode_ok(community_test::render(full, {.array_records = {record}}));
    EXPECT_EQ(decoded.document, reference.document);
    // The fingerprint must not change with the form: bytes that differ but read as the same
    // document share it.
    EXPECT_EQ(decoded.fingerprint, reference.fingerprint);
  }
  // All records as arrays together, so that nested ones are also read by position inside a parent
  // that is itself an array.
  const auto all = decode_ok(community_test::render(full, {.array_records = records}));
  EXPECT_EQ(all.document, reference.document);

  // The roster as [12, true, "replace-bot", 24]; three values are too few and
  // five too many.
  const std::vector<ConfigRow> rows = {
      {"roster with four values", set("roster", community_test::parse(R"([12, true, "replace-bot", 24])")),
       ConfigOutcome::decodes()},
      {"roster with three values", set("roster", community_test::parse(R"([12, true, "replace-bot"])")),
       ConfigOutcome::malformed()},
      {"roster with five values", set("roster", community_test::parse(R"([12, true, "replace-bot", 24, 1])")),
       ConfigOutcome::malformed()},
      {"roster values out of order", set("roster", community_test::parse(R"([true, 12, "replace-bot", 24])")),
       ConfigOutcome::malformed()},
      {"secretReferences as []", set("safety.secretReferences", Json::array()), ConfigOutcome::decodes()},
      {"secretReferences with one locator",
       set("safety.secretReferences", community_test::parse(R"(["env:JOIN_KEY"])")), ConfigOutcome::decodes()},
      {"secretReferences with two locators",
       set("safety.secretReferences", community_test::parse(R"(["env:JOIN_KEY", "env:WORKER"])")),
       ConfigOutcome::decodes()},
      {"secretReferences with three values",
       set("safety.secretReferences", community_test::parse(R"(["env:A", "env:B", "env:C"])")),
       ConfigOutcome::malformed()},
      {"secretReferences with a null value", set("safety.secretReferences", community_test::parse(R"([null])")),
       ConfigOutcome::malformed()},
  };
  community_test::check_config_rows(rows);

  Json one = full;
  one.set("safety.secretReferences", community_test::parse(R"(["env:JOIN_KEY"])"));
  const auto decoded = decode_ok(community_test::render(one));
  // Positions fill from the front: a single locator is the join ticket key and the worker
  // credential stays absent.
  EXPECT_EQ(decoded.document.safety.secret_references.join_ticket_key, "env:JOIN_KEY");
  EXPECT_FALSE(decoded.document.safety.secret_references.worker_credential);
}

TEST(CommunityConfigReading, SafetyLimitsCompareAllEighteenFields) {
  const Json full = community_test::fixture(community_test::kConfigFixture);
  // Written out by hand, so a limit added to the configuration needs its key here before this test
  // covers it.
  const std::vector<std::string> keys = {
      "receiveMaxDatagramsPerPump", "receiveMaxBytesPerPump", "receiveMaxNanosPerPump", "receivePollBufferBytes",
      "safeDatagramBytes", "maxTrackedEndpoints", "globalBurstDatagrams", "globalDatagramsPerSecond",
      "endpointBurstDatagrams", "endpointDatagramsPerSecond", "newEndpointBurst", "newEndpointsPerSecond",
      "endpointIdleNanos", "authenticatedSessionBurstMessages", "authenticatedSessionMessagesPerSecond",
      "resetResponseBurstMessages", "resetResponsesPerSecond", "handshakeConfigurationRetryMillis"};
  // The unchanged fixture must equal the compiled limits first; without that, every inequality
  // below would hold for the wrong reason.
  EXPECT_EQ(decode_ok(community_test::render(full)).document.safety.limits, server_config::kCompiledSafetyLimits);
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    // A new copy each time, so exactly one field differs from the compiled limits.
    Json changed = full;
    const std::string path = "safety." + key;
    // Adds one to the number's own token, in 64 bits because endpointIdleNanos goes from
    // 30000000000 to 30000000001.
    changed.set(path, raw(std::to_string(std::stoull(full.at(path).text) + 1)));
    // Fails if the field is left out of the comparison or its key is read into nothing. Decoding
    // still has to succeed, so limits unlike the compiled ones are no reading error.
    EXPECT_NE(decode_ok(community_test::render(changed)).document.safety.limits, server_config::kCompiledSafetyLimits);
  }
}

}  // namespace

}  // namespace server_config_reading_test
