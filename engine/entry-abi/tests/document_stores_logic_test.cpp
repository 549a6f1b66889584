// The logic's document, recovery and artifact bundle operations over scripted
// host functions: every host status and every contract breach as a row, the
// checks made before any host call, and the worker records (read grants and
// writers) destroyed exactly once.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "qorv_entry_abi/artifact_bundle_functions.h"
#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_entry_abi/document_functions.h"
#include "qorv_entry_abi/host_services_table.h"
#include "qorv_entry_abi/raw_product_host.h"
#include "qorv_entry_abi/recovery_functions.h"
#include "veva_varu/hex.h"

namespace qorv_entry_abi {
namespace document_stores_logic_test {
namespace {

namespace b = bytes;
namespace d = documents;
namespace r = recovery;
namespace ab = artifact_bundles;
using qorv_host_api::ArtifactBundleError;
using qorv_host_api::DocumentError;
using qorv_host_api::DocumentPath;
using qorv_host_api::HostGroup;
using qorv_host_api::RecoveryError;
using qorv_host_api::RecoveryKey;
using Bytes = veva_varu::BoundedVec<std::uint8_t>;
using DK = DocumentError::Kind;
using RK = RecoveryError::Kind;
using AK = ArtifactBundleError::Kind;

// What the scripted host answers and what it saw.
struct Script {
  // Recovery reads its status 1 as absent, while a document select or write takes 1 as cancelled.
  // The default 0 means success, so a fresh Script describes a host that agrees to everything.
  int status = 0;        // the answer of the call (the second call of a sized read)
  int size_status = 0;   // the first call of a sized read
  std::uint64_t size = 0;    // the size the first call reports
  // It is set apart from text on purpose, so a row can claim more or fewer bytes than were
  // written. Text "arena" with length 4, for instance, plays a document that shrank between the
  // two calls.
  std::uint64_t length = 0;  // the length the second call (or a select, a publish) reports
  // The fakes clip the copy to the caller's capacity, so an oversized text cannot overrun the
  // buffer while length still reports whatever the row wants.
  std::string text;          // written into the caller's buffer
  // A worker record the host fills.
  std::uint32_t record_version = 1;
  // The full record is 32 bytes: two 32-bit numbers, then three 8-byte slots at offsets 8, 16 and
  // 24. Any other value here announces a wrong size without changing what is actually filled in.
  std::uint32_t record_size = 32;
  // Switching off one of these three flags leaves that slot of the caller's record untouched,
  // which is how a test plays a record with a missing pointer.
  bool record_context = true;
  bool record_operation = true;
  bool record_destroy = true;
  // Kept apart from status because a grant has two stages: the host can hand out the record with
  // status 0 and still fail the writer's later operation.
  int operation_status = 0;  // the answer of a writer's operation
  // Poll outputs.
  std::uint64_t token = 0;
  // These three reach the logic unchecked by the fake, so a row can pass values outside the
  // contract, such as operation 3 or state 3.
  std::uint32_t operation = 0;
  std::int32_t result = 0;
  std::uint32_t state = 0;
  // Seen.
  int calls = 0;
  // Each grant or writer test compares this with an exact number, so both a leaked record (0) and
  // a double release (2) fail.
  int destroyed = 0;
  // The path as the host received it, so after the logic has normalised it; a test can tell
  // "\\maps" from "/maps" here.
  std::string path;
  // The publish fake has no kind of its own and stores its entry count in kind instead.
  std::uint32_t mode = 0, kind = 0;
  bool cancel_seen = false;
};
// One global, because the host functions are plain function pointers with no test object behind
// them. Tests assign a fresh Script before a scenario, otherwise counters and statuses of the
// previous one would leak in.
Script script;
// Only the address matters: it is a non-null context for the groups and the records, and the fakes
// never read through it.
int context_block = 0;

void destroy(void*) { ++script.destroyed; }

// Stands for the write operation of a document writer. It polls the cancel callback once and
// remembers the answer, but returns operation_status regardless, so a test checks the flag's
// arrival and the status mapping separately.
int operation(void*, const void*, std::uint64_t, void* cancel_context, small_services::grant::CancelledFunction cancelled) {
  script.cancel_seen = cancelled != nullptr && cancelled(cancel_context) != 0;
  return script.operation_status;
}

// The bundle writer's operation: it polls cancellation like the document one and also returns a
// locator, whose reported length is independent of the bytes copied.
int bundle_operation(void*, const char*, std::uint32_t, const std::uint8_t*, const void*, std::uint32_t, char* out,
                     std::uint64_t capacity, std::uint64_t* length, void* cancel_context,
                     small_services::grant::CancelledFunction cancelled) {
  script.cancel_seen = cancelled != nullptr && cancelled(cancel_context) != 0;
  std::memcpy(out, script.text.data(), std::min<std::uint64_t>(script.text.size(), capacity));
  *length = script.length;
  return script.operation_status;
}

// The tests create and release read grants without reading through them, so this only has to be a
// valid non-null function for the record's operation slot.
std::uint32_t grant_read(void*, void*, std::uint64_t, std::uint64_t*, void*, small_services::grant::CancelledFunction) {
  return 0;
}

// Writes the worker record field by field at its byte offsets: version at 0, size at 4, context at
// 8, operation at 16, destroy at 24. The operation comes as an untyped function pointer because
// read grants, document writers and bundle writers have different signatures.
void fill_record(void* record, void (*op)()) {
  b::store_u32(record, 0, script.record_version);
  b::store_u32(record, 4, script.record_size);
  if (script.record_context) b::store_pointer(record, 8, &context_block);
  if (script.record_operation) b::store_function(record, 16, op);
  if (script.record_destroy) b::store_function(record, 24, &destroy);
}

// The record is filled even when the status is a refusal. That lets a test show that a record
// delivered along with an error is still destroyed instead of leaked.
int answer_with_record(const char* path, std::uint32_t length, void* out, void (*op)()) {
  ++script.calls;
  script.path.assign(path, length);
  fill_record(out, op);
  return script.status;
}

// Documents.
int select(void*, std::uint32_t mode, std::uint32_t kind, const char*, std::uint32_t, const char*, std::uint32_t,
           char* out, std::uint64_t capacity, std::uint64_t* length) {
  // Counting the call first lets the tests prove the opposite case, that a refused request never
  // got this far.
  ++script.calls;
  script.mode = mode;
  script.kind = kind;
  std::memcpy(out, script.text.data(), std::min<std::uint64_t>(script.text.size(), capacity));
  *length = script.length;
  return script.status;
}
// Plays both halves of a sized read. A null buffer with capacity 0 asks for the size and gets size
// and size_status; any other call gets the bytes, with length and status. Having two pairs of
// answers lets the document change between the calls.
int read_document(void*, const char* path, std::uint32_t path_length, void* buffer, std::uint64_t capacity,
                  std::uint64_t* size) {
  ++script.calls;
  script.path.assign(path, path_length);
  if (buffer == nullptr && capacity == 0) {
    *size = script.size;
    return script.size_status;
  }
  std::memcpy(buffer, script.text.data(), std::min<std::uint64_t>(script.text.size(), capacity));
  *size = script.length;
  return script.status;
}
int write_document(void*, const char* path, std::uint32_t path_length, const void*, std::uint64_t) {
  ++script.calls;
  script.path.assign(path, path_length);
  return script.status;
}
// The cast only erases the signature for storage in the record; the function has to be called
// through its real type again, as calling it through the erased type would be undefined.
int grant_document_read(void*, const char* path, std::uint32_t length, void* out) {
  return answer_with_record(path, length, out, reinterpret_cast<void (*)()>(&grant_read));
}
int grant_document_write(void*, const char* path, std::uint32_t length, void* out) {
  return answer_with_record(path, length, out, reinterpret_cast<void (*)()>(&operation));
}

// Recovery.
int read_recovery(void*, const char*, std::uint32_t, void* buffer, std::uint64_t capacity, std::uint64_t* size) {
  // Recovery uses the same two-call protocol, so the document fake answers for it. The key is
  // dropped and an empty path recorded, and the call is counted once, by the inner function.
  return read_document(nullptr, "", 0, buffer, capacity, size);
}
int start_write(void*, const char*, std::uint32_t, std::uint64_t, const void*, std::uint64_t) {
  ++script.calls;
  return script.status;
}
int start_discard(void*, const char*, std::uint32_t, std::uint64_t) {
  ++script.calls;
  return script.status;
}
// All outputs are filled whatever the status, so a failing poll also carries a plausible state
// that the logic has to ignore.
int poll_recovery(void*, char* key, std::uint64_t capacity, std::uint64_t* key_length, std::uint64_t* token,
                  std::uint32_t* op, std::int32_t* result, std::uint32_t* state) {
  ++script.calls;
  std::memcpy(key, script.text.data(), std::min<std::uint64_t>(script.text.size(), capacity));
  *key_length = script.length;
  *token = script.token;
  *op = script.operation;
  *result = script.result;
  *state = script.state;
  return script.status;
}
int grant_recovery(void*, const char*, std::uint32_t, void* out) {
  return answer_with_record("", 0, out, reinterpret_cast<void (*)()>(&grant_read));
}

// Artifact bundles.
int publish(void*, const char*, std::uint32_t, const std::uint8_t*, const void*, std::uint32_t count, char* out,
            std::uint64_t capacity, std::uint64_t* length) {
  // The entry records themselves are not inspected; the count alone, kept in kind, shows how many
  // reached the host.
  ++script.calls;
  script.kind = count;
  std::memcpy(out, script.text.data(), std::min<std::uint64_t>(script.text.size(), capacity));
  *length = script.length;
  return script.status;
}
int acquire(void*, const char*, std::uint32_t, void* out) {
  return answer_with_record("", 0, out, reinterpret_cast<void (*)()>(&bundle_operation));
}

// Builds the slots of a function group in the order given. Slots past the last argument are null,
// since the array is value-initialised there, and more than nine arguments do not compile.
template <typename... F>
std::array<HostFunction, 9> fns(F... f) {
  return {reinterpret_cast<HostFunction>(f)...};
}

// A host whose table holds the document, recovery and artifact groups.
RawProductHost full_host() {
  // The order of the functions passed to fns must match the slot order of the group, because the
  // casts hide any mismatch from the compiler. Version and size are those the layout expects, so
  // these groups are accepted; only as many slots as the group's function_count are handed over.
  HostServicesTableV1 table;
  const auto write = [&](HostGroup g, const std::array<HostFunction, 9>& f) {
    table.write_group(g, 1, qorv_host_api::host_group_layout(g).size(), &context_block,
                      std::span(f).first(qorv_host_api::host_group_layout(g).function_count));
  };
  write(HostGroup::Documents, fns(&select, &read_document, &write_document));
  write(HostGroup::DocumentReadGrant, fns(&grant_document_read));
  write(HostGroup::DocumentWriteGrant, fns(&grant_document_write));
  write(HostGroup::Recovery, fns(&read_recovery, &start_write, &start_discard, &poll_recovery));
  write(HostGroup::RecoveryReadGrant, fns(&grant_recovery));
  write(HostGroup::ArtifactPublish, fns(&publish));
  write(HostGroup::ArtifactWriter, fns(&acquire));
  return std::move(*RawProductHost::read(table.data()));
}

// A host from an empty table, with none of the groups. Each operation has to answer Unavailable on
// it, and it also shows which checks come before the look at the group.
RawProductHost bare() { return std::move(*RawProductHost::read(HostServicesTableV1().data())); }

// Both helpers dereference the result of try_new without a check, so pass only text these types
// accept. Relative paths and ".." segments do pass here; the host operations refuse them later.
DocumentPath path(std::string_view text) { return *DocumentPath::try_new(text); }
RecoveryKey key(std::string_view text) { return *RecoveryKey::try_new(text); }

// The expected mapping, written out again by hand instead of calling the logic's own, so that a
// changed mapping shows up. Callers handle 0 before coming here; numbers without a case keep their
// value in the error.
DocumentError host_code(int status) {
  switch (status) {
    case 1: return {DK::Cancelled};
    case -1: return {DK::Unavailable};
    case -2: return {DK::InvalidArgument};
    case -3: return {DK::InvalidPath};
    case -4: return {DK::Io};
    default: return {DK::HostRejected, status};
  }
}

// Feeds host answers through the path dialog. Status 1 is a success without a path, unlike an
// empty path with status 0, which is a broken answer.
TEST(LogicDocuments, SelectRows) {
  RawProductHost host = full_host();
  const qorv_host_api::DocumentDialogRequest request{std::nullopt, "Save Ship", 1, 1};
  struct Row {
    const char* name;
    int status;
    std::string text;
    std::uint64_t length;
    std::optional<std::string> path;  // the selected path, or nothing (cancelled)
    std::optional<DK> error;
  };
  // One slash and 4,095 letters make 4,096 bytes, which is accepted. The same text with a reported
  // length of 4097 is refused, so the reported length is checked and not just the content.
  const std::string long_path = "/" + std::string(4095, 'p');
  // Path rules are tested on the host's answer too: a "." segment passes, while "..", a relative
  // path, a drive prefix, a backslash, a line feed or invalid UTF-8 turns a successful status into
  // InvalidHostResponse.
  const Row rows[] = {
      {"a path", 0, "/home/pilot/ship.json", 21, "/home/pilot/ship.json", std::nullopt},
      {"a . segment", 0, "/home/./ship.json", 17, "/home/./ship.json", std::nullopt},
      {"4,096 bytes", 0, long_path, 4096, long_path, std::nullopt},
      {"cancelled", 1, "", 0, std::nullopt, std::nullopt},
      {"a .. segment", 0, "/home/../etc/ship.json", 22, std::nullopt, DK::InvalidHostResponse},
      {"relative", 0, "ship.json", 9, std::nullopt, DK::InvalidHostResponse},
      {"a drive prefix", 0, "C:/ship.json", 12, std::nullopt, DK::InvalidHostResponse},
      {"a backslash", 0, "/home\\ship.json", 15, std::nullopt, DK::InvalidHostResponse},
      {"a line feed", 0, "/home/\nship.json", 16, std::nullopt, DK::InvalidHostResponse},
      {"not UTF-8", 0, "/home/\xff.json", 11, std::nullopt, DK::InvalidHostResponse},
      {"empty", 0, "", 0, std::nullopt, DK::InvalidHostResponse},
      {"beyond the buffer", 0, long_path, 4097, std::nullopt, DK::InvalidHostResponse},
      {"unsupported", -1, "", 0, std::nullopt, DK::Unavailable},
      {"invalid", -2, "", 0, std::nullopt, DK::InvalidArgument},
      {"too long", -3, "", 0, std::nullopt, DK::InvalidPath},
      {"input/output", -4, "", 0, std::nullopt, DK::Io},
      {"another status", -9, "", 0, std::nullopt, DK::HostRejected},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    script = Script{};
    script.status = row.status;
    script.text = row.text;
    script.length = row.length;
    const auto selected = host.select_document(request);
    // The request holds 1 for both values and the host sees 2, so the numbers are translated on
    // the way and not passed through.
    EXPECT_EQ(script.mode, 2u) << "save is mode 2";
    EXPECT_EQ(script.kind, 2u) << "the ship is kind 2";
    if (row.error) {
      ASSERT_FALSE(selected.has_value());
      EXPECT_EQ(selected.error().kind, *row.error);
      // The unmapped status is kept for diagnosis: -9 from the host must come back as -9.
      if (*row.error == DK::HostRejected) {
        EXPECT_EQ(selected.error().status, row.status);
      }
    } else {
      ASSERT_TRUE(selected.has_value());
      // The result has two layers: the outer one holds success or an error, the inner one a path
      // or nothing when the user cancelled.
      EXPECT_EQ(selected->has_value(), row.path.has_value());
      if (row.path) {
        EXPECT_EQ((*selected)->bytes(), *row.path);
      }
    }
  }
  // Starts the counter at 0 again, so the calls of the last row do not hide a dialog opened by one
  // of the refused requests.
  script = Script{};
  const std::string title_129(129, 't');  // outlives the request's view of it
  const qorv_host_api::DocumentDialogRequest long_title{std::nullopt, title_129, 0, 0};
  EXPECT_EQ(host.select_document(long_title).error().kind, DK::InvalidArgument);
  // A control character in the title is refused as an argument error, in the same way as a title
  // that is too long.
  const qorv_host_api::DocumentDialogRequest line_feed{std::nullopt, "Open\nArena", 0, 0};
  EXPECT_EQ(host.select_document(line_feed).error().kind, DK::InvalidArgument);
  EXPECT_EQ(script.calls, 0) << "no panel opens for a refused request";
  EXPECT_EQ(bare().select_document(request).error().kind, DK::Unavailable);
}

TEST(LogicDocuments, ReadRows) {
  RawProductHost host = full_host();
  // The calls column tells where the read stopped: 1 when the size call already decided the
  // outcome, 2 when the bytes were requested.
  struct Row {
    const char* name;
    int size_status;
    std::uint64_t size;
    int status;
    std::uint64_t length;
    std::optional<DK> error;
    int calls;
  };
  // With a buffer of 8 bytes, a size of 9 ends after the first call as InvalidPath, and -3 from
  // the second call gives the same error. A size of 5 followed by a length of 4 or 6 is a contract
  // breach, because both calls must agree.
  const Row rows[] = {
      {"found", 0, 5, 0, 5, std::nullopt, 2},
      {"empty document", 0, 0, 0, 0, std::nullopt, 2},
      {"refused at the size", -2, 0, 0, 0, DK::InvalidArgument, 1},
      {"input/output at the size", -4, 0, 0, 0, DK::Io, 1},
      {"beyond the buffer", 0, 9, 0, 9, DK::InvalidPath, 1},
      {"too small at the read", 0, 5, -3, 5, DK::InvalidPath, 2},
      {"another status at the read", 0, 5, 11, 5, DK::HostRejected, 2},
      {"shorter than announced", 0, 5, 0, 4, DK::InvalidHostResponse, 2},
      {"longer than announced", 0, 5, 0, 6, DK::InvalidHostResponse, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    script = Script{};
    script.size_status = row.size_status;
    script.size = row.size;
    script.status = row.status;
    script.length = row.length;
    script.text = "arena";
    // The buffer starts with one stale byte, so an empty buffer after a failure proves that the
    // read cleared it and was not just handed an empty one.
    Bytes buffer = Bytes::with_capacity(8);
    (void)buffer.push(1);
    const auto read = host.read_document(path("/maps/rift.arena.json"), buffer);
    EXPECT_EQ(script.calls, row.calls);
    if (row.error) {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().kind, *row.error);
      EXPECT_TRUE(buffer.empty()) << "a failed read leaves the buffer empty";
      // Only the second call writes into the buffer, so only then are there bytes to wipe. For
      // size 5 the fake has copied "arena", and positions 0 to 4 must be zero again even though
      // the buffer already counts as empty.
      if (row.calls == 2) {
        for (std::size_t i = 0; i < 8 && i < row.size; ++i) EXPECT_EQ(buffer.data()[i], 0);
      }
    } else {
      ASSERT_TRUE(read.has_value());
      // The expected text follows the announced size: 5 gives "arena" and 0 gives an empty string,
      // so an empty document is a valid read.
      EXPECT_EQ(std::string(buffer.begin(), buffer.end()), std::string("arena").substr(0, row.size));
    }
  }
  // These paths can be built as DocumentPath values but are not absolute and free of "..", so the
  // operations themselves must refuse them.
  script = Script{};
  Bytes buffer = Bytes::with_capacity(8);
  EXPECT_EQ(host.read_document(path("maps/rift.json"), buffer).error().kind, DK::InvalidArgument);
  EXPECT_EQ(host.write_document_atomic(path("/a/../b.json"), {}).error().kind, DK::InvalidArgument);
  EXPECT_EQ(script.calls, 0) << "refused paths never reach the host";
  // With a valid path the argument check passes, and the absent group is what decides the result.
  EXPECT_EQ(bare().read_document(path("/a.json"), buffer).error().kind, DK::Unavailable);
  EXPECT_EQ(bare().write_document_atomic(path("/a.json"), {}).error().kind, DK::Unavailable);
}

TEST(LogicDocuments, WriteRows) {
  RawProductHost host = full_host();
  // 1 to -4 each have their own error kind, while 5 and -17 have none and must come back as
  // HostRejected with the number kept.
  for (const int status : {0, 1, -1, -2, -3, -4, 5, -17}) {
    SCOPED_TRACE(status);
    script = Script{};
    script.status = status;
    const std::uint8_t bytes[] = {'{', '}'};
    const auto written = host.write_document_atomic(path("/maps/a.arena.json"), bytes);
    if (status == 0) {
      EXPECT_TRUE(written.has_value());
    } else {
      EXPECT_EQ(written.error(), host_code(status));
    }
  }
}

// Follows a worker record through its life: normalising the path, handing out the record, running
// the operation, and releasing it when the owner goes out of scope. The inner blocks end that
// lifetime before destroyed is checked.
TEST(LogicDocuments, GrantsAndWriters) {
  RawProductHost host = full_host();
  script = Script{};
  {
    const auto grant = host.grant_document_read("\\maps\\rift.arena.json");
    ASSERT_TRUE(grant.has_value()) << "backslashes are turned into slashes first";
    EXPECT_EQ(script.path, "/maps/rift.arena.json");
  }
  EXPECT_EQ(script.destroyed, 1) << "the grant released its host context once";
  script = Script{};
  {
    // Mixed separators are normalised as well, and the writer comes back together with the path in
    // its final form.
    auto writer = host.grant_document_write("/maps\\new.arena.json");
    ASSERT_TRUE(writer.has_value());
    EXPECT_EQ(writer->path.bytes(), "/maps/new.arena.json");
    // The flag is already set, so the first write passes null instead to show that a missing flag
    // counts as not cancelled.
    const std::atomic<bool> cancel{true};
    const std::uint8_t bytes[] = {'{', '}'};
    EXPECT_TRUE(writer->writer->write_atomic(bytes, nullptr).has_value());
    EXPECT_FALSE(script.cancel_seen);
    // The fake answers 1 by script and not because of the flag, so the Cancelled result tests the
    // status mapping and cancel_seen tests the flag.
    script.operation_status = 1;
    EXPECT_EQ(writer->writer->write_atomic(bytes, &cancel).error().kind, DK::Cancelled);
    EXPECT_TRUE(script.cancel_seen) << "the worker's flag reaches the host";
    // A failed write does not use up the writer: it is called again after each error, and the
    // record is still released only once at the end of the block.
    for (const int status : {-2, -4, 6}) {
      script.operation_status = status;
      EXPECT_EQ(writer->writer->write_atomic(bytes, nullptr).error(), host_code(status));
    }
  }
  EXPECT_EQ(script.destroyed, 1);

  // A row carries a whole Script, so it can shape the record as well as the status.
  struct Row {
    const char* name;
    std::string path;
    Script script;
    std::optional<DK> error;
    // Releases expected after the failure: 1 whenever the host delivered a record with a destroy
    // function, even if that record is then rejected.
    int destroyed;
  };
  Script refused;
  refused.status = -4;
  // Only the announced size is 24; the destroy slot is still filled, and the row expects it to be
  // used although the record is refused.
  Script short_record;
  short_record.record_size = 24;
  // Without this function there is nothing to release with, so the record is rejected and the
  // count stays 0.
  Script no_destroy;
  no_destroy.record_destroy = false;
  Script version_two;
  version_two.record_version = 2;
  const Row rows[] = {
      {"relative", "maps/a.json", Script{}, DK::InvalidArgument, 0},
      {"a .. segment", "/maps/../a.json", Script{}, DK::InvalidArgument, 0},
      {"a drive prefix", "C:\\maps\\a.json", Script{}, DK::InvalidArgument, 0},
      {"refused with a record", "/a.json", refused, DK::Io, 1},
      {"a record of 24 bytes", "/a.json", short_record, DK::InvalidHostResponse, 1},
      {"a record of version 2", "/a.json", version_two, DK::InvalidHostResponse, 1},
      {"a record without destroy", "/a.json", no_destroy, DK::InvalidHostResponse, 0},
  };
  for (const Row& row : rows) {
    // Both kinds of grant go through the same rows, since they share the path rules and the record
    // format.
    for (const bool write : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (write ? " (writer)" : " (read grant)"));
      script = row.script;
      const auto error = write ? host.grant_document_write(row.path).error() : host.grant_document_read(row.path).error();
      EXPECT_EQ(error.kind, *row.error);
      EXPECT_EQ(script.destroyed, row.destroyed);
      // Two causes lead to 0 releases: a path refused before the host was asked, or a record
      // without destroy. Only the first must leave the call counter at 0, so the second is
      // excluded here.
      if (row.destroyed == 0 && row.script.record_destroy) {
        EXPECT_EQ(script.calls, 0);
      }
    }
  }
  EXPECT_EQ(bare().grant_document_read("/a.json").error().kind, DK::Unavailable);
  EXPECT_EQ(bare().grant_document_write("/a.json").error().kind, DK::Unavailable);
}

// The numbers do not mean the same as for documents: -3 is Capacity here and InvalidPath there,
// and -4 is Busy instead of Io. Status 1 has no case, because for a read it means absent and not
// an error.
RecoveryError recovery_code(int status) {
  switch (status) {
    case -1: return {RK::Unavailable};
    case -2: return {RK::InvalidArgument};
    case -3: return {RK::Capacity};
    case -4: return {RK::Busy};
    case -5: return {RK::Io};
    default: return {RK::HostRejected, status};
  }
}

TEST(LogicRecovery, ReadRows) {
  RawProductHost host = full_host();
  struct Row {
    const char* name;
    int size_status;
    std::uint64_t size;
    int status;
    std::uint64_t length;
    // Exactly one of read and error is set in a row; the loop picks its checks by whether read is
    // present.
    std::optional<qorv_host_api::RecoveryRead> read;
    std::optional<RK> error;
  };
  using qorv_host_api::RecoveryRead;
  // Unlike a document, a recovery copy of 0 bytes is refused with Capacity; nothing saved is
  // expressed by status 1. That status counts in either call, so a copy discarded after its size
  // was reported reads as Absent and not as a failure.
  const Row rows[] = {
      {"found", 0, 5, 0, 5, RecoveryRead::Found, std::nullopt},
      {"absent", 1, 0, 0, 0, RecoveryRead::Absent, std::nullopt},
      {"discarded between the calls", 0, 5, 1, 0, RecoveryRead::Absent, std::nullopt},
      {"a size of 0", 0, 0, 0, 0, std::nullopt, RK::Capacity},
      {"beyond the buffer", 0, 9, 0, 9, std::nullopt, RK::Capacity},
      {"beyond a document", 0, r::kMaxDocumentBytes + 1, 0, 0, std::nullopt, RK::Capacity},
      {"no root", -1, 0, 0, 0, std::nullopt, RK::Unavailable},
      {"input/output at the read", 0, 5, -5, 0, std::nullopt, RK::Io},
      {"another status", 0, 5, 3, 0, std::nullopt, RK::HostRejected},
      {"shorter than announced", 0, 5, 0, 4, std::nullopt, RK::InvalidHostResponse},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    script = Script{};
    script.size_status = row.size_status;
    script.size = row.size;
    script.status = row.status;
    script.length = row.length;
    script.text = "saved";
    Bytes buffer = Bytes::with_capacity(8);
    const auto read = host.read_recovery(key("arena-1"), buffer);
    if (row.read) {
      ASSERT_TRUE(read.has_value());
      EXPECT_EQ(*read, *row.read);
      // Matters most for the copy discarded between the calls: the fake still writes "saved"
      // before answering 1, and those bytes must not show up in the buffer.
      EXPECT_EQ(std::string(buffer.begin(), buffer.end()), *row.read == RecoveryRead::Found ? "saved" : "");
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().kind, *row.error);
      EXPECT_TRUE(buffer.empty());
    }
  }
  Bytes buffer = Bytes::with_capacity(8);
  EXPECT_EQ(bare().read_recovery(key("a"), buffer).error().kind, RK::Unavailable);
}

TEST(LogicRecovery, StartRows) {
  RawProductHost host = full_host();
  // The two sizes sit on either side of the limit: exactly kMaxDocumentBytes is accepted and one
  // byte more is refused.
  const std::vector<std::uint8_t> most(r::kMaxDocumentBytes, 1);
  const std::vector<std::uint8_t> over(r::kMaxDocumentBytes + 1, 1);
  script = Script{};
  EXPECT_EQ(host.start_recovery_write(key("a"), 1, over).error().kind, RK::Capacity);
  // An empty write gets the same Capacity error as an oversized one, matching the read side, where
  // a size of 0 is refused too.
  EXPECT_EQ(host.start_recovery_write(key("a"), 1, {}).error().kind, RK::Capacity);
  EXPECT_EQ(script.calls, 0) << "sizes are checked before the host is asked";
  EXPECT_TRUE(host.start_recovery_write(key("a"), 1, most).has_value());
  // 2 and -6 have no error kind of their own and check the fallback. The write and the discard
  // must translate a status alike.
  for (const int status : {-1, -2, -3, -4, -5, 2, -6}) {
    SCOPED_TRACE(status);
    script.status = status;
    EXPECT_EQ(host.start_recovery_write(key("a"), 1, most).error(), recovery_code(status));
    EXPECT_EQ(host.start_recovery_discard(key("a"), 1).error(), recovery_code(status));
  }
  EXPECT_EQ(bare().start_recovery_write(key("a"), 1, most).error().kind, RK::Unavailable);
  EXPECT_EQ(bare().start_recovery_discard(key("a"), 1).error().kind, RK::Unavailable);
}

// Checks how the poll's raw outputs become a state and, only when finished, a key, a token, an
// operation and an outcome.
TEST(LogicRecovery, PollRows) {
  RawProductHost host = full_host();
  using State = qorv_host_api::RecoveryPoll::State;
  struct Row {
    const char* name;
    Script script;
    std::optional<State> state;
    std::optional<RecoveryError> error;
  };
  // The length is a separate argument so that a row can lie about the key. The token needs 40
  // bits, so a cut to 32 bits on the way would be noticed.
  const auto finished = [](std::string key_text, std::uint64_t length, std::uint32_t op, std::int32_t result) {
    Script s;
    s.state = 2;
    s.text = std::move(key_text);
    s.length = length;
    s.operation = op;
    s.result = result;
    s.token = 0xabcdef0123ULL;
    return s;
  };
  // An idle poll reports a key of length 0 and must still succeed: the key is judged only in the
  // finished state, where the same empty key is an error.
  Script idle;
  Script running;
  running.state = 1;
  Script state_three;
  state_three.state = 3;
  // The state stays 0 here, which alone would mean idle, so the row shows that the status is
  // looked at first.
  Script failed_poll;
  failed_poll.status = -5;
  // A finished job may itself have failed: the discard row with result -5 is a successful poll
  // whose outcome holds Io. A bad key reports its reason next to InvalidHostResponse, so 33 bytes
  // claimed for a 32-byte text gives TooLong and an upper-case letter gives Invalid.
  const Row rows[] = {
      {"idle", idle, State::Idle, std::nullopt},
      {"running", running, State::Running, std::nullopt},
      {"finished", finished("arena-1", 7, 1, 0), State::Finished, std::nullopt},
      {"finished discard", finished("arena-1", 7, 2, -5), State::Finished, std::nullopt},
      {"state 3", state_three, std::nullopt, RecoveryError{RK::InvalidHostResponse}},
      {"the poll failed", failed_poll, std::nullopt, RecoveryError{RK::Io}},
      {"an upper-case key", finished("Arena", 5, 1, 0), std::nullopt,
       RecoveryError{RK::InvalidHostResponse, 0, qorv_host_api::RecoveryKeyError::Invalid}},
      {"an empty key", finished("", 0, 1, 0), std::nullopt,
       RecoveryError{RK::InvalidHostResponse, 0, qorv_host_api::RecoveryKeyError::Invalid}},
      {"a key beyond its buffer", finished(std::string(32, 'k'), 33, 1, 0), std::nullopt,
       RecoveryError{RK::InvalidHostResponse, 0, qorv_host_api::RecoveryKeyError::TooLong}},
      {"a key that is not UTF-8", finished("a\xff", 2, 1, 0), std::nullopt,
       RecoveryError{RK::InvalidHostResponse, 0, qorv_host_api::RecoveryKeyError::Invalid}},
      {"operation 3", finished("arena-1", 7, 3, 0), std::nullopt, RecoveryError{RK::InvalidHostResponse}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    script = row.script;
    const auto polled = host.poll_recovery();
    if (row.error) {
      ASSERT_FALSE(polled.has_value());
      EXPECT_EQ(polled.error(), *row.error);
      continue;
    }
    ASSERT_TRUE(polled.has_value());
    EXPECT_EQ(polled->state, *row.state);
    EXPECT_EQ(polled->finished.has_value(), *row.state == State::Finished);
    if (polled->finished) {
      EXPECT_EQ(polled->finished->key.as_str(), "arena-1");
      EXPECT_EQ(polled->finished->token, 0xabcdef0123ULL);
      EXPECT_EQ(static_cast<std::uint32_t>(polled->finished->operation), row.script.operation);
      // The result uses the same numbers as the direct recovery calls, so the same table gives the
      // expected error.
      if (row.script.result == 0) {
        EXPECT_TRUE(polled->finished->outcome.has_value());
      } else {
        EXPECT_EQ(polled->finished->outcome.error(), recovery_code(row.script.result));
      }
    }
  }
  EXPECT_EQ(bare().poll_recovery().error().kind, RK::Unavailable);
}

// Read grants take a typed key, so there are no path rows; what remains is the status mapping and
// the release of the record.
TEST(LogicRecovery, ReadGrants) {
  RawProductHost host = full_host();
  script = Script{};
  {
    const auto grant = host.grant_recovery_read(key("arena-1"));
    ASSERT_TRUE(grant.has_value());
  }
  EXPECT_EQ(script.destroyed, 1);
  for (const int status : {-1, -2, -3, -5, 4}) {
    script = Script{};
    script.status = status;
    EXPECT_EQ(host.grant_recovery_read(key("arena-1")).error(), recovery_code(status));
    EXPECT_EQ(script.destroyed, 1) << "a record that came with a refusal is destroyed";
  }
  script = Script{};
  // A null operation makes the record unusable, but its destroy function is present and still has
  // to be called.
  script.record_operation = false;
  EXPECT_EQ(host.grant_recovery_read(key("arena-1")).error().kind, RK::InvalidHostResponse);
  EXPECT_EQ(script.destroyed, 1);
  EXPECT_EQ(bare().grant_recovery_read(key("a")).error().kind, RK::Unavailable);
}

// Builds a request whose digest bytes run 1, 2, 3 and so on, so that a swapped or dropped byte
// changes the locator. The digest is not computed from the entries.
qorv_host_api::ArtifactBundleRequest bundle(std::span<const qorv_host_api::ArtifactBundleEntry> entries) {
  qorv_host_api::ArtifactBundleRequest request{*qorv_host_api::ArtifactBundleNamespace::try_new("forge"), {}, entries};
  for (std::size_t i = 0; i < request.digest.size(); ++i) request.digest[i] = static_cast<std::uint8_t>(i + 1);
  return request;
}

// Cancellation is -6 here and not 1 as for documents, and -4 is Conflict, so the three status
// tables cannot be exchanged.
ArtifactBundleError bundle_code(int status) {
  switch (status) {
    case -1: return {AK::Unavailable};
    case -2: return {AK::InvalidArgument};
    case -3: return {AK::Capacity};
    case -4: return {AK::Conflict};
    case -5: return {AK::Io};
    case -6: return {AK::Cancelled};
    default: return {AK::HostRejected, status};
  }
}

// Tests the limits on a bundle request: the number of entries, their total size, repeated paths
// and empty contents.
TEST(LogicArtifactBundles, RequestChecksBeforeTheHost) {
  RawProductHost host = full_host();
  const std::uint8_t one[] = {1};
  // Two entries of half the limit plus one byte each exceed the total together, though neither
  // does alone. Both point at this one block, which halves the memory the test needs.
  const std::vector<std::uint8_t> half(ab::kMaxTotalBytes / 2 + 1, 7);
  // All names exist before the entries are made from them, so growing this vector cannot move a
  // string an entry refers to. Distinct names and one byte each leave the count of 33 as the only
  // reason for refusal.
  std::vector<std::string> names;
  for (int i = 0; i < 33; ++i) names.push_back("f" + std::to_string(i));
  std::vector<qorv_host_api::ArtifactBundleEntry> many;
  for (const std::string& name : names) many.push_back({name, one});
  const qorv_host_api::ArtifactBundleEntry repeated[] = {{"a/b", one}, {"a/b", one}};
  const qorv_host_api::ArtifactBundleEntry empty[] = {{"a/b", {}}};
  const qorv_host_api::ArtifactBundleEntry too_much[] = {{"a", half}, {"b", half}};
  struct Row {
    const char* name;
    std::span<const qorv_host_api::ArtifactBundleEntry> entries;
    AK error;
  };
  const Row rows[] = {
      {"no entries", {}, AK::Capacity},
      {"33 entries", many, AK::Capacity},
      {"a repeated path", repeated, AK::InvalidArgument},
      {"an entry without bytes", empty, AK::InvalidArgument},
      {"more than 64 MiB", too_much, AK::Capacity},
  };
  script = Script{};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(host.publish_artifact_bundle(bundle(row.entries)).error().kind, row.error);
    // The host without the group gives the same error and not Unavailable, which proves that the
    // request is checked before the group is looked up.
    EXPECT_EQ(bare().publish_artifact_bundle(bundle(row.entries)).error().kind, row.error);
  }
  EXPECT_EQ(script.calls, 0);
  const std::span<const qorv_host_api::ArtifactBundleEntry> thirty_two(many.data(), 32);
  // The counterpart to the 33 entries: 32 pass the request checks, and the operation then fails
  // only because the group is absent.
  EXPECT_EQ(bare().publish_artifact_bundle(bundle(thirty_two)).error().kind, AK::Unavailable);
}

TEST(LogicArtifactBundles, PublishRows) {
  RawProductHost host = full_host();
  const std::uint8_t bytes[] = {'m', 'o', 'd', 'e', 'l'};
  const qorv_host_api::ArtifactBundleEntry entries[] = {{"models/hull.qvmt", bytes}, {"manifest.json", bytes}};
  const auto request = bundle(entries);
  // The logic knows in advance which locator to expect, namely the prefix, the namespace and the
  // digest in hex, so it can compare the host's answer with the request.
  const std::string locator = "generated/forge/" + veva_varu::hex::encode(request.digest);
  struct Row {
    const char* name;
    int status;
    std::string text;
    std::uint64_t length;
    std::optional<ArtifactBundleError> error;
  };
  // A well-formed locator is not enough. The row with another digest has the prefix's 16
  // characters and 64 hex digits, 80 in all, and is still refused because it does not name the
  // requested bundle.
  const Row rows[] = {
      {"published", 0, locator, locator.size(), std::nullopt},
      {"an empty locator", 0, "", 0, ArtifactBundleError{AK::InvalidHostResponse}},
      {"beyond the buffer", 0, locator, 241, ArtifactBundleError{AK::InvalidHostResponse}},
      {"another digest", 0, "generated/forge/" + std::string(64, 'f'), 80, ArtifactBundleError{AK::InvalidHostResponse}},
      {"cut short", 0, locator, locator.size() - 1, ArtifactBundleError{AK::InvalidHostResponse}},
      {"no root", -1, "", 0, bundle_code(-1)},
      {"invalid", -2, "", 0, bundle_code(-2)},
      {"capacity", -3, "", 0, bundle_code(-3)},
      {"conflict", -4, "", 0, bundle_code(-4)},
      {"input/output", -5, "", 0, bundle_code(-5)},
      {"cancelled", -6, "", 0, bundle_code(-6)},
      {"another status", 3, "", 0, bundle_code(3)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    script = Script{};
    script.status = row.status;
    script.text = row.text;
    script.length = row.length;
    const auto published = host.publish_artifact_bundle(request);
    // Holds for the failing rows too, since they are decided by the host's answer and not by the
    // checks before the call.
    EXPECT_EQ(script.kind, 2u) << "two entry records";
    if (row.error) {
      EXPECT_EQ(published.error(), *row.error);
    } else {
      ASSERT_TRUE(published.has_value());
      // The caller gets the host's full text, not just a sign that it matched.
      EXPECT_EQ(published->as_str(), locator);
    }
  }
}

// The writer goes through acquiring, publishing several times and release. It is bound to one
// namespace when it is acquired.
TEST(LogicArtifactBundles, Writers) {
  RawProductHost host = full_host();
  const auto space = *qorv_host_api::ArtifactBundleNamespace::try_new("forge");
  const std::uint8_t bytes[] = {1, 2, 3};
  const qorv_host_api::ArtifactBundleEntry entries[] = {{"a.bin", bytes}};
  const auto request = bundle(entries);
  script = Script{};
  {
    auto writer = host.acquire_artifact_bundle_writer(space);
    ASSERT_TRUE(writer.has_value());
    EXPECT_EQ((*writer)->name_space().as_str(), "forge");
    // Can be set after acquiring because that step does not use the text; it has to be in place
    // before the first publish, whose locator is compared with the request.
    script.text = "generated/forge/" + veva_varu::hex::encode(request.digest);
    script.length = script.text.size();
    const std::atomic<bool> cancel{true};
    ASSERT_TRUE((*writer)->publish(request, nullptr).has_value());
    EXPECT_FALSE(script.cancel_seen);
    // Failures on an acquired writer use the bundle status table, so a cancelled publish answers
    // -6. The writer stays usable, as the next publish shows.
    script.operation_status = -6;
    EXPECT_EQ((*writer)->publish(request, &cancel).error().kind, AK::Cancelled);
    EXPECT_TRUE(script.cancel_seen);
    script.operation_status = -2;
    EXPECT_EQ((*writer)->publish(request, nullptr).error().kind, AK::InvalidArgument);
  }
  EXPECT_EQ(script.destroyed, 1);
  for (const int status : {-1, -2, -3, 9}) {
    script = Script{};
    script.status = status;
    EXPECT_EQ(host.acquire_artifact_bundle_writer(space).error(), bundle_code(status));
  }
  script = Script{};
  // Together with the 24-byte record of the document grants, this shows that a size above 32 is
  // refused as well as one below it, again with the record released.
  script.record_size = 40;
  EXPECT_EQ(host.acquire_artifact_bundle_writer(space).error().kind, AK::InvalidHostResponse);
  EXPECT_EQ(script.destroyed, 1);
  EXPECT_EQ(bare().acquire_artifact_bundle_writer(space).error().kind, AK::Unavailable);
}

}  // namespace
}  // namespace document_stores_logic_test
}  // namespace qorv_entry_abi
