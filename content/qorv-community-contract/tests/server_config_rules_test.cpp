// The value and relation rules of the community server configuration, in
// their order: each row changes the full fixture and names the error decoding
// must give (variant, path and display text), or that it still decodes.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "config_rows.h"
#include "qorv_community_contract/server_config/codec.h"
#include "qorv_community_contract/server_config/validation.h"
#include "test_json.h"

namespace server_config_rules_test {
namespace {

using community_test::ConfigOutcome;
using community_test::ConfigRow;
using community_test::Json;
using community_test::raw;
namespace server_config = qorv_community_contract::server_config;
namespace validation = qorv_community_contract::server_config::validation;
using community_test::all;
using community_test::Change;
using community_test::set;
using community_test::set_number;
using community_test::set_text;



// Joins `count` copies of a piece that may be longer than one byte, which std::string(n, c) cannot
// do, as it repeats a single char. A count of 0 gives an empty string.
std::string repeat(std::string_view piece, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// One code point in four UTF-8 bytes, spelled out as bytes. It tells three ways of counting length
// apart: 128 of them are 128 code points, 256 UTF-16 units and 512 bytes. The administratorReason
// rows accept 128 and refuse 129 (258 units), so a limit of 256 counted in code points or in bytes
// would fail one of the two.
const std::string kRocket = "\xF0\x9F\x9A\x80";  // U+1F680, two UTF-16 units

// A map element with its own id, file, arena id and digests.
Json map_entry(const std::string& id, char digit) {
  // `digit` must be a lower-case hexadecimal digit, since the digest rows below show upper case
  // refused. The file name and the arena id are both built from the id, so entries with different
  // ids differ in all three.
  Json map = Json::object();
  map.append("", "id", Json::string(id));
  map.append("", "file", Json::string(id + ".kelmap"));
  map.append("", "arenaId", Json::string("arena_" + id));
  map.append("", "gameplaySha256", Json::string(std::string(64, digit)));
  // 63 characters and the digit make the 64 a digest needs. Two entries made with the same digit
  // share this digest, and that breaks the uniqueness rule until distinct_artifacts has run.
  map.append("", "artifactSha256", Json::string(std::string(63, 'a') + digit));
  return map;
}

Change add_maps(std::size_t count) {
  // `count` is captured by value because the change runs later, after add_maps has returned.
  return [count](Json& d) {
    // The ids run m0, m1 and so on, and all the new maps get the digit 'c'. Their equal gameplay
    // digests do no harm, as two maps may share one; their equal artifact digests would be
    // refused. The new maps are not put into the rotation, which need not name every map.
    for (std::size_t i = 0; i < count; ++i) d.at("gameplay.maps").items.push_back(map_entry("m" + std::to_string(i), 'c'));
  };
}

// Gives every added map its own artifact digest (add_maps gives them all one).
Change distinct_artifacts() {
  // Has to come after add_maps in the same all(...), because it rewrites only the maps already
  // present when it runs.
  return [](Json& d) {
    auto& maps = d.at("gameplay.maps").items;
    // Indexes 0 and 1 are the fixture's own two maps, which keep their digests. That is also why
    // adding 62 maps gives the 64 that still decode and adding 63 gives the 65 that do not.
    for (std::size_t i = 2; i < maps.size(); ++i) {
      const char digits[] = "0123456789abcdef";
      // 62 characters and the index as two hexadecimal digits make 64: index 17 ends in "11",
      // index 64 in "40". The digests stay distinct up to index 255; from 256 on, i / 16 would run
      // past the sixteen digits.
      maps[i].set("artifactSha256", Json::string(std::string(62, 'b') + digits[i / 16] + digits[i % 16]));
    }
  };
}

// Calls message() directly on errors built by hand, without decoding anything. Error::of builds
// the kinds that carry no path, while field() and relation() take a path which must show up
// unchanged in the text.
TEST(CommunityConfigRules, DisplayTexts) {
  using Kind = server_config::CommunityServerConfigErrorKind;
  using Error = server_config::CommunityServerConfigError;
  EXPECT_EQ(server_config::message(Error::of(Kind::Malformed)), "Community configuration is malformed");
  EXPECT_EQ(server_config::message(Error::of(Kind::UnsupportedVersion)), "Community configuration version is unsupported");
  EXPECT_EQ(server_config::message(Error::field("safety.secretReferences.joinTicketKey")),
            "Community configuration field safety.secretReferences.joinTicketKey is invalid");
  // Differs from the field text by a single word, so a path reported under the wrong kind still
  // shows up in the display text.
  EXPECT_EQ(server_config::message(Error::relation("storage.roots")),
            "Community configuration relation storage.roots is invalid");
  // No row in the tables below expects this kind or the next one, so their texts are pinned here
  // alone.
  EXPECT_EQ(server_config::message(Error::of(Kind::Allocation)), "Community configuration allocation failed");
  EXPECT_EQ(server_config::message(Error::of(Kind::Canonicalization)),
            "Community configuration canonicalization failed");
}

// The version is judged before any other rule but after reading: version 2 with a bad revisionId
// and an empty team is still "unsupported", whereas version 2 with a string where botFill needs a
// boolean is "malformed". A new rule must keep both precedences.
TEST(CommunityConfigRules, TopLevelIdentityAndRoster) {
  // Most limits come as a pair, the last value that passes and the first that fails. displayName
  // allows 48 UTF-16 units: 23 emoji and "ab" are 46 + 2 = 48, 24 emoji and "a" are 49. Display
  // text may not begin or end with white space, U+3000 included, and may hold no control character
  // anywhere, while U+3000 between words is fine. revisionId is 1 to 64 lower-case characters and
  // may hold hyphens, but not as its first.
  const std::vector<ConfigRow> rows = {
      {"schemaVersion 2", set_number("schemaVersion", 2), ConfigOutcome::unsupported()},
      {"schemaVersion 0", set_number("schemaVersion", 0), ConfigOutcome::unsupported()},
      {"schemaVersion 2 with every rule broken",
       all({set_number("schemaVersion", 2), set_text("revisionId", "X"), set_number("roster.playersPerTeam", 0)}),
       ConfigOutcome::unsupported()},
      {"schemaVersion 2 in a document that does not read", all({set_number("schemaVersion", 2), set_text("roster.botFill", "yes")}),
       ConfigOutcome::malformed()},
      {"revisionId of 64", set_text("revisionId", "r" + std::string(63, '-')), ConfigOutcome::decodes()},
      {"revisionId of 65", set_text("revisionId", std::string(65, 'r')), ConfigOutcome::field("revisionId")},
      {"revisionId empty", set_text("revisionId", ""), ConfigOutcome::field("revisionId")},
      {"revisionId upper case", set_text("revisionId", "Rev-1"), ConfigOutcome::field("revisionId")},
      {"revisionId beginning with a hyphen", set_text("revisionId", "-rev"), ConfigOutcome::field("revisionId")},
      {"revisionId with a dot", set_text("revisionId", "rev.1"), ConfigOutcome::field("revisionId")},
      {"administratorReason of 256 BMP characters", set_text("administratorReason", repeat("\u00e9", 256)),
       ConfigOutcome::decodes()},
      {"administratorReason of 257 BMP characters", set_text("administratorReason", repeat("\u00e9", 257)),
       ConfigOutcome::field("administratorReason")},
      {"administratorReason of 128 emoji", set_text("administratorReason", repeat(kRocket, 128)),
       ConfigOutcome::decodes()},
      {"administratorReason of 129 emoji", set_text("administratorReason", repeat(kRocket, 129)),
       ConfigOutcome::field("administratorReason")},
      {"administratorReason empty", set_text("administratorReason", ""), ConfigOutcome::field("administratorReason")},
      {"administratorReason with a leading blank", set_text("administratorReason", " why"),
       ConfigOutcome::field("administratorReason")},
      {"administratorReason ending in U+3000", set_text("administratorReason", "why\u3000"),
       ConfigOutcome::field("administratorReason")},
      {"administratorReason beginning with U+0085", set_text("administratorReason", "\u0085why"),
       ConfigOutcome::field("administratorReason")},
      {"administratorReason with a line break inside", set_text("administratorReason", "one\ntwo"),
       ConfigOutcome::field("administratorReason")},
      {"administratorReason with DEL inside", set_text("administratorReason", "one\x7ftwo"),
       ConfigOutcome::field("administratorReason")},
      {"administratorReason with U+009F inside", set_text("administratorReason", "one\u009ftwo"),
       ConfigOutcome::field("administratorReason")},
      {"administratorReason with inner blanks", set_text("administratorReason", "one \u3000 two"),
       ConfigOutcome::decodes()},
      {"instanceId upper case", set_text("identity.instanceId", "EU-1"), ConfigOutcome::field("identity.instanceId")},
      {"displayName of 48 units", set_text("identity.displayName", repeat(kRocket, 23) + "ab"),
       ConfigOutcome::decodes()},
      {"displayName of 49 units", set_text("identity.displayName", repeat(kRocket, 24) + "a"),
       ConfigOutcome::field("identity.displayName")},
      {"displayName of 25 emoji", set_text("identity.displayName", repeat(kRocket, 25)),
       ConfigOutcome::field("identity.displayName")},
      {"playersPerTeam 0", set_number("roster.playersPerTeam", 0), ConfigOutcome::field("roster.playersPerTeam")},
      {"playersPerTeam 13", set_number("roster.playersPerTeam", 13), ConfigOutcome::field("roster.playersPerTeam")},
      {"botFill false", set("roster.botFill", raw("false")), ConfigOutcome::relation("roster.botFill")},
      {"maxHumanSessions 25 with 12 per team", set_number("roster.maxHumanSessions", 25),
       ConfigOutcome::relation("roster.maxHumanSessions")},
      {"maxHumanSessions 0", set_number("roster.maxHumanSessions", 0), ConfigOutcome::relation("roster.maxHumanSessions")},
      {"maxHumanSessions twice the team", all({set_number("roster.playersPerTeam", 3), set_number("roster.maxHumanSessions", 6),
                                                set_number("safety.maxActiveSessions", 6)}),
       ConfigOutcome::decodes()},
      {"maxHumanSessions above twice the team", all({set_number("roster.playersPerTeam", 3),
                                                      set_number("roster.maxHumanSessions", 7)}),
       ConfigOutcome::relation("roster.maxHumanSessions")},
      {"identity before gameplay", all({set_text("identity.displayName", ""), set("gameplay.ranked", raw("true"))}),
       ConfigOutcome::field("identity.displayName")},
      {"gameplay before roster", all({set("gameplay.ranked", raw("true")), set_number("roster.playersPerTeam", 0)}),
       ConfigOutcome::relation("gameplay.ranked")},
  };
  // The roster allows 1 to 12 players per team and 1 to twice that many human sessions: with 3 per
  // team, 6 decodes and 7 does not. The row that decodes with 6 has to move
  // safety.maxActiveSessions to 6 as well, since the two must be equal. The last two rows break
  // two sections each, and the error they expect fixes the order identity, gameplay, roster.
  community_test::check_config_rows(rows);
}

// Maps are judged in two passes. Each map is first checked on its own, all its fields before the
// next map; only when every map has passed are they compared with each other, by id, file, arena
// id and artifact digest. So a bad digest in map 0 hides a bad id in map 1, and a bad file in map
// 1 hides its duplicate id.
TEST(CommunityConfigRules, Gameplay) {
  // The two kinds of path follow different rules. contentRoot may be absolute or climb with "..",
  // as long as it is 1 to 4096 bytes without backslash or tab; "/" and 4095 letters just fit. A
  // map's file must be relative and have no "." or ".." segment, though "..." is an ordinary name.
  // The row with two equal ids also cuts the rotation down to rift-crucible, because renaming map
  // 1 would leave its old rotation entry naming no map.
  const std::vector<ConfigRow> rows = {
      {"ranked", set("gameplay.ranked", raw("true")), ConfigOutcome::relation("gameplay.ranked")},
      {"rulesetId with a trailing blank", set_text("gameplay.rulesetId", "power-grid "),
       ConfigOutcome::field("gameplay.rulesetId")},
      {"rulesetId of another game", set_text("gameplay.rulesetId", "capture"), ConfigOutcome::field("gameplay.rulesetId")},
      {"rulesetVersion beginning with a dot", set_text("gameplay.rulesetVersion", ".v1"),
       ConfigOutcome::field("gameplay.rulesetVersion")},
      {"rulesetVersion with a slash", set_text("gameplay.rulesetVersion", "v1/2"),
       ConfigOutcome::field("gameplay.rulesetVersion")},
      {"rulesetVersion of 64", set_text("gameplay.rulesetVersion", "V" + std::string(63, '_')), ConfigOutcome::decodes()},
      {"rulesetVersion of 65", set_text("gameplay.rulesetVersion", std::string(65, 'V')),
       ConfigOutcome::field("gameplay.rulesetVersion")},
      {"rulesetSha256 in upper case",
       set_text("gameplay.rulesetSha256", "96214816B61D7BCC603234E73685FDD90781214C9406565F68190C5889678D65"),
       ConfigOutcome::field("gameplay.rulesetSha256")},
      {"rulesetSha256 of 63", set_text("gameplay.rulesetSha256", std::string(63, 'a')),
       ConfigOutcome::field("gameplay.rulesetSha256")},
      {"contentRoot beginning with ..", set_text("gameplay.contentRoot", "../../maps"), ConfigOutcome::decodes()},
      {"contentRoot with a backslash", set_text("gameplay.contentRoot", "maps\\eu"),
       ConfigOutcome::field("gameplay.contentRoot")},
      {"contentRoot empty", set_text("gameplay.contentRoot", ""), ConfigOutcome::field("gameplay.contentRoot")},
      {"contentRoot with a tab", set_text("gameplay.contentRoot", "maps\tx"), ConfigOutcome::field("gameplay.contentRoot")},
      {"contentRoot of 4096 bytes", set_text("gameplay.contentRoot", "/" + std::string(4095, 'm')), ConfigOutcome::decodes()},
      {"contentRoot of 4097 bytes", set_text("gameplay.contentRoot", "/" + std::string(4096, 'm')),
       ConfigOutcome::field("gameplay.contentRoot")},
      {"no maps", set("gameplay.maps", Json::array()), ConfigOutcome::field("gameplay.maps")},
      {"64 maps", all({add_maps(62), distinct_artifacts()}), ConfigOutcome::decodes()},
      {"65 maps", all({add_maps(63), distinct_artifacts()}), ConfigOutcome::field("gameplay.maps")},
      {"map id upper case", set_text("gameplay.maps.0.id", "Rift"), ConfigOutcome::field("gameplay.maps.id")},
      {"map file beginning with ..", set_text("gameplay.maps.0.file", "../rift.kelmap"),
       ConfigOutcome::field("gameplay.maps.file")},
      {"map file with a . segment", set_text("gameplay.maps.0.file", "a/./rift.kelmap"),
       ConfigOutcome::field("gameplay.maps.file")},
      {"map file beginning with a slash", set_text("gameplay.maps.0.file", "/rift.kelmap"),
       ConfigOutcome::field("gameplay.maps.file")},
      {"map file named ...", set_text("gameplay.maps.0.file", "maps/.../rift.kelmap"), ConfigOutcome::decodes()},
      {"map arenaId with a dot", set_text("gameplay.maps.0.arenaId", "rift.1"), ConfigOutcome::field("gameplay.maps.arenaId")},
      {"map arenaId of 129", set_text("gameplay.maps.0.arenaId", std::string(129, 'a')),
       ConfigOutcome::field("gameplay.maps.arenaId")},
      {"map gameplaySha256 in upper case", set_text("gameplay.maps.1.gameplaySha256", std::string(64, 'A')),
       ConfigOutcome::field("gameplay.maps.gameplaySha256")},
      {"map artifactSha256 short", set_text("gameplay.maps.1.artifactSha256", "abc"),
       ConfigOutcome::field("gameplay.maps.artifactSha256")},
      {"maps are checked map by map",
       all({set_text("gameplay.maps.0.artifactSha256", "x"), set_text("gameplay.maps.1.id", "X")}),
       ConfigOutcome::field("gameplay.maps.artifactSha256")},
      {"every map passes before any uniqueness",
       all({set_text("gameplay.maps.1.id", "rift-crucible"), set_text("gameplay.maps.1.file", "/x")}),
       ConfigOutcome::field("gameplay.maps.file")},
      {"two maps with one id", all({set_text("gameplay.maps.1.id", "rift-crucible"), set("gameplay.rotation", community_test::parse(R"(["rift-crucible"])"))}),
       ConfigOutcome::field("gameplay.maps.id")},
      {"two maps with one file", set_text("gameplay.maps.1.file", "rift-crucible.kelmap"),
       ConfigOutcome::field("gameplay.maps.file")},
      {"two maps with one arena id", set_text("gameplay.maps.1.arenaId", "rift_crucible"),
       ConfigOutcome::field("gameplay.maps.arenaId")},
      {"two maps with one artifact digest",
       [](Json& d) { d.set("gameplay.maps.1.artifactSha256", d.at("gameplay.maps.0.artifactSha256")); },
       ConfigOutcome::field("gameplay.maps.artifactSha256")},
      {"two maps with one gameplay digest",
       [](Json& d) { d.set("gameplay.maps.1.gameplaySha256", d.at("gameplay.maps.0.gameplaySha256")); },
       ConfigOutcome::decodes()},
      {"ids before files", all({set_text("gameplay.maps.1.id", "rift-crucible"), set_text("gameplay.maps.1.file", "rift-crucible.kelmap")}),
       ConfigOutcome::field("gameplay.maps.id")},
      {"no rotation", set("gameplay.rotation", Json::array()), ConfigOutcome::field("gameplay.rotation")},
      {"65 rotation entries",
       [](Json& d) {
         // The fixture's rotation has two entries, so 63 more make 65. The entries added are also
         // repeats, which by themselves give the same field error.
         for (int i = 0; i < 63; ++i) d.at("gameplay.rotation").items.push_back(Json::string("rift-crucible"));
       },
       ConfigOutcome::field("gameplay.rotation")},
      {"a map twice in the rotation", set("gameplay.rotation", community_test::parse(R"(["rift-crucible","ash-basin","rift-crucible"])")),
       ConfigOutcome::field("gameplay.rotation")},
      {"a rotation entry that names no map", set("gameplay.rotation", community_test::parse(R"(["rift-crucible","cinder"])")),
       ConfigOutcome::relation("gameplay.rotation.member")},
      {"an initial map outside the rotation", all({set("gameplay.rotation", community_test::parse(R"(["ash-basin"])")),
                                                   set_text("gameplay.initialMapId", "rift-crucible")}),
       ConfigOutcome::relation("gameplay.initialMapId")},
      {"an initial map that is no map", set_text("gameplay.initialMapId", "cinder"),
       ConfigOutcome::relation("gameplay.initialMapId")},
      {"a rotation of one", all({set("gameplay.rotation", community_test::parse(R"(["ash-basin"])")),
                                 set_text("gameplay.initialMapId", "ash-basin")}),
       ConfigOutcome::decodes()},
  };
  // In the rotation, a repeated entry is a field error and an entry that names no map is a
  // relation error under its own path. The initial map has to be in the rotation and not merely
  // among the maps: rift-crucible is a map, yet it is refused once the rotation holds only
  // ash-basin.
  community_test::check_config_rows(rows);
}

// Two environments with opposite limits: private-lan may use LAN discovery and LAN map transfer
// but not public exposure, while invited-alpha may be public but must have both LAN features off.
TEST(CommunityConfigRules, Network) {
  // Changes nothing but the environment. The fixture has LAN discovery and LAN map transfer
  // switched on, so this change alone breaks one rule in the network section and another in
  // safety.
  const Change invited = set_text("identity.environment", "invited-alpha");
  const Change discovery_off = set("network.lanDiscovery", raw("false"));
  // Belongs to the safety section, yet the invited-alpha row that must decode needs it here, or it
  // would pass the network rules and then fail on map transfer.
  const Change no_map_transfer = set("safety.lanMapTransfer", raw("false"));
  // udpPort and publicPort must be equal, so the rows at 1023 and 1024 move both; otherwise 1024
  // would fail on the relation instead of decoding. With both at 1023 the error names udpPort,
  // which is checked first. protocolVersion, buildId, tickRate and snapshotRate share the path
  // network.compatibility and only have to be non-zero or non-empty, so a buildId of control
  // characters decodes although display text may hold none.
  const std::vector<ConfigRow> rows = {
      {"bindAddress ::", set_text("network.bindAddress", "::"), ConfigOutcome::decodes()},
      {"bindAddress 1.2.3.256", set_text("network.bindAddress", "1.2.3.256"), ConfigOutcome::field("network.bindAddress")},
      {"udpPort 1023", all({set_number("network.udpPort", 1023), set_number("network.publicPort", 1023)}),
       ConfigOutcome::field("network.udpPort")},
      {"udpPort 1024", all({set_number("network.udpPort", 1024), set_number("network.publicPort", 1024)}),
       ConfigOutcome::decodes()},
      {"publicHost with a trailing dot", set_text("network.publicHost", "play.vortanis.example."),
       ConfigOutcome::field("network.publicHost")},
      {"publicPort 1023", set_number("network.publicPort", 1023), ConfigOutcome::field("network.publicPort")},
      {"udpPort 40000 with publicPort 40001",
       all({set_number("network.udpPort", 40000), set_number("network.publicPort", 40001)}),
       ConfigOutcome::relation("network.publicPort")},
      {"protocolVersion 0", set_number("network.protocolVersion", 0), ConfigOutcome::field("network.compatibility")},
      {"buildId empty", set_text("network.buildId", ""), ConfigOutcome::field("network.compatibility")},
      {"tickRate 0", set_number("network.tickRate", 0), ConfigOutcome::field("network.compatibility")},
      {"snapshotRate 0", set_number("network.snapshotRate", 0), ConfigOutcome::field("network.compatibility")},
      {"buildId of control characters", set_text("network.buildId", "\x01\t"), ConfigOutcome::decodes()},
      {"invited-alpha with LAN discovery", all({invited, no_map_transfer}),
       ConfigOutcome::relation("network.invitedAlphaDiscovery")},
      {"invited-alpha, public", all({invited, discovery_off, no_map_transfer, set_text("network.udpExposure", "public")}),
       ConfigOutcome::decodes()},
      {"private-lan, public", set_text("network.udpExposure", "public"), ConfigOutcome::relation("network.privateLanExposure")},
      {"ports before compatibility", all({set_number("network.publicPort", 40001), set_number("network.tickRate", 0)}),
       ConfigOutcome::relation("network.publicPort")},
      {"network before lifecycle", all({set_number("network.tickRate", 0), set_number("lifecycle.lobbySeconds", 0)}),
       ConfigOutcome::field("network.compatibility")},
  };
  // The last two rows each break two rules: the ports are compared before the compatibility
  // values, and the whole network section comes before lifecycle.
  community_test::check_config_rows(rows);
}

// The paths in the rows are chosen against the fixture's state root /srv/state and log root
// /srv/logs; changing those in the fixture would change what many rows here mean.
TEST(CommunityConfigRules, LifecycleStorageAndResults) {
  // Each root must be absolute and already in plain form: no trailing slash, no empty, "." or ".."
  // segment, and not "/" itself. A malformed root is a field error on that root. Two well-formed
  // roots that are equal or nested, in either direction, are a relation error instead.
  // /srv/statelogs shows that a shared beginning is not nesting. Both lifecycle times report the
  // one path "lifecycle".
  const std::vector<ConfigRow> rows = {
      {"lobbySeconds 0", set_number("lifecycle.lobbySeconds", 0), ConfigOutcome::field("lifecycle")},
      {"intermissionSeconds 0", set_number("lifecycle.intermissionSeconds", 0), ConfigOutcome::field("lifecycle")},
      {"log root inside the state root", set_text("storage.logRoot", "/srv/state/logs"),
       ConfigOutcome::relation("storage.roots")},
      {"state root inside the log root", set_text("storage.stateRoot", "/srv/logs/state"),
       ConfigOutcome::relation("storage.roots")},
      {"log root equal to the state root", set_text("storage.logRoot", "/srv/state"), ConfigOutcome::relation("storage.roots")},
      {"log root beside the state root", set_text("storage.logRoot", "/srv/statelogs"), ConfigOutcome::decodes()},
      {"state root /", set_text("storage.stateRoot", "/"), ConfigOutcome::field("storage.stateRoot")},
      {"state root with a trailing slash", set_text("storage.stateRoot", "/srv/state/"), ConfigOutcome::field("storage.stateRoot")},
      {"state root relative", set_text("storage.stateRoot", "srv/state"), ConfigOutcome::field("storage.stateRoot")},
      {"state root with //", set_text("storage.stateRoot", "/srv//state"), ConfigOutcome::field("storage.stateRoot")},
      {"state root with a . segment", set_text("storage.stateRoot", "/srv/./state"), ConfigOutcome::field("storage.stateRoot")},
      {"state root with a .. segment", set_text("storage.stateRoot", "/srv/../state"), ConfigOutcome::field("storage.stateRoot")},
      {"state root ending in ..", set_text("storage.stateRoot", "/srv/.."), ConfigOutcome::field("storage.stateRoot")},
      {"log root with a trailing slash", set_text("storage.logRoot", "/srv/logs/"), ConfigOutcome::field("storage.logRoot")},
      {"log root relative", set_text("storage.logRoot", "logs"), ConfigOutcome::field("storage.logRoot")},
      {"logRetentionDays 0", set_number("storage.logRetentionDays", 0), ConfigOutcome::field("storage.logRetentionDays")},
      {"logRetentionDays 365", set_number("storage.logRetentionDays", 365), ConfigOutcome::decodes()},
      {"logRetentionDays 366", set_number("storage.logRetentionDays", 366), ConfigOutcome::field("storage.logRetentionDays")},
      {"roots before retention", all({set_text("storage.logRoot", "/srv/state/l"), set_number("storage.logRetentionDays", 0)}),
       ConfigOutcome::relation("storage.roots")},
      {"outbox equal to the state root", set_text("results.outboxPath", "/srv/state"),
       ConfigOutcome::relation("results.outboxPath")},
      {"outbox inside the state root", set_text("results.outboxPath", "/srv/state/outbox"),
       ConfigOutcome::relation("results.outboxPath")},
      {"outbox holding the state root", set_text("results.outboxPath", "/srv"), ConfigOutcome::relation("results.outboxPath")},
      {"outbox equal to the log root", set_text("results.outboxPath", "/srv/logs"), ConfigOutcome::relation("results.outboxPath")},
      {"outbox inside the log root", set_text("results.outboxPath", "/srv/logs/o"), ConfigOutcome::relation("results.outboxPath")},
      {"outbox holding the log root", all({set_text("storage.stateRoot", "/var/state"), set_text("results.outboxPath", "/srv")}),
       ConfigOutcome::relation("results.outboxPath")},
      {"outbox beside both", set_text("results.outboxPath", "/srv/state-outbox"), ConfigOutcome::decodes()},
      {"outbox with a trailing slash", set_text("results.outboxPath", "/srv/outbox/"), ConfigOutcome::field("results.outboxPath")},
      {"outbox relative", set_text("results.outboxPath", "outbox"), ConfigOutcome::field("results.outboxPath")},
      {"seasonId with dots and underscores", set_text("results.seasonId", "s2026.spring_1-b"), ConfigOutcome::decodes()},
      {"seasonId beginning with a dot", set_text("results.seasonId", ".s1"), ConfigOutcome::field("results.seasonId")},
      {"seasonId upper case", set_text("results.seasonId", "S1"), ConfigOutcome::field("results.seasonId")},
      {"seasonId of 65", set_text("results.seasonId", std::string(65, 's')), ConfigOutcome::field("results.seasonId")},
  };
  // The outbox may not equal, lie in or contain either root. The row where it contains the log
  // root first moves the state root to /var/state; without that, /srv would contain both roots and
  // the row would not show that the log root is compared too. Retention runs from 1 to 365 days
  // and is checked after the roots have been compared.
  community_test::check_config_rows(rows);
}

// Safety comes late in the order: an invited-alpha configuration with map transfer on and nested
// storage roots reports the roots.
TEST(CommunityConfigRules, Safety) {
  // Unlike in the network test, LAN map transfer stays on here, so that discovery is out of the
  // way and the transfer rule is the one left to fail.
  const Change invited = all({set_text("identity.environment", "invited-alpha"), set("network.lanDiscovery", raw("false"))});
  // Gives a change that writes one join-ticket locator, so the rows below differ only in the text
  // under test.
  const auto locator = [](std::string text) { return set_text("safety.secretReferences.joinTicketKey", std::move(text)); };
  const auto key_field = ConfigOutcome::field("safety.secretReferences.joinTicketKey");
  // A locator is "env:" and a name of capital letters, digits and underscores that does not begin
  // with a digit. The prefix itself must be lower case. The longest that decodes has 4 + 1 + 127 =
  // 132 bytes, a name of 128; one more underscore is refused.
  const std::vector<ConfigRow> rows = {
      {"invited-alpha with LAN map transfer", invited, ConfigOutcome::relation("safety.invitedAlphaMapTransfer")},
      {"invited-alpha map transfer only after storage",
       all({invited, set_text("storage.logRoot", "/srv/state/logs")}), ConfigOutcome::relation("storage.roots")},
      {"private-lan with LAN map transfer", set("safety.lanMapTransfer", raw("true")), ConfigOutcome::decodes()},
      {"maxActiveSessions unlike maxHumanSessions", set_number("safety.maxActiveSessions", 23),
       ConfigOutcome::relation("safety.maxActiveSessions")},
      {"maxActiveSessions before any limit",
       all({set_number("safety.maxActiveSessions", 23), set_number("safety.safeDatagramBytes", 0)}),
       ConfigOutcome::relation("safety.maxActiveSessions")},
      {"a limit of 0", set_number("safety.safeDatagramBytes", 0), ConfigOutcome::field("safety.capacity")},
      {"the idle limit 0", set_number("safety.endpointIdleNanos", 0), ConfigOutcome::field("safety.capacity")},
      {"the retry limit 0", set_number("safety.handshakeConfigurationRetryMillis", 0), ConfigOutcome::field("safety.capacity")},
      {"limits other than the compiled ones", set_number("safety.maxTrackedEndpoints", 4096), ConfigOutcome::decodes()},
      {"another rejection logging policy", set_text("safety.rejectionLoggingPolicy", "every"),
       ConfigOutcome::field("safety.rejectionLoggingPolicy")},
      {"rejection logging policy in upper case", set_text("safety.rejectionLoggingPolicy", "Power-of-two"),
       ConfigOutcome::field("safety.rejectionLoggingPolicy")},
      {"a locator beginning with an underscore", locator("env:_A1"), ConfigOutcome::decodes()},
      {"a locator of one letter", locator("env:A"), ConfigOutcome::decodes()},
      {"a locator beginning with a digit", locator("env:1A"), key_field},
      {"a locator with a lower-case letter", locator("env:Ab"), key_field},
      {"a locator without a name", locator("env:"), key_field},
      {"a locator with an upper-case prefix", locator("ENV:A"), key_field},
      {"a locator with a file prefix", locator("file:/run/key"), key_field},
      {"a locator with a blank", locator("env: A"), key_field},
      {"a locator of 132 bytes", locator("env:K" + std::string(127, '_')), ConfigOutcome::decodes()},
      {"a locator of 133 bytes", locator("env:K" + std::string(128, '_')), key_field},
      {"only workerCredential", set_text("safety.secretReferences.workerCredential", "env:WORKER"), ConfigOutcome::decodes()},
      {"a bad workerCredential", set_text("safety.secretReferences.workerCredential", "env:worker"),
       ConfigOutcome::field("safety.secretReferences.workerCredential")},
      {"the join-ticket key before the worker credential",
       all({locator("env:x"), set_text("safety.secretReferences.workerCredential", "env:y")}), key_field},
  };
  // Within the section, the session count is compared with the roster before any limit is looked
  // at. The limits then only have to be above 0 and all report safety.capacity, so the path does
  // not tell which one was 0. The logging policy must match its one accepted spelling exactly,
  // including case. Of two bad locators, the join-ticket key is reported.
  community_test::check_config_rows(rows);
}

// Tries the host rule through whole configurations, with publicHost as the carrier, so the path of
// the error is checked along with the verdict.
TEST(CommunityConfigRules, Hosts) {
  struct Row {
    std::string host;
    bool passes;
  };
  // Digits and dots alone must form a full IPv4 address and are not taken as a host name: 1.2.3
  // fails while 123.example passes. A leading zero is refused, also in an IPv4 tail. In IPv6 the
  // groups must come to eight, with "::" used once at most and standing for at least one:
  // 1:2:3:4:5:6:7:: passes, the same with an eighth group before "::" does not. An IPv4 tail
  // counts as two groups, 6 + 2 = 8, and may stand only at the end. Brackets and zone suffixes are
  // refused.
  const std::vector<Row> rows = {
      {"0.0.0.0", true},
      {"::", true},
      {"fe80::1", true},
      {"game-1.eu2", true},
      {"a", true},
      {"255.255.255.255", true},
      {"1:2:3:4:5:6:7:8", true},
      {"1:2:3:4:5:6:7::", true},
      {"::ffff:192.0.2.1", true},
      {"2001:DB8::a", true},
      {"1:2:3:4:5:6:1.2.3.4", true},
      {"123.example", true},
      {std::string(63, 'a') + ".b", true},
      {std::string(63, 'a') + "." + std::string(63, 'b'), true},
      {"1.2.3.256", false},
      {"1.2.3", false},
      {"01.2.3.4", false},
      {"1.2.3.4.5", false},
      {"1.2.3.", false},
      {"-a.b", false},
      {"a-.b", false},
      {"a..b", false},
      {"a.b.", false},
      {".a", false},
      {"a_b", false},
      {std::string(64, 'a') + ".b", false},
      {std::string(128, 'a'), false},
      {"", false},
      {" a", false},
      {"a ", false},
      {"1:2:3:4:5:6:7:8:9", false},
      {"1:2:3:4:5:6:7:8::", false},
      {"1::2::3", false},
      {":::", false},
      {"[::1]", false},
      {"fe80::1%eth0", false},
      {"12345::1", false},
      {"1.2.3.4::", false},
      {"::1.2.3", false},
      {"::01.2.3.4", false},
      {"g::1", false},
      {"\u00e9.example", false},
  };
  // The short table is turned into ordinary rows here, which leaves room for the extra cases below
  // and sends everything through one check.
  std::vector<ConfigRow> config_rows;
  for (const Row& row : rows) {
    // The host goes into the row's name in quotes, so that the empty host and the ones with a
    // blank at either end can be told apart in a failure.
    config_rows.push_back({"publicHost '" + row.host + "'", set_text("network.publicHost", row.host),
                           row.passes ? ConfigOutcome::decodes() : ConfigOutcome::field("network.publicHost")});
  }
  // Two labels of 63 with a dot between them are also 63 + 1 + 63 = 127 bytes and pass in the
  // table, so what fails here is the single label and not the total length.
  config_rows.push_back({"a single label of 127 bytes", set_text("network.publicHost", std::string(127, 'a')),
                         ConfigOutcome::field("network.publicHost")});
  // A single case is enough to show that bindAddress also refuses the leading zero, and that the
  // error then names bindAddress instead of publicHost.
  config_rows.push_back({"bindAddress under the same rule", set_text("network.bindAddress", "01.2.3.4"),
                         ConfigOutcome::field("network.bindAddress")});
  community_test::check_config_rows(config_rows);
}

// The first argument is the path asked about, the second the directory that might hold it. The
// storage and outbox rows above depend on this relation.
TEST(CommunityConfigRules, NestingIsOnBytes) {
  EXPECT_TRUE(validation::lies_inside("/srv/a/b", "/srv/a"));
  // "/srv/ab" begins with all the bytes of "/srv/a", but the next byte is not a slash, so it is a
  // neighbour and not a child.
  EXPECT_FALSE(validation::lies_inside("/srv/ab", "/srv/a"));
  // A path does not lie inside itself. Code that must refuse equal roots has to compare for
  // equality as well.
  EXPECT_FALSE(validation::lies_inside("/srv/a", "/srv/a"));
  EXPECT_FALSE(validation::lies_inside("/srv/a", "/srv/a/b"));
  // Case counts: "SRV" and "srv" are different directories.
  EXPECT_FALSE(validation::lies_inside("/SRV/a/b", "/srv/a"));
}

}  // namespace

}  // namespace server_config_rules_test
