// Reading the host-services table: accepted declared sizes, each group rule,
// and that the adapter keeps exactly what it read.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_entry_abi/host_services_table.h"
#include "qorv_entry_abi/raw_product_host.h"

namespace qorv_entry_abi {
namespace host_services_reader_test {
namespace {

using qorv_host_api::HostGroup;
using qorv_host_api::host_group_layout;
using qorv_host_api::kHostGroups;

// Feeds host-services tables to RawProductHost::read and checks both the verdict and what the
// resulting host holds. Most tests start from full_table, where every group is present, and then
// shrink the declared size or rewrite single groups. A table of rows covers acceptance and
// refusal, and the tests after it look at the groups, contexts and functions that were kept. The
// last test sends a log message through a table to a host function and back.
void f0() {}
// One shared non-null pointer is enough for these tests, since they compare function slots with it
// or with null and leave the calling to the clock and log tests.
const HostFunction kFn = &f0;
// The address is what counts, not the value. Finding it again in a group or in a callback shows
// that the context pointer was carried through unchanged.
int context_marker;

// The length comes from the group's layout, so the helper stays right for groups of different
// sizes. Rows pass an empty list instead when they want a group without functions.
std::vector<HostFunction> all_functions(HostGroup g) {
  return std::vector<HostFunction>(host_group_layout(g).function_count, kFn);
}

// A full table: every group present with a correct header.
HostServicesTableV1 full_table() {
  HostServicesTableV1 t;
  // Each group gets version 1 and its own full size, so a row that fails does so through its own
  // change and not through the starting table.
  for (const auto& g : kHostGroups) t.write_group(g.group, 1, g.size(), &context_marker, all_functions(g.group));
  return t;
}

// Looks at function 0 alone. That suits the groups asked about here, but a DatagramTransport group
// holding only send, at index 3, would count as absent.
bool present(const RawProductHost& h, HostGroup g) { return h.group(g).functions[0] != nullptr; }

// The change is applied to a full table, and accepted states whether the read should succeed.
// Refusals need no status column because they all expect 2.
struct Case {
  const char* name;
  std::function<void(HostServicesTableV1&)> change;
  bool accepted;
};

// Declared sizes follow two regimes. From 24 up to 1047 a size may even end inside a group, as 50
// does, but from 1048 on the rows accept 1048, 1072, 1104, 1200 and 4096 and refuse 1060 and 1199.
const Case kCases[] = {
    {"full table", [](HostServicesTableV1&) {}, true},
    {"version 2", [](HostServicesTableV1& t) { t.set_header(2, 1200); }, false},
    {"declared 16", [](HostServicesTableV1& t) { t.set_header(1, 16); }, false},
    {"declared 24", [](HostServicesTableV1& t) { t.set_header(1, 24); }, true},
    {"declared 48", [](HostServicesTableV1& t) { t.set_header(1, 48); }, true},
    {"declared 50, inside the input group", [](HostServicesTableV1& t) { t.set_header(1, 50); }, true},
    {"declared 1047", [](HostServicesTableV1& t) { t.set_header(1, 1047); }, true},
    {"declared 1048", [](HostServicesTableV1& t) { t.set_header(1, 1048); }, true},
    {"declared 1060", [](HostServicesTableV1& t) { t.set_header(1, 1060); }, false},
    {"declared 1072", [](HostServicesTableV1& t) { t.set_header(1, 1072); }, true},
    {"declared 1104", [](HostServicesTableV1& t) { t.set_header(1, 1104); }, true},
    {"declared 1199", [](HostServicesTableV1& t) { t.set_header(1, 1199); }, false},
    {"declared 1200", [](HostServicesTableV1& t) { t.set_header(1, 1200); }, true},
    {"declared 4096", [](HostServicesTableV1& t) { t.set_header(1, 4096); }, true},
    // Single groups.
    {"log group of size 32", [](HostServicesTableV1& t) { t.write_group(HostGroup::Log, 1, 32, nullptr, all_functions(HostGroup::Log)); }, true},
    {"log group of size 16", [](HostServicesTableV1& t) { t.write_group(HostGroup::Log, 1, 16, nullptr, all_functions(HostGroup::Log)); }, false},
    {"log group of version 2", [](HostServicesTableV1& t) { t.write_group(HostGroup::Log, 2, 24, nullptr, all_functions(HostGroup::Log)); }, false},
    {"absent group with a garbage header", [](HostServicesTableV1& t) { t.write_group(HostGroup::Input, 7, 3, nullptr, {}); }, true},
    // Exact groups.
    {"resource grant of size 32", [](HostServicesTableV1& t) { t.write_group(HostGroup::ResourceGrant, 1, 32, nullptr, all_functions(HostGroup::ResourceGrant)); }, false},
    {"artifact writer of size 16", [](HostServicesTableV1& t) { t.write_group(HostGroup::ArtifactWriter, 1, 16, nullptr, all_functions(HostGroup::ArtifactWriter)); }, false},
    // All-or-none groups.
    {"physics with eight of nine", [](HostServicesTableV1& t) { t.write_function(HostGroup::Physics, 8, nullptr); }, false},
    {"physics group of size 80", [](HostServicesTableV1& t) { t.write_group(HostGroup::Physics, 1, 80, nullptr, all_functions(HostGroup::Physics)); }, false},
    {"no physics at all",
     [](HostServicesTableV1& t) {
       // Compound and body variants have to go together with physics, because each of them is
       // refused when left behind alone, as the next two rows show.
       t.clear_group(HostGroup::Physics);
       t.clear_group(HostGroup::PhysicsCompound);
       t.clear_group(HostGroup::PhysicsBodyVariants);
     },
     true},
    {"physics compound without physics",
     [](HostServicesTableV1& t) {
       // Body variants are cleared as well, so the compound group is the sole possible reason for
       // the refusal.
       t.clear_group(HostGroup::Physics);
       t.clear_group(HostGroup::PhysicsBodyVariants);
     },
     false},
    {"body variants without physics",
     [](HostServicesTableV1& t) {
       t.clear_group(HostGroup::Physics);
       t.clear_group(HostGroup::PhysicsCompound);
     },
     false},
    {"body variants with only prepare", [](HostServicesTableV1& t) { t.write_function(HostGroup::PhysicsBodyVariants, 1, nullptr); }, false},
    {"clipboard with only write", [](HostServicesTableV1& t) { t.write_function(HostGroup::Clipboard, 1, nullptr); }, false},
    // Any-subset groups.
    {"transport with only send",
     [](HostServicesTableV1& t) {
       // Rewriting the group with an empty list drops the functions that the full table had, and
       // then index 3 is set again. Acceptance shows that this group may offer any part of its
       // functions.
       t.write_group(HostGroup::DatagramTransport, 1, 64, nullptr, {});
       t.write_function(HostGroup::DatagramTransport, 3, kFn);
     },
     true},
    {"transport subset with size 56",
     [](HostServicesTableV1& t) {
       // Differs from the row before in the size alone, 56 instead of 64, so the refusal comes
       // from the size and not from the missing functions.
       t.write_group(HostGroup::DatagramTransport, 1, 56, nullptr, {});
       t.write_function(HostGroup::DatagramTransport, 3, kFn);
     },
     false},
    // Grants that need their service group.
    {"document read grant without documents", [](HostServicesTableV1& t) {
       // Clearing the write grant too leaves the read grant as the one group that lacks its
       // service.
       t.clear_group(HostGroup::Documents);
       t.clear_group(HostGroup::DocumentWriteGrant);
     }, false},
    {"document write grant without documents", [](HostServicesTableV1& t) {
       // The mirror of the row before: here the write grant is the one left without documents.
       t.clear_group(HostGroup::Documents);
       t.clear_group(HostGroup::DocumentReadGrant);
     }, false},
    {"recovery read grant without recovery", [](HostServicesTableV1& t) { t.clear_group(HostGroup::Recovery); }, false},
    // Content store.
    {"content store of size 56 with five", [](HostServicesTableV1& t) {
       // 56 bytes are 16 for version, size and context plus five functions of 8 bytes, which is
       // exactly the base set.
       t.write_group(HostGroup::ContentStore, 1, 56, nullptr, all_functions(HostGroup::ContentStore));
     }, true},
    {"content store missing append", [](HostServicesTableV1& t) { t.write_function(HostGroup::ContentStore, 1, nullptr); }, false},
    {"content store of size 48", [](HostServicesTableV1& t) {
       // 48 bytes leave room for four functions (16 + 4 * 8), one short of the base set, so the
       // group is refused although all pointers are present in memory.
       t.write_group(HostGroup::ContentStore, 1, 48, nullptr, all_functions(HostGroup::ContentStore));
     }, false},
    {"content store of size 80 with one commit function", [](HostServicesTableV1& t) { t.write_function(HostGroup::ContentStore, 7, nullptr); }, false},
    {"content store without base but with read-range", [](HostServicesTableV1& t) {
       // The base functions are gone and index 5 is set by itself, so an optional function cannot
       // stand in for the base ones.
       t.write_group(HostGroup::ContentStore, 1, 80, nullptr, {});
       t.write_function(HostGroup::ContentStore, 5, kFn);
     }, false},
    {"content store declared 536", [](HostServicesTableV1& t) { t.set_header(1, 536); }, true},
};

TEST(HostServicesReader, TableRulesAcceptAndRefuse) {
  for (const Case& c : kCases) {
    // Built anew for each row, since the change functions write into the table.
    HostServicesTableV1 table = full_table();
    c.change(table);
    const auto host = RawProductHost::read(table.data());
    EXPECT_EQ(host.has_value(), c.accepted) << c.name;
    // The guard is needed because error() may be read only when there is no value. Every refusal
    // gives the same status 2, whichever rule was broken.
    if (!host) {
      EXPECT_EQ(host.error(), 2u) << c.name;
    }
  }
}

TEST(HostServicesReader, SmallTableOffersOnlyClockAndContentRead) {
  HostServicesTableV1 table = full_table();
  // The groups after ContentRead stay in memory with valid contents. The declared size is what
  // must hide them.
  table.set_header(1, 48);
  // The distinctive 77 shows that the reading comes from this function. The lambda captures
  // nothing, so it can serve as a plain function pointer.
  table.set_clock(&context_marker, [](void*) -> std::uint64_t { return 77; });
  auto host = RawProductHost::read(table.data());
  ASSERT_TRUE(host);
  EXPECT_EQ(host->declared_size(), 48u);
  EXPECT_EQ(host->monotonic_nanoseconds(), 77u);
  EXPECT_TRUE(present(*host, HostGroup::ContentRead));
  for (const auto& g : kHostGroups) {
    if (g.group == HostGroup::ContentRead) continue;
    // The source table holds a version, a size, a context and functions for each of these groups.
    // Zeros here mean that nothing past byte 48 was taken over, headers included.
    const HostGroupEntry& e = host->group(g.group);
    EXPECT_EQ(e.version, 0u);
    EXPECT_EQ(e.size, 0u);
    EXPECT_EQ(e.context, nullptr);
    for (auto f : e.functions) EXPECT_EQ(f, nullptr);
  }
  // Operations over absent groups answer "unavailable" without a call.
  const auto logged = host->write_log(1, "arena", *qorv_host_api::HostLogMessage::try_new("ok"));
  EXPECT_EQ(logged.error().kind, qorv_host_api::HostLogError::Kind::Unavailable);
}

TEST(HostServicesReader, DeclaredSizeBoundsWhatIsRead) {
  HostServicesTableV1 table = full_table();
  // At 1072 the table ends after TextMeasurement and before Clipboard and DocumentWriteGrant, so a
  // newer group simply appears absent.
  table.set_header(1, 1072);
  auto host = RawProductHost::read(table.data());
  ASSERT_TRUE(host);
  EXPECT_TRUE(present(*host, HostGroup::TextMeasurement));
  EXPECT_FALSE(present(*host, HostGroup::Clipboard));
  EXPECT_FALSE(present(*host, HostGroup::DocumentWriteGrant));
  // Before 1048 a size that cuts a group leaves that group out.
  table.set_header(1, 50);
  host = RawProductHost::read(table.data());
  ASSERT_TRUE(host);
  EXPECT_TRUE(present(*host, HostGroup::ContentRead));
  // Byte 50 lies two bytes into the Input group, and such a fragment must not be read as a group.
  EXPECT_FALSE(present(*host, HostGroup::Input));
}

TEST(HostServicesReader, PartialSubsetKeepsMissingFunctionsUnavailable) {
  HostServicesTableV1 table = full_table();
  // The empty list removes all functions but keeps the header and the context, so that index 3 can
  // be added as the single one present.
  table.write_group(HostGroup::DatagramTransport, 1, 64, &context_marker, {});
  table.write_function(HostGroup::DatagramTransport, 3, kFn);
  const auto host = RawProductHost::read(table.data());
  ASSERT_TRUE(host);
  const HostGroupEntry& e = host->group(HostGroup::DatagramTransport);
  EXPECT_EQ(e.functions[2], nullptr);  // poll
  EXPECT_EQ(e.functions[3], kFn);      // send
  EXPECT_EQ(e.context, &context_marker);
}

TEST(HostServicesReader, ContentStoreReadsOnlyWithinItsSize) {
  HostServicesTableV1 table = full_table();
  // A 56-byte group with the five base functions; whatever lies beyond it
  // (here a full set of further pointers) is not read.
  table.write_group(HostGroup::ContentStore, 1, 56, nullptr, all_functions(HostGroup::ContentStore));
  auto host = RawProductHost::read(table.data());
  ASSERT_TRUE(host);
  // This refers to storage inside host, so it has to be checked before host is assigned again
  // further down.
  const HostGroupEntry& small = host->group(HostGroup::ContentStore);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(small.functions[i], kFn);
  // Indices 5 to 7 are read-range and the commit pair. They hold real pointers in the table, so
  // null here shows that the group's own size limits the reading.
  for (int i = 5; i < 8; ++i) EXPECT_EQ(small.functions[i], nullptr) << i;
  // A full group whose table ends before the commit pair keeps read-range only.
  table.write_group(HostGroup::ContentStore, 1, 80, nullptr, all_functions(HostGroup::ContentStore));
  // Now the table's size cuts the group, although the group itself declares 80. At 544 read-range
  // still fits and the commit pair does not, so the smaller of the two limits decides.
  table.set_header(1, 544);
  host = RawProductHost::read(table.data());
  ASSERT_TRUE(host);
  EXPECT_EQ(host->group(HostGroup::ContentStore).functions[5], kFn);
  EXPECT_EQ(host->group(HostGroup::ContentStore).functions[6], nullptr);
}

TEST(HostServicesReader, RejectsNullAndMisalignedTables) {
  EXPECT_EQ(RawProductHost::read(nullptr).error(), 2u);
  // The eight spare bytes keep a 1200-byte table inside the array when it starts at offset 4,
  // since 4 + 1200 is 1204.
  alignas(8) std::uint8_t bytes[1208] = {};
  // The shifted header is valid, which leaves the alignment as the reason for refusal. The local
  // array shares its name with the namespace, but a name before :: is not looked up among
  // variables.
  bytes::store_u32(bytes + 4, 0, 1);
  bytes::store_u32(bytes + 4, 4, 1200);
  EXPECT_EQ(RawProductHost::read(bytes + 4).error(), 2u);
}

TEST(HostServicesReader, LogReachesTheHostFunction) {
  // Static storage lets the lambda below use both variables without a capture, and a lambda with a
  // capture could not become a function pointer.
  static std::string seen;
  static std::uint32_t answer = 0;
  HostServicesTableV1 table;
  const RawProductHost::WriteLogFunction write = [](void* ctx, std::uint32_t level, const char* category,
                                                    std::uint32_t category_length, const char* message,
                                                    std::uint32_t message_length) -> std::uint32_t {
    // The strings are built from the passed lengths, so a wrong length would show in the
    // comparison. The suffix " ctx" appears only if the group's context pointer arrives.
    seen = std::to_string(level) + " " + std::string(category, category_length) + " " +
           std::string(message, message_length) + (ctx == &context_marker ? " ctx" : "");
    return answer;
  };
  // The table stores one general function type. The pointer has to be cast back to
  // WriteLogFunction before it is called, because calling through another type is undefined.
  const HostFunction fn = reinterpret_cast<HostFunction>(write);
  table.write_group(HostGroup::Log, 1, 24, &context_marker, std::span(&fn, 1));
  auto host = RawProductHost::read(table.data());
  ASSERT_TRUE(host);
  ASSERT_TRUE(qorv_host_api::log(*host, 3, "arena", "prepared"));
  EXPECT_EQ(seen, "3 arena prepared ctx");
  // Any non-zero answer would do to show a refusal, but the value matters below, where the error
  // has to carry the same status.
  answer = 1;
  const auto refused = qorv_host_api::log(*host, 1, "arena", "again");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().host.kind, qorv_host_api::HostLogError::Kind::HostRejected);
  EXPECT_EQ(refused.error().host.status, 1u);
}

}  // namespace
}  // namespace host_services_reader_test
}  // namespace qorv_entry_abi
