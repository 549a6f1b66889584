// Map package verification on the real default package: which offers this
// client supports, when an installed arena is the offered map, the proof of
// a package against its offer, and the worker's job queue.
#include "qorv_client_network/session/map_package.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "qorv_client_network/session/map_package_worker.h"
#include "support/map_offers.h"
#include "veva_varu/sha256.h"

namespace map_package_test {
namespace {

namespace session = qorv_client_network::session;
namespace kelmap = qorv_arena_data::kelmap;
using qorv_protocol::MapOffer;
using qorv_protocol::MapOfferFields;
using qorv_protocol::MapTransferPolicy;
using qorv_protocol::Sha256Digest;
using Kind = session::ClientMapPackageErrorKind;
using Text = qorv_protocol::ProtocolText<128>;
using Bytes = std::vector<std::uint8_t>;

// Hashes the bytes of the view as they are, without adding a terminator, so a text with a zero
// byte in the middle is hashed whole. Short texts such as "x" serve the tests below as digests
// that match nothing in the package.
Sha256Digest digest_of(std::string_view text) {
  return Sha256Digest::from_bytes(veva_varu::sha256::digest(text));
}

// Spells a pack set the way its digest needs it: name, one zero byte, version. For "1.7.0" that is
// 21 + 1 + 5 = 27 bytes. The zero byte belongs to the identity, and the row that joins name and
// version without it must be refused.
Sha256Digest pack_set(std::string_view version) {
  std::string text = "power-grid-industrial";
  // Pushed as a single character because appending the literal "\0" as a C string would add
  // nothing: such an append stops at the first zero byte.
  text.push_back('\0');
  text += version;
  return digest_of(text);
}

using Fixture = client_network_test::PackageOffers;
using client_network_test::offer_of;

TEST(MapCompatibility, OnlyTheVersionsThisClientRuns) {
  const Fixture f;
  const auto base = f.lan_fields().compatibility;
  // Ties the helper to the real package before the rows rely on it. Were the helper to spell the
  // set differently, a refused row could pass for the wrong reason.
  EXPECT_EQ(base.module_pack_set_digest, pack_set("1.7.0")) << "the default arena's pack set";
  struct Row {
    const char* name;
    // Runs on a fresh copy of the offered compatibility, so a row differs from a supported value
    // in the one field it edits.
    std::function<void(qorv_protocol::MapCompatibility&)> edit;
    bool supported;
  };
  // The pack versions form a list and not a range: 1.4.0 is refused although 1.3.1 and 1.5.0 are
  // both accepted. The text rows show exact comparison, since one capital letter or one trailing
  // space is enough for a refusal.
  const Row rows[] = {
      {"as offered", [](auto&) {}, true},
      {"pack 1.2.0", [](auto& c) { c.module_pack_set_digest = pack_set("1.2.0"); }, true},
      {"pack 1.3.1", [](auto& c) { c.module_pack_set_digest = pack_set("1.3.1"); }, true},
      {"pack 1.5.0", [](auto& c) { c.module_pack_set_digest = pack_set("1.5.0"); }, true},
      {"pack 1.6.0", [](auto& c) { c.module_pack_set_digest = pack_set("1.6.0"); }, true},
      {"pack 1.4.0", [](auto& c) { c.module_pack_set_digest = pack_set("1.4.0"); }, false},
      {"pack without its NUL", [](auto& c) { c.module_pack_set_digest = digest_of("power-grid-industrial1.7.0"); },
       false},
      {"package version 2", [](auto& c) { c.package_version = 2; }, false},
      {"arena schema 2", [](auto& c) { c.arena_schema_version = 2; }, false},
      {"compiler v3", [](auto& c) { c.compiler_version = *Text::try_new("arena-compiler-v3"); }, false},
      {"ruleset case", [](auto& c) { c.ruleset_version = *Text::try_new("Power-grid-v1"); }, false},
      {"generator suffix", [](auto& c) { c.generator_version = *Text::try_new("arena-gen-v2 "); }, false},
  };
  for (const Row& row : rows) {
    auto compatibility = base;
    row.edit(compatibility);
    EXPECT_EQ(session::is_supported_map_compatibility(compatibility), row.supported) << row.name;
  }
}

// Starts from an offer that matches and breaks one field at a time, so a false result can be
// traced to that field. The pack set 1.5.0 row separates two questions: the client supports that
// set, but the installed arena was built with 1.7.0, so it is still not the offered map.
TEST(PreinstalledMap, MatchesOnlyTheOfferedArenaAsPreinstalled) {
  const Fixture f;
  const auto& arena = f.prepared.arena;
  struct Row {
    const char* name;
    std::function<void(MapOfferFields&)> edit;
    bool matches;
  };
  const Row rows[] = {
      {"the same map", [](auto&) {}, true},
      {"disabled transfer with identical digests",
       [](auto& o) { o.transfer_policy = MapTransferPolicy::Disabled; }, false},
      {"lan transfer",
       [&](auto& o) {
         // Replaces the whole offer and not just its policy, because a LAN offer also fills in the
         // package fields. The map itself is the same, so the policy alone decides the refusal.
         o = f.lan_fields();
       },
       false},
      {"another arena id", [](auto& o) { o.arena_id = *Text::try_new("rift-crucible-2"); }, false},
      {"another gameplay digest", [](auto& o) { o.gameplay_digest = digest_of("x"); }, false},
      {"another artifact digest", [](auto& o) { o.artifact_digest = digest_of("x"); }, false},
      {"a supported but different pack set",
       [](auto& o) { o.compatibility.module_pack_set_digest = pack_set("1.5.0"); }, false},
      {"an unsupported schema", [](auto& o) { o.compatibility.arena_schema_version = 2; }, false},
  };
  for (const Row& row : rows) {
    MapOfferFields fields = f.preinstalled_fields();
    row.edit(fields);
    EXPECT_EQ(session::preinstalled_map_matches_arena(arena, offer_of(fields)), row.matches) << row.name;
  }
  // The arena must carry the versions it is compared by.
  auto without_generator = arena;
  // The version is optional in the arena. Clearing it leaves the digests as they were, which shows
  // that an absent version counts as a mismatch and not as a wildcard.
  without_generator.data.artifact.generator_version.reset();
  EXPECT_FALSE(session::preinstalled_map_matches_arena(without_generator, offer_of(f.preinstalled_fields())));
}

// Each identity rule, on the offer's side or the arena's, under each
// policy: the downloaded-map predicate takes the two package policies only,
// the preinstalled one the third only, and both ask the same identity.
TEST(DownloadedMap, EachIdentityRuleUnderEachPolicy) {
  const Fixture f;
  struct Row {
    const char* name;
    std::function<void(MapOfferFields&)> offer;
    std::function<void(qorv_arena_data::PreparedArena&)> arena;
    // The answer to the identity question alone. The policy is combined with it in the loop, so
    // one table serves both predicates.
    bool matches;
  };
  // Rows that change one side still need a callable for the other, since calling an empty
  // std::function throws.
  const auto same_offer = [](MapOfferFields&) {};
  const auto same_arena = [](qorv_arena_data::PreparedArena&) {};
  // The last two rows approach the pack set from both sides. Offering 1.5.0 to a 1.7.0 arena
  // fails, and so does changing the arena's own pack to 1.6.0 while its stored digests stay
  // untouched, although both versions are supported.
  const Row rows[] = {
      {"the same map", same_offer, same_arena, true},
      {"an unsupported pack set offered", [](auto& o) { o.compatibility.module_pack_set_digest = pack_set("1.4.0"); },
       same_arena, false},
      {"an unsupported compiler offered",
       [](auto& o) { o.compatibility.compiler_version = *Text::try_new("arena-compiler-v3"); }, same_arena, false},
      {"another arena id", [](auto& o) { o.arena_id = *Text::try_new("rift-crucible-2"); }, same_arena, false},
      {"another gameplay digest", [](auto& o) { o.gameplay_digest = digest_of("x"); }, same_arena, false},
      {"another artifact digest", [](auto& o) { o.artifact_digest = digest_of("x"); }, same_arena, false},
      {"an arena of schema 2", same_offer, [](auto& a) { a.schema_version = 2; }, false},
      {"an arena of another compiler", same_offer,
       [](auto& a) { a.data.artifact.compiler_version = "arena-compiler-v1"; }, false},
      {"an arena without its generator", same_offer,
       [](auto& a) { a.data.artifact.generator_version.reset(); }, false},
      {"an arena of another generator", same_offer,
       [](auto& a) { a.data.artifact.generator_version = "arena-gen-v1"; }, false},
      {"an arena without its ruleset", same_offer, [](auto& a) { a.data.artifact.ruleset_version.reset(); },
       false},
      {"an arena of another ruleset", same_offer,
       [](auto& a) { a.data.artifact.ruleset_version = "power-grid-v2"; }, false},
      {"a supported but different pack set offered",
       [](auto& o) { o.compatibility.module_pack_set_digest = pack_set("1.5.0"); }, same_arena, false},
      {"an arena of another pack version", same_offer,
       [](auto& a) { a.data.artifact.module_packs.front().version = "1.6.0"; }, false},
  };
  struct Policy {
    const char* name;
    MapOfferFields fields;
    // Tells which of the two predicates may accept an offer of this policy; the other must refuse
    // it even when the map is identical.
    bool downloaded;
  };
  const Policy policies[] = {{"lan-http-v1", f.lan_fields(), true},
                             {"disabled", f.disabled_fields(), true},
                             {"preinstalled", f.preinstalled_fields(), false}};
  // One row edits the first pack, and front() on an empty vector is undefined. Exactly one pack
  // also means that this edit changes the entire set.
  ASSERT_EQ(f.prepared.arena.data.artifact.module_packs.size(), 1u);
  for (const Policy& policy : policies) {
    for (const Row& row : rows) {
      // Offer and arena are copied for each combination, so an edit cannot leak into the next row
      // or policy.
      MapOfferFields fields = policy.fields;
      row.offer(fields);
      auto arena = f.prepared.arena;
      row.arena(arena);
      const MapOffer offer = offer_of(fields);
      // No combination satisfies both predicates. The same map under "disabled" gives true && true
      // here and true && false for the preinstalled check below; under "preinstalled" the two
      // answers swap.
      EXPECT_EQ(session::downloaded_map_matches_arena(arena, offer), row.matches && policy.downloaded)
          << policy.name << ": " << row.name;
      EXPECT_EQ(session::preinstalled_map_matches_arena(arena, offer), row.matches && !policy.downloaded)
          << policy.name << ": " << row.name;
    }
  }
}

TEST(AddressedMapPackage, ProvesThePackageIsTheOfferedMap) {
  const Fixture f;
  const auto prepared = session::prepare_addressed_map_package(f.package, offer_of(f.lan_fields()));
  // Stops the test here on failure, because the lines below read through the result. The error is
  // formatted only when there is one.
  ASSERT_TRUE(prepared) << session::debug_string(prepared.error());
  EXPECT_EQ(prepared->arena.arena_id, "rift-crucible");
  EXPECT_EQ(prepared->package_byte_count, f.package.size());

  // A disabled transfer that names the package addresses it too.
  MapOfferFields disabled = f.lan_fields();
  // Only the policy and the port change. Package digest and byte count stay, and they are what
  // addresses the package; the refusals below include a disabled offer with both cleared.
  disabled.transfer_policy = MapTransferPolicy::Disabled;
  disabled.content_port = 0;
  EXPECT_TRUE(session::prepare_addressed_map_package(f.package, offer_of(disabled)));
}

// Pins the order of the checks through the error texts: first whether the offer addresses a
// package, then support, length, package hash, archive form, and last the identity of the prepared
// arena.
TEST(AddressedMapPackage, Refusals) {
  const Fixture f;
  Bytes short_by_one = f.package;
  short_by_one.pop_back();
  // As long as the real package, so it passes the length check and reaches the later ones.
  Bytes garbage(f.package.size(), 0x5A);
  // The garbage is offered under its own digest, so the hash check passes too and the archive
  // check is what refuses it.
  const auto garbage_digest = Sha256Digest::from_bytes(veva_varu::sha256::digest(garbage));
  struct Row {
    const char* name;
    std::function<void(MapOfferFields&)> edit;
    // Points at the fixture's package or at one of the locals above, which all outlive the table.
    const Bytes* bytes;
    std::string error;
  };
  // The shortened package would fail the hash as well, yet it reports IdentityMismatch and not
  // PackageHashMismatch, so its length is compared first. The arena id, gameplay digest and pack
  // set rows use the intact package: it prepares without error and is refused only when compared
  // with the offer.
  const Row rows[] = {
      {"preinstalled offer", [&](auto& o) { o = f.preinstalled_fields(); }, &f.package, "Unaddressed"},
      {"disabled without a package",
       [](auto& o) {
         o.transfer_policy = MapTransferPolicy::Disabled;
         o.package_digest.reset();
         o.package_bytes = 0;
         o.content_port = 0;
       },
       &f.package, "Unaddressed"},
      {"unsupported schema", [](auto& o) { o.compatibility.arena_schema_version = 2; }, &f.package, "Unsupported"},
      {"one byte short, before any parsing", [](auto&) {}, &short_by_one, "IdentityMismatch"},
      {"another package digest", [](auto& o) { o.package_digest = digest_of("other"); }, &f.package,
       "Preparation(PackageHashMismatch)"},
      {"not a package", [&](auto& o) { o.package_digest = garbage_digest; }, &garbage,
       "Preparation(ArchiveNotCanonical)"},
      {"another arena id", [](auto& o) { o.arena_id = *Text::try_new("ridge-01"); }, &f.package, "IdentityMismatch"},
      {"another gameplay digest", [](auto& o) { o.gameplay_digest = digest_of("x"); }, &f.package,
       "IdentityMismatch"},
      {"a supported but different pack set",
       [](auto& o) { o.compatibility.module_pack_set_digest = pack_set("1.5.0"); }, &f.package, "IdentityMismatch"},
  };
  for (const Row& row : rows) {
    MapOfferFields fields = f.lan_fields();
    row.edit(fields);
    const auto result = session::prepare_addressed_map_package(*row.bytes, offer_of(fields));
    // The next line reads the error, which a successful result does not hold.
    ASSERT_FALSE(result) << row.name;
    EXPECT_EQ(session::debug_string(result.error()), row.error) << row.name;
  }
}

// Polls until the running job has been joined.
session::MapPackageWorker::Poll poll_until_done(session::MapPackageWorker& worker) {
  // There is no time limit. An idle worker answers Pending just as a busy one does, so calling
  // this without a submitted job would loop for good.
  for (;;) {
    auto poll = worker.poll();
    if (!std::holds_alternative<session::MapPackageWorker::Pending>(poll)) return poll;
    std::this_thread::yield();
  }
}

TEST(MapPackageWorker, ANewerSubmissionReplacesTheWaitingOne) {
  const Fixture f;
  const MapOffer offer = offer_of(f.lan_fields());
  session::MapPackageWorker worker;
  // Pending covers an idle worker as well as an unfinished job; running() tells the two apart.
  EXPECT_TRUE(std::holds_alternative<session::MapPackageWorker::Pending>(worker.poll()));
  // Generation and source are handed back with the result, which lets the checks below tell whose
  // result a poll delivered.
  EXPECT_FALSE(worker.submit(1, session::map_package_source::kContentStoreStage, offer, f.package));
  // The first job stays the running one until a poll joins it.
  EXPECT_FALSE(worker.submit(2, session::map_package_source::kCommittedPackage, offer, Bytes(3, 0)));
  // Takes the one waiting place from job 2. Three zero bytes could not match the offer, so if job
  // 2 had run, both its generation and its failed result would show below.
  EXPECT_FALSE(worker.submit(3, session::map_package_source::kCommittedPackage, offer, f.package));
  EXPECT_TRUE(worker.running());
  EXPECT_TRUE(worker.waiting());

  auto first = poll_until_done(worker);
  // The pointer refers into the polled variant, so that variant has to stay a named local for as
  // long as the pointer is read.
  auto* finished = std::get_if<session::MapPackageWorker::Finished>(&first);
  ASSERT_NE(finished, nullptr);
  EXPECT_EQ(finished->generation, 1u);
  EXPECT_EQ(finished->source, session::map_package_source::kContentStoreStage);
  ASSERT_TRUE(*finished->result);
  EXPECT_FALSE(worker.waiting()) << "the waiting job started as the first was joined";

  auto third = poll_until_done(worker);
  finished = std::get_if<session::MapPackageWorker::Finished>(&third);
  ASSERT_NE(finished, nullptr);
  EXPECT_EQ(finished->generation, 3u) << "the second job never ran";
  EXPECT_EQ(finished->source, session::map_package_source::kCommittedPackage);
  EXPECT_TRUE(*finished->result);
  // Joining the last job with none waiting leaves the worker idle, and a finished result is
  // delivered once: the poll after it is Pending again.
  EXPECT_FALSE(worker.running());
  EXPECT_TRUE(std::holds_alternative<session::MapPackageWorker::Pending>(worker.poll()));
}

TEST(MapPackageWorker, DroppingWaitsForTheRunningJob) {
  const Fixture f;
  // Declared after the fixture and therefore destroyed before it, so the running job is joined
  // while the fixture still exists. The test has no check after the submissions; it passes when
  // the scope ends without a hang or a crash.
  session::MapPackageWorker worker;
  EXPECT_FALSE(worker.submit(7, 0, offer_of(f.lan_fields()), f.package));
  EXPECT_FALSE(worker.submit(8, 0, offer_of(f.lan_fields()), f.package));
  // Leaving the scope joins the running job and discards the waiting one.
}

}  // namespace

}  // namespace map_package_test
