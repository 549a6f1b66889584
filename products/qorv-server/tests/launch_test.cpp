/*
 * Round-trips headless launch records through the C encoder and the C++ decoder, and pins which
 * records each side refuses. Plain field sets are turned into bytes by encode(), which asks the
 * encoder for the size first and then fills a buffer of that size; HeadlessLaunchSpec::decode
 * reads the bytes back. Records the encoder would not write are built by hand or by patching
 * single bytes of an encoded one. Decode failures come in two kinds: Malformed for bytes or texts
 * that cannot be read, and Inconsistent for readable values that contradict each other.
 */
#include "qorv_server/launch.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace launch_test {
namespace {

using namespace qorv_server::launch;
using Bytes = std::vector<std::uint8_t>;

// The host's fields as owned strings.
struct Fields {
  std::uint32_t mode = 0;
  std::uint32_t flags = 0;
  std::uint16_t client_port = 0;
  std::uint16_t listen_port = 0;
  // The index decides the meaning: 0 client host, 1 client name, 2 listen address, 3 server name,
  // 4 pilot seed, 5 weapon policy, 6 start id, 7 lobby scenario, 8 players per team. An empty
  // string stands for a text that was not given.
  std::array<std::string, 9> texts{};
};

Fields listen_fields() {
  Fields f;
  f.mode = 0;
  f.flags = flags::kTransportExplicit;
  f.listen_port = 7777;
  f.texts[2] = "0.0.0.0";
  f.texts[3] = "Harbor Night";
  f.texts[8] = "6";
  return f;
}
Fields client_fields() {
  Fields f;
  f.mode = 1;
  f.flags = flags::kTransportExplicit;
  f.client_port = 7777;
  f.texts[0] = "127.0.0.1";
  f.texts[1] = "pilot-one";
  return f;
}
// Only the mode and the transport flag are set, so the tests can add one field at a time or patch
// one byte without tripping over other values.
Fields bare_fields(std::uint32_t mode) {
  Fields f;
  f.mode = mode;
  f.flags = flags::kTransportExplicit;
  return f;
}

// Returns nothing when the encoder refuses the fields. The raw struct only borrows the c_str()
// pointers, so f must outlive both encoder calls.
std::optional<Bytes> encode(const Fields& f) {
  QorvHeadlessLaunchFieldsV1 raw{f.mode, f.flags, f.client_port, f.listen_port, {}};
  for (std::size_t i = 0; i < 9; ++i) raw.texts[i] = f.texts[i].c_str();
  std::size_t size = 0;
  // The size query returns 0 even when it succeeds, just as a refusal does. What tells them apart
  // is size: a refusal leaves it at 0, which the next check catches.
  if (qorvHeadlessLaunchEncodeV1(&raw, nullptr, 0, &size) != 0) return std::nullopt;
  if (size == 0) return std::nullopt;
  Bytes out(size);
  std::size_t written = 0;
  if (qorvHeadlessLaunchEncodeV1(&raw, out.data(), out.size(), &written) != 1 || written != size) return std::nullopt;
  return out;
}

// A record written by hand: header and `texts` (count = texts.size()).
Bytes raw_record(std::uint8_t mode, std::uint32_t flag_bits, const std::vector<std::string>& texts) {
  // The header takes 20 bytes: magic at 0, version at 4, mode at 6, a reserved byte at 7, flags at
  // 8 with the low byte first, the text count at 16 and a reserved half at 18. Each text follows
  // as a two-byte length, low byte first, and then its bytes. The decode cases patch these offsets
  // directly.
  Bytes b = {'Q', 'O', 'R', 'V', 1, 0, mode, 0};
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(flag_bits >> (8 * i)));
  b.insert(b.end(), {0, 0, 0, 0, static_cast<std::uint8_t>(texts.size()), 0, 0, 0});
  for (const auto& t : texts) {
    b.push_back(static_cast<std::uint8_t>(t.size()));
    b.push_back(static_cast<std::uint8_t>(t.size() >> 8));
    b.insert(b.end(), t.begin(), t.end());
  }
  return b;
}

TEST(LaunchRecord, EachModeRoundTripsThroughTheEncoder) {
  Fields pilot = client_fields();
  pilot.flags |= flags::kScriptedPilot | flags::kScriptedPilotStart;
  // The largest 32-bit value, 2^32 - 1, must survive the trip through decimal text.
  pilot.texts[4] = "4294967295";
  pilot.texts[5] = "network-beam-contact";
  pilot.texts[6] = "0123456789abcdef0123456789abcdef";
  pilot.texts[7] = "afk-reclaim-v1";
  for (const Fields& f : {listen_fields(), client_fields(), pilot, bare_fields(2), bare_fields(3)}) {
    SCOPED_TRACE(f.mode);
    const auto bytes = encode(f);
    ASSERT_TRUE(bytes);
    const auto spec = HeadlessLaunchSpec::decode(*bytes);
    // GoogleTest evaluates the streamed part only when the assertion fails, so error() is not
    // called on a result that holds a value.
    ASSERT_TRUE(spec) << static_cast<int>(spec.error());
    EXPECT_EQ(static_cast<std::uint32_t>(spec->mode), f.mode);
    EXPECT_EQ(spec->flags, f.flags);
    EXPECT_EQ(spec->client_port, f.client_port);
    EXPECT_EQ(spec->listen_port, f.listen_port);
    EXPECT_EQ(spec->client_host, f.texts[0]);
    EXPECT_EQ(spec->client_name, f.texts[1]);
    EXPECT_EQ(spec->listen_address, f.texts[2]);
    EXPECT_EQ(spec->server_name, f.texts[3]);
  }
  const auto decoded = HeadlessLaunchSpec::decode(*encode(pilot));
  ASSERT_TRUE(decoded && decoded->scripted_pilot);
  EXPECT_EQ(decoded->scripted_pilot->seed, 4294967295u);
  EXPECT_EQ(decoded->scripted_pilot->weapon_policy, HeadlessScriptedPilotWeaponPolicy::NetworkBeamContact);
  EXPECT_EQ(decoded->scripted_pilot->start_id, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(decoded->lobby_scenario, HeadlessLobbyScenario::AfkReclaim);
  // An empty players text is filled in by mode: it stays 0 for a client, while the bare mode 3
  // record on the next line gets 6.
  EXPECT_EQ(decoded->players_per_team, 0);
  EXPECT_EQ(HeadlessLaunchSpec::decode(*encode(bare_fields(3)))->players_per_team, 6);
}

TEST(LaunchRecord, TheListenRecordMatchesItsGoldenBytes) {
  const auto bytes = encode(listen_fields());
  ASSERT_TRUE(bytes);
  std::ostringstream hex;
  for (const auto b : *bytes) {
    // Two hex digits and the terminating NUL that snprintf writes.
    char two[3];
    std::snprintf(two, sizeof two, "%02x", b);
    hex << two;
  }
  std::ifstream golden(std::string(QORV_TEST_DATA_DIR) + "/listen.launch-record.hex");
  std::string expected;
  ASSERT_TRUE(std::getline(golden, expected));
  EXPECT_EQ(hex.str(), expected);
  // 20 header bytes and nine two-byte lengths make 38; the address, the name and the players text
  // add 7, 12 and 1, which gives 58.
  EXPECT_EQ(bytes->size(), 38u + 7 + 12 + 1);
}

TEST(LaunchRecord, TheEncoderAnswersTheSizeAndRefusesBadFields) {
  Fields f = listen_fields();
  QorvHeadlessLaunchFieldsV1 raw{f.mode, f.flags, f.client_port, f.listen_port, {}};
  for (std::size_t i = 0; i < 9; ++i) raw.texts[i] = f.texts[i].c_str();
  std::size_t size = 0;
  // Too small for the 58-byte record: the call fails but still reports the size that is needed.
  std::array<std::uint8_t, 16> small{};
  EXPECT_EQ(qorvHeadlessLaunchEncodeV1(&raw, small.data(), small.size(), &size), 0);
  EXPECT_EQ(size, 58u);
  EXPECT_EQ(qorvHeadlessLaunchEncodeV1(nullptr, small.data(), small.size(), &size), 0);
  EXPECT_EQ(qorvHeadlessLaunchEncodeV1(&raw, small.data(), small.size(), nullptr), 0);

  const std::string long_name(96, 'n');
  const std::string name95(95, 'n');
  // Starts at 0 and must stay there through the refusals below. This is the signal encode() relies
  // on to tell a refused record from an answered size query.
  std::size_t untouched = 0;
  raw.texts[3] = long_name.c_str();
  EXPECT_EQ(qorvHeadlessLaunchEncodeV1(&raw, nullptr, 0, &untouched), 0);
  EXPECT_EQ(untouched, 0u);
  raw.texts[3] = nullptr;
  EXPECT_EQ(qorvHeadlessLaunchEncodeV1(&raw, nullptr, 0, &untouched), 0);
  // A usable name goes back in, so that the mode is what the next call refuses; the mode is then
  // restored before the flags are tried.
  raw.texts[3] = name95.c_str();
  raw.mode = 4;
  EXPECT_EQ(qorvHeadlessLaunchEncodeV1(&raw, nullptr, 0, &untouched), 0);
  raw.mode = 0;
  // The lowest bit above 0x7fff, the highest flag value the decoder takes.
  raw.flags = 0x8000;
  EXPECT_EQ(qorvHeadlessLaunchEncodeV1(&raw, nullptr, 0, &untouched), 0);
  EXPECT_EQ(untouched, 0u);

  // Every text at its maximum sums to 514 bytes of text: over the bound.
  std::array<std::string, 9> full;
  for (std::size_t i = 0; i < 9; ++i) {
    full[i] = std::string(kTextMaxima[i], 'a');
    raw.texts[i] = full[i].c_str();
  }
  // The flags must be valid again here, otherwise the call would fail on them and say nothing
  // about the total length.
  raw.flags = 0;
  EXPECT_EQ(qorvHeadlessLaunchEncodeV1(&raw, nullptr, 0, &untouched), 0);
  EXPECT_EQ(untouched, 0u);
}

struct DecodeRow {
  const char* name;
  Bytes bytes;
  std::optional<LaunchDecodeError> error;  // nothing: decodes
};

Bytes with_players(const std::string& text) {
  Fields f = listen_fields();
  f.texts[8] = text;
  // Dereferenced without a check, so the text must be one the encoder takes. The encoder leaves
  // the content of a text to the decoder, which is why values such as "7a" get this far.
  return *encode(f);
}

TEST(LaunchRecord, DecodeEdgeCases) {
  // Older, shorter text lists stay readable: with 7 texts the lobby scenario and the players text
  // are absent, with 8 only the players text is.
  const std::vector<std::string> seven(7), eight(8), nine(9);
  Bytes twenty = raw_record(2, 1, {});
  // The header now claims seven texts, but the record ends right after its 20 bytes.
  twenty[16] = 7;
  Bytes trailing = *encode(bare_fields(2));
  // Six zeros could pass for three more empty texts, yet bytes after the counted texts are
  // refused.
  trailing.insert(trailing.end(), 6, 0);
  Fields nel = listen_fields();
  // A control character in well-formed two-byte UTF-8, so a check of single ASCII bytes would miss
  // it. The name further down ends in a lead byte with no continuation and fails as UTF-8 instead.
  nel.texts[3] = "Harbor\xc2\x85";
  Fields del = listen_fields();
  del.texts[3] = "Harbor\x7f";
  Fields bad_utf8 = listen_fields();
  bad_utf8.texts[3] = "Harbor\xc3";
  Bytes bad_magic = *encode(bare_fields(2));
  bad_magic[0] = 'X';
  Bytes reserved = *encode(bare_fields(2));
  reserved[7] = 1;
  Bytes reserved2 = *encode(bare_fields(2));
  reserved2[18] = 1;
  Bytes version = *encode(bare_fields(2));
  version[4] = 2;
  Bytes mode = *encode(bare_fields(2));
  mode[6] = 4;
  Bytes big_flags = *encode(bare_fields(2));
  // Byte 9 is the second flag byte, so 0x80 there sets flag bit 15, or 0x8000.
  big_flags[9] = 0x80;
  Bytes count6 = raw_record(2, 1, std::vector<std::string>(6));
  Bytes count10 = raw_record(2, 1, std::vector<std::string>(10));
  Bytes over_length = raw_record(2, 1, seven);
  over_length[20] = 128;  // client host longer than 127
  Bytes runs_past = raw_record(2, 1, seven);
  // The seventh length sits at 20 + 6 * 2 = 32 and the record ends at 34.
  runs_past[32] = 1;  // the last text claims a byte that is not there
  Bytes too_big(513, 0);
  // A real header goes in front, so the record is not refused for its magic or version.
  std::copy_n(encode(bare_fields(2))->begin(), 20, too_big.begin());

  // Malformed and Inconsistent are told apart on purpose: "7a" is not a number, while "99" is read
  // as one and only then fails against listen mode.
  const std::vector<DecodeRow> rows = {
      {"20 bytes with count 7", twenty, LaunchDecodeError::Malformed},
      {"34 bytes, count 7", raw_record(2, 1, seven), std::nullopt},
      {"36 bytes, count 8", raw_record(2, 1, eight), std::nullopt},
      {"38 bytes, count 9", raw_record(2, 1, nine), std::nullopt},
      {"513 bytes", too_big, LaunchDecodeError::Malformed},
      {"plus and a digit", with_players("+7"), std::nullopt},
      {"minus and a digit", with_players("-7"), LaunchDecodeError::Malformed},
      {"lone plus", with_players("+"), LaunchDecodeError::Malformed},
      {"digit and letter", with_players("7a"), LaunchDecodeError::Malformed},
      {"99 in listen mode", with_players("99"), LaunchDecodeError::Inconsistent},
      {"U+0085", *encode(nel), LaunchDecodeError::Malformed},
      {"DEL", *encode(del), LaunchDecodeError::Malformed},
      {"cut UTF-8", *encode(bad_utf8), LaunchDecodeError::Malformed},
      {"six trailing zeros", trailing, LaunchDecodeError::Malformed},
      {"bad magic", bad_magic, LaunchDecodeError::Malformed},
      {"reserved byte", reserved, LaunchDecodeError::Malformed},
      {"reserved half", reserved2, LaunchDecodeError::Malformed},
      {"version 2", version, LaunchDecodeError::Malformed},
      {"mode 4", mode, LaunchDecodeError::Malformed},
      {"flags over 0x7fff", big_flags, LaunchDecodeError::Malformed},
      {"count 6", count6, LaunchDecodeError::Malformed},
      {"count 10", count10, LaunchDecodeError::Malformed},
      {"text over its maximum", over_length, LaunchDecodeError::Malformed},
      {"text past the end", runs_past, LaunchDecodeError::Malformed},
      {"unknown lobby scenario", raw_record(1, 1, {"h", "n", "", "", "", "", "", "ready-team-v2"}),
       LaunchDecodeError::Malformed},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto spec = HeadlessLaunchSpec::decode(row.bytes);
    if (row.error) {
      ASSERT_FALSE(spec);
      EXPECT_EQ(spec.error(), *row.error);
    } else {
      EXPECT_TRUE(spec) << static_cast<int>(spec.error());
    }
  }
  EXPECT_EQ(raw_record(2, 1, seven).size(), 34u);
  EXPECT_EQ(raw_record(2, 1, nine).size(), 38u);
  const auto plus = HeadlessLaunchSpec::decode(with_players("+7"));
  EXPECT_EQ(plus->players_per_team, 7);
  // With both later texts absent, mode 3 still gets its default of 6 per team and no lobby
  // scenario.
  const auto count7 = HeadlessLaunchSpec::decode(raw_record(3, 1, seven));
  ASSERT_TRUE(count7);
  EXPECT_EQ(count7->players_per_team, 6);
  EXPECT_FALSE(count7->lobby_scenario);
}

TEST(LaunchRecord, ScriptedPilotTexts) {
  // Starts from valid client fields and changes only the pilot flags and texts, so an error comes
  // from the pilot part.
  const auto pilot = [](std::uint32_t extra, std::string seed, std::string policy, std::string id) {
    Fields f = client_fields();
    f.flags |= extra;
    f.texts[4] = std::move(seed);
    f.texts[5] = std::move(policy);
    f.texts[6] = std::move(id);
    return HeadlessLaunchSpec::decode(*encode(f));
  };
  const std::string id = "0123456789abcdef0123456789abcdef";
  EXPECT_TRUE(pilot(flags::kScriptedPilot, "0", "movement-only", ""));
  // One past the largest 32-bit seed is refused and not wrapped to 0.
  EXPECT_EQ(pilot(flags::kScriptedPilot, "4294967296", "movement-only", "").error(), LaunchDecodeError::Malformed);
  // With the pilot flag set, an empty seed or policy counts as Malformed; a pilot text without its
  // flag, further down, is Inconsistent.
  EXPECT_EQ(pilot(flags::kScriptedPilot, "", "movement-only", "").error(), LaunchDecodeError::Malformed);
  EXPECT_EQ(pilot(flags::kScriptedPilot, "12", "", "").error(), LaunchDecodeError::Malformed);
  EXPECT_EQ(pilot(flags::kScriptedPilot, "12", "Movement-Only", "").error(), LaunchDecodeError::Malformed);
  // Start ids take lowercase hex digits only.
  EXPECT_EQ(pilot(flags::kScriptedPilot | flags::kScriptedPilotStart, "1", "rotation-weapons",
                  "0123456789ABCDEF0123456789abcdef")
                .error(),
            LaunchDecodeError::Malformed);
  EXPECT_EQ(pilot(flags::kScriptedPilot, "1", "rotation-weapons", id).error(), LaunchDecodeError::Inconsistent);
  EXPECT_EQ(pilot(0, "1", "", "").error(), LaunchDecodeError::Inconsistent);
  EXPECT_EQ(pilot(flags::kScriptedPilotStart, "", "", id).error(), LaunchDecodeError::Inconsistent);
  EXPECT_TRUE(valid_start_id(id));
  // The first id is one digit short at 31; the second has the full 32 characters but ends in a
  // letter that is not hex.
  EXPECT_FALSE(valid_start_id(id.substr(1)));
  EXPECT_FALSE(valid_start_id(id.substr(1) + "g"));
}

TEST(LaunchRecord, EachRelationBreachedOnceIsInconsistent) {
  // A configuration start keeps mode 0 but leaves the address, the name and the port empty. The
  // same mode without the configuration flag needs an address, as row 12 shows.
  const auto config = [](std::uint32_t extra) {
    Fields f;
    f.flags = flags::kCommunityConfig | extra;
    return f;
  };
  Fields listen_no_address = listen_fields();  // --listen with an empty address
  listen_no_address.texts[2] = "";
  Fields rocket_client = client_fields();
  rocket_client.flags |= flags::kRocketSmoke;
  Fields config_with_port = config(0);
  config_with_port.listen_port = 7777;
  Fields validate_logs = config(flags::kValidateOnly | flags::kWeaponEventLogs);
  Fields lobby_offline = bare_fields(3);
  lobby_offline.texts[7] = "ready-team-v1";
  Fields offline_ppt = bare_fields(3);
  offline_ppt.texts[8] = "5";

  struct Row {
    const char* name;
    Fields fields;
  };
  // The leading number names the broken relation, and relation 9 has two rows. Each row keeps the
  // other relations intact: row 4 includes the event logs, for example, because without them it
  // would already fail as row 3 does.
  const std::vector<Row> rows = {
      {"1: sealed without configuration", [] { Fields f = listen_fields(); f.flags |= flags::kSealedPackage; return f; }()},
      {"2: validate-only with sealed", config(flags::kValidateOnly | flags::kSealedPackage)},
      {"3: weapon rotation without event logs", config(flags::kWeaponRotationAcceptance)},
      {"4: weapon and quick-play rotation",
       config(flags::kWeaponRotationAcceptance | flags::kWeaponEventLogs | flags::kQuickPlayRotationAcceptance)},
      {"5: teammate labels in the sealed lane", config(flags::kSealedPackage | flags::kTeammateLabelAcceptance)},
      {"6: rocket smoke in client mode", rocket_client},
      {"7: bot parity in listen mode", [] { Fields f = listen_fields(); f.flags |= flags::kBotParityAcceptance; return f; }()},
      {"8: deployable lifecycle validate-only", config(flags::kValidateOnly | flags::kDeployableLifecycleAcceptance)},
      {"9: configuration with a listen port", config_with_port},
      {"9: offline with 5 per team", offline_ppt},
      {"10: validate-only with pilot metrics", config(flags::kValidateOnly | flags::kNetworkPilotMetrics)},
      {"11: lobby scenario offline", lobby_offline},
      {"12: listen with an empty address", listen_no_address},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto bytes = encode(row.fields);
    ASSERT_TRUE(bytes);
    const auto spec = HeadlessLaunchSpec::decode(*bytes);
    ASSERT_FALSE(spec);
    EXPECT_EQ(spec.error(), LaunchDecodeError::Inconsistent);
  }
  // Weapon event logs are not among the flags a validate-only start forbids.
  EXPECT_TRUE(HeadlessLaunchSpec::decode(*encode(validate_logs)));
  // The counterpart of row 6: the flag refused in client mode is accepted in listen mode.
  Fields rocket_listen = listen_fields();
  rocket_listen.flags |= flags::kRocketSmoke;
  EXPECT_TRUE(HeadlessLaunchSpec::decode(*encode(rocket_listen)));
}

}  // namespace

}  // namespace launch_test
