// The configuration fingerprint over generated valid documents: written in
// any key order, with any white space, with escaped solidi and non-ASCII
// characters, with records as arrays and maps in any order, a document keeps
// its fingerprint, and its canonical bytes are those of a second, plain
// writer; swapping two rotation entries changes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "config_documents.h"
#include "qorv_community_contract/server_config/codec.h"
#include "test_json.h"
#include "veva_varu/sha256.h"

namespace fingerprint_property_test {
namespace {

namespace server_config = qorv_community_contract::server_config;
using community_test::Json;
using community_test::Style;

server_config::DecodedCommunityServerConfig decode(const std::string& bytes) {
  auto decoded = server_config::CommunityServerConfigCodec::decode(bytes);
  if (!decoded) ADD_FAILURE() << server_config::message(decoded.error()) << "\n" << bytes;
  return decoded.value_or(server_config::DecodedCommunityServerConfig{});
}

TEST(CommunityConfigFingerprint, HoldsOverAThousandGeneratedDocuments) {
  std::mt19937_64 rng(0x5eed'36);
  // Not "safety.secretReferences": as an array it cannot hold a worker
  // credential without a join-ticket key.
  const std::vector<std::string> records = {"identity", "roster", "gameplay.maps.#", "lifecycle", "results"};
  int rotations_swapped = 0;
  for (int round = 0; round < 1000; ++round) {
    SCOPED_TRACE(round);
    const Json document = community_test::generate_config(rng);
    const std::string plain = community_test::render(document);
    const auto reference = decode(plain);
    const auto canonical = server_config::canonical_bytes(reference.document, plain.size());
    ASSERT_TRUE(canonical.has_value());
    ASSERT_EQ(*canonical, community_test::naive_canonical(document));
    ASSERT_EQ(reference.fingerprint, veva_varu::sha256::digest(*canonical));

    Json shuffled = document;
    std::shuffle(shuffled.at("gameplay.maps").items.begin(), shuffled.at("gameplay.maps").items.end(), rng);
    const Style styles[] = {
        {.shuffle_seed = rng() | 1, .array_records = {}},
        {.whitespace_seed = rng() | 1, .array_records = {}},
        {.escape_solidus = true, .escape_non_ascii = true, .array_records = {}},
        {.array_records = records},
        {.shuffle_seed = rng() | 1, .whitespace_seed = rng() | 1, .escape_solidus = true, .array_records = {}},
    };
    const std::string expected = veva_varu::sha256::to_hex(reference.fingerprint);
    for (std::size_t i = 0; i < std::size(styles); ++i) {
      SCOPED_TRACE("style " + std::to_string(i));
      for (const Json* form : std::initializer_list<const Json*>{&document, &shuffled}) {
        const std::string bytes = community_test::render(*form, styles[i]);
        ASSERT_EQ(veva_varu::sha256::to_hex(decode(bytes).fingerprint), expected) << bytes;
      }
    }

    auto& rotation = shuffled.at("gameplay.rotation").items;
    if (rotation.size() >= 2) {
      std::swap(rotation[0], rotation[1]);
      EXPECT_NE(veva_varu::sha256::to_hex(decode(community_test::render(shuffled)).fingerprint), expected);
      ++rotations_swapped;
    }
  }
  EXPECT_GT(rotations_swapped, 300);
}

}  // namespace

}  // namespace fingerprint_property_test
