// The logic's wall clock, secret, preference and resource operations over
// scripted host functions: every status and every contract breach as a row.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <string>

#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_entry_abi/host_services_table.h"
#include "qorv_entry_abi/native_reader.h"
#include "qorv_entry_abi/raw_product_host.h"
#include "qorv_entry_abi/small_service_functions.h"

namespace qorv_entry_abi {
namespace entry_abi_small_services_test {
namespace {

namespace b = bytes;
namespace ss = small_services;
using qorv_host_api::HostGroup;
using qorv_host_api::HostResourceError;
using qorv_host_api::HostTimeError;
using Bytes = veva_varu::BoundedVec<std::uint8_t>;
using RK = HostResourceError::Kind;

// The scripted host: each call answers from here.
struct Script {
  std::uint32_t size_status = 0;   // first call of a sized read
  std::uint64_t size = 0;          // the size it reports
  std::uint32_t read_status = 0;   // second call
  std::uint64_t length = 0;        // the length it reports
  std::string value;               // written into the buffer on the second call
  int calls = 0;
};
Script script;

// Stands in for both halves of a sized read: a null buffer with capacity 0 asks for the size, and
// any other call copies the value. The size and the length come from separate fields, so a row can
// announce 5 bytes and then report 6.
std::uint32_t sized(void* buffer, std::uint64_t capacity, std::uint64_t* out) {
  ++script.calls;
  if (buffer == nullptr && capacity == 0) {
    *out = script.size;
    return script.size_status;
  }
  // The copy is clipped to the capacity, but the reported length is not, so a script may claim
  // more than was written without overrunning the buffer.
  std::memcpy(buffer, script.value.data(), std::min<std::uint64_t>(script.value.size(), capacity));
  *out = script.length;
  return script.read_status;
}

std::uint32_t read_resource(void*, std::uint32_t, const char*, std::uint32_t, void* buffer, std::uint64_t capacity,
                            std::uint64_t* out) {
  return sized(buffer, capacity, out);
}
std::uint32_t read_preference(void*, const char*, std::uint32_t, void* buffer, std::uint64_t capacity,
                              std::uint64_t* out) {
  return sized(buffer, capacity, out);
}
std::uint32_t write_preference(void*, const char*, std::uint32_t, const char*, std::uint64_t) {
  ++script.calls;
  // Writes have no status field of their own in the script, so this returns read_status, and the
  // write test sets its status there.
  return script.read_status;
}
// The seconds travel in the size field. The time is written whatever the status, so a failing read
// still leaves a plausible value behind it.
std::uint32_t read_seconds(void*, std::uint64_t* out) {
  *out = script.size;
  return script.read_status;
}
// Unlike the sized reads there is no size query here: the first call already gets a real buffer
// and copies into it.
std::uint32_t read_secret(void*, std::uint32_t, const char*, std::uint32_t, void* buffer, std::uint64_t capacity,
                          std::uint64_t* out) {
  ++script.calls;
  std::memcpy(buffer, script.value.data(), std::min<std::uint64_t>(script.value.size(), capacity));
  *out = script.length;
  return script.read_status;
}

// Builds a host that has just one function group. The functions fill the group's slots in list
// order, so a nullptr entry leaves its slot empty while later ones keep their place. At most two
// may be passed, because the slot array holds two and the loop does not count against it.
template <typename F>
RawProductHost host_with(HostGroup group, std::initializer_list<F> functions) {
  // Static, so that the address put into the table stays valid after this function returns the
  // host.
  static int context = 0;
  HostServicesTableV1 table;
  std::array<HostFunction, 2> f{};
  std::size_t i = 0;
  for (F fn : functions) f[i++] = reinterpret_cast<HostFunction>(fn);
  table.write_group(group, 1, qorv_host_api::host_group_layout(group).size(), &context, std::span(f).first(i));
  // The result is dereferenced at once, so the table written above must be one that read accepts.
  return *RawProductHost::read(table.data());
}

// A table in which no group was written, for the answers given when the host offers nothing.
RawProductHost bare() { return *RawProductHost::read(HostServicesTableV1().data()); }

struct SizedRow {
  const char* name;
  // Rows fill this in field order: size status, size, read status, length, value. For example {0,
  // 5, 0, 6, "hello"} announces 5 bytes, then writes 5 and reports 6.
  Script script;
  std::size_t capacity;
  bool found;
  std::optional<HostResourceError> error;
  std::string value;
  int calls;
};

// The call count shows where a read stops. A size of 11 against capacity 10 ends after one call
// with both numbers in the error, while an announced 5 that turns into 3 is accepted and cut to
// "hel". An empty value still takes the second call, which sets it apart from an absent one.
const SizedRow kSizedRows[] = {
    {"found", {0, 5, 0, 5, "hello"}, 16, true, std::nullopt, "hello", 2},
    {"absent", {1, 0, 0, 0, ""}, 16, false, std::nullopt, "", 1},
    {"rejected at the size", {7, 0, 0, 0, ""}, 16, false, HostResourceError{RK::HostRejected, 0, 0, 7}, "", 1},
    {"beyond the capacity", {0, 11, 0, 11, ""}, 10, false, HostResourceError{RK::Capacity, 10, 11}, "", 1},
    {"rejected at the read", {0, 5, 2, 5, "hel"}, 16, false, HostResourceError{RK::HostRejected, 0, 0, 2}, "", 2},
    {"longer than announced", {0, 5, 0, 6, "hello"}, 16, false, HostResourceError{RK::InvalidHostResponse}, "", 2},
    {"shorter than announced", {0, 5, 0, 3, "hello"}, 16, true, std::nullopt, "hel", 2},
    {"empty value", {0, 0, 0, 0, ""}, 16, true, std::nullopt, "", 2},
};

TEST(LogicSmallServices, SizedReadsOfResourcesAndPreferences) {
  for (const bool preference : {false, true}) {
    RawProductHost host = preference ? host_with<ss::ReadPreferenceFunction>(HostGroup::Preferences, {&read_preference})
                                     : host_with<ss::ReadResourceFunction>(HostGroup::ResourceRead, {&read_resource});
    for (const SizedRow& row : kSizedRows) {
      SCOPED_TRACE(std::string(preference ? "preference: " : "resource: ") + row.name);
      // Assigning the whole row also puts the call counter back to 0, since no row sets it.
      script = row.script;
      // The buffer starts with one stale byte. Rows that expect an empty value therefore also
      // prove that the read clears the buffer, even when it stops after the size query.
      Bytes buffer = Bytes::with_capacity(row.capacity);
      (void)buffer.push(0x55);
      bool found = false;
      std::optional<HostResourceError> error;
      if (preference) {
        const auto r = host.read_preference("key", buffer);
        if (r) found = *r == qorv_host_api::PreferenceRead::Found;
        else error = r.error();
      } else {
        const auto r = host.read_resource({std::nullopt, 12}, buffer);
        if (r) found = *r == qorv_host_api::ResourceRead::Read;
        else error = r.error();
      }
      EXPECT_EQ(found, row.found);
      EXPECT_EQ(error, row.error);
      EXPECT_EQ(std::string(buffer.begin(), buffer.end()), row.value);
      EXPECT_EQ(script.calls, row.calls);
      // These are the rows where the host wrote bytes and the read then failed. The buffer's size
      // is already 0, so the storage is inspected through data(): all 5 announced bytes must have
      // been zeroed.
      if (!row.found && row.calls == 2) {
        for (std::size_t i = 0; i < row.script.size; ++i) ASSERT_EQ(buffer.data()[i], 0) << "no partial bytes remain";
      }
    }
  }
  // With the group missing, a resource counts as absent and a preference as unavailable; neither
  // is an error.
  Bytes buffer = Bytes::with_capacity(4);
  EXPECT_EQ(bare().read_resource({std::nullopt, 12}, buffer), qorv_host_api::ResourceRead::Absent);
  EXPECT_EQ(bare().read_preference("key", buffer), qorv_host_api::PreferenceRead::Unavailable);
}

TEST(LogicSmallServices, PreferenceWrites) {
  // The empty first slot is the read function, so the write lands in the second slot. The function
  // type is spelled out because it cannot be deduced from a list that mixes nullptr with a
  // function.
  RawProductHost host = host_with<ss::WritePreferenceFunction>(HostGroup::Preferences, {nullptr, &write_preference});
  // Status 0 is not success here: 1 means written and 2 unchanged. Every other row must come back
  // as a rejection that carries its status number.
  const struct {
    std::uint32_t status;
    std::optional<qorv_host_api::PreferenceWrite> outcome;
  } rows[] = {{1, qorv_host_api::PreferenceWrite::Written},
              {2, qorv_host_api::PreferenceWrite::Unchanged},
              {0, std::nullopt},
              {3, std::nullopt},
              {9, std::nullopt}};
  for (const auto& row : rows) {
    script = Script{};
    script.read_status = row.status;
    const auto r = host.write_preference("key", "value");
    if (row.outcome) {
      EXPECT_EQ(r, *row.outcome);
    } else {
      EXPECT_EQ(r.error(), (HostResourceError{RK::HostRejected, 0, 0, row.status}));
    }
  }
  Bytes buffer = Bytes::with_capacity(4);
  EXPECT_EQ(host.read_preference("key", buffer), qorv_host_api::PreferenceRead::Unavailable)
      << "each function of the group is present or absent on its own";
  EXPECT_EQ(bare().write_preference("key", "v"), qorv_host_api::PreferenceWrite::Unavailable);
}

TEST(LogicSmallServices, WallClock) {
  RawProductHost host = host_with<ss::ReadUnixSecondsFunction>(HostGroup::WallClock, {&read_seconds});
  script = Script{};
  script.size = 1700000123;
  EXPECT_EQ(host.unix_seconds(), 1700000123u);
  // The seconds from the first read are still in the script, so this also shows that the status
  // wins over a time already written.
  script.read_status = 1;
  EXPECT_EQ(host.unix_seconds().error(), HostTimeError{HostTimeError::Kind::Unavailable});
  script.read_status = 2;
  EXPECT_EQ(host.unix_seconds().error(), (HostTimeError{HostTimeError::Kind::Rejected, 2}));
  EXPECT_EQ(error_text(HostTimeError{HostTimeError::Kind::Rejected, 2}),
            "host wall clock rejected the read with status 2");
  EXPECT_EQ(error_text(HostTimeError{HostTimeError::Kind::Unavailable}), "host wall clock is unavailable");
  EXPECT_EQ(bare().unix_seconds().error(), HostTimeError{HostTimeError::Kind::Unavailable});
}

TEST(LogicSmallServices, Secrets) {
  using K = qorv_host_api::HostNetworkError::Kind;
  RawProductHost host = host_with<ss::ReadSecretFunction>(HostGroup::Secrets, {&read_secret});
  // With status 0 the length decides: 6 and 4,096 are accepted, while 0 and 4,097 are treated as a
  // broken answer. A row without an error expects success.
  const struct {
    const char* name;
    std::uint32_t status;
    std::uint64_t length;
    std::optional<K> error;
  } rows[] = {
      {"ok", 0, 6, std::nullopt},
      {"4,096 bytes", 0, 4096, std::nullopt},
      {"not set", 1, 0, K::Unavailable},
      {"too small", 2, 5000, K::Capacity},
      {"invalid", 3, 0, K::HostRejected},
      {"bad argument", 4, 0, K::HostRejected},
      {"length 0", 0, 0, K::InvalidHostResponse},
      {"length 4,097", 0, 4097, K::InvalidHostResponse},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    script = Script{};
    script.read_status = row.status;
    script.length = row.length;
    // The text stops at 4,096 bytes, so the last row reports one byte more than the script holds,
    // and only the length can give it away.
    script.value = std::string(std::min<std::uint64_t>(row.length, 4096), 's');
    const auto r = host.read_secret({"env:QORV_SECRET"});
    if (!row.error) {
      ASSERT_TRUE(r);
      EXPECT_EQ(r->size(), row.length);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, *row.error);
      // Statuses 3 and 4 share one error kind, so the status kept in the error is what tells them
      // apart.
      if (*row.error == K::HostRejected) {
        EXPECT_EQ(r.error().status, static_cast<std::int32_t>(row.status));
      }
    }
  }
  EXPECT_EQ(bare().read_secret({"env:QORV_SECRET"}).error().kind, K::Unavailable);
}

// A scripted grant record and its read.
struct GrantScript {
  std::uint32_t status = 0;
  std::uint32_t version = 1;
  // The record is two 32-bit words and three 8-byte pointers at offsets 8, 16 and 24, which ends
  // at 32.
  std::uint32_t size = 32;
  // Clearing one of these three flags leaves that pointer unwritten, so the caller sees whatever
  // it had put in the record beforehand.
  bool context = true;
  bool read = true;
  bool destroy = true;
  std::uint32_t read_status = 0;
  std::uint64_t length = 0;
  std::string bytes;
  int destroyed = 0;
  bool saw_cancel_function = false;
};
GrantScript grant_script;
int grant_context = 0;

// Asks the cancel function before touching the buffer, so a cancelled read writes neither bytes
// nor a length. Otherwise it writes the bytes even when the status reports a failure.
std::uint32_t grant_read(void*, void* buffer, std::uint64_t capacity, std::uint64_t* out, void* token,
                         ss::grant::CancelledFunction cancelled) {
  grant_script.saw_cancel_function = cancelled != nullptr;
  if (cancelled != nullptr && cancelled(token) != 0) return ss::grant::kCancelled;
  std::memcpy(buffer, grant_script.bytes.data(), std::min<std::uint64_t>(grant_script.bytes.size(), capacity));
  *out = grant_script.length;
  return grant_script.read_status;
}
void grant_destroy(void*) { ++grant_script.destroyed; }

// The record is filled before the status is returned, even for a refusal. A refused grant can thus
// still hand over a context that the caller has to destroy.
std::uint32_t grant_function(void*, std::uint32_t, const char*, std::uint32_t, void* record) {
  b::store_u32(record, 0, grant_script.version);
  b::store_u32(record, 4, grant_script.size);
  if (grant_script.context) b::store_pointer(record, 8, &grant_context);
  if (grant_script.read) b::store_function(record, 16, &grant_read);
  if (grant_script.destroy) b::store_function(record, 24, &grant_destroy);
  return grant_script.status;
}

TEST(LogicSmallServices, GrantRecords) {
  const struct {
    const char* name;
    GrantScript script;
    bool granted;
    std::optional<HostResourceError> error;
    // A grant that is not kept must be released on the spot, which takes both a context and a
    // destroy function. "no read" has both and expects 1; "no context" and "no destroy" each lack
    // one and expect 0.
    int destroyed_at_once;
  } rows[] = {
      {"valid", {}, true, std::nullopt, 0},
      {"absent", {.status = 1}, false, std::nullopt, 1},
      {"refused", {.status = 4}, false, HostResourceError{RK::HostRejected, 0, 0, 4}, 1},
      {"refused without context", {.status = 3, .context = false}, false, HostResourceError{RK::HostRejected, 0, 0, 3}, 0},
      {"size 24", {.size = 24}, false, HostResourceError{RK::InvalidHostResponse}, 1},
      {"version 2", {.version = 2}, false, HostResourceError{RK::InvalidHostResponse}, 1},
      {"no context", {.context = false}, false, HostResourceError{RK::InvalidHostResponse}, 0},
      {"no read", {.read = false}, false, HostResourceError{RK::InvalidHostResponse}, 1},
      {"no destroy", {.destroy = false}, false, HostResourceError{RK::InvalidHostResponse}, 0},
  };
  RawProductHost host = host_with<ss::GrantResourceFunction>(HostGroup::ResourceGrant, {&grant_function});
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    grant_script = row.script;
    {
      // The result lives only inside this inner block. A valid grant must show 0 destroys while it
      // is held and 1 once the block has ended.
      const auto r = host.grant_resource({qorv_host_api::HostResourceLocator::try_new("models/a.glb"), 11});
      if (row.error) {
        EXPECT_EQ(r.error(), *row.error);
      } else {
        ASSERT_TRUE(r);
        EXPECT_EQ(r->has_value(), row.granted);
      }
      EXPECT_EQ(grant_script.destroyed, row.destroyed_at_once);
    }
    if (row.granted) {
      EXPECT_EQ(grant_script.destroyed, 1) << "destroyed once with its last reference";
    }
  }
  // A missing group is a successful answer that holds no grant, not an error.
  const auto none = bare().grant_resource({std::nullopt, 12});
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  // Residency's source: grants through the same function, never reads.
  Grants grants(&grant_function, nullptr);
  grant_script = GrantScript{};
  EXPECT_TRUE(grants.grant_resource({std::nullopt, 12}).value().has_value());
  Bytes buffer = Bytes::with_capacity(4);
  (void)buffer.push(1);
  // The byte pushed before the call must be gone afterwards: answering absent still clears the
  // caller's buffer.
  EXPECT_EQ(grants.read_resource({std::nullopt, 12}, buffer), qorv_host_api::ResourceRead::Absent);
  EXPECT_TRUE(buffer.empty());
}

TEST(LogicSmallServices, NativeReaderOutcomes) {
  using qorv_host_api::WorkerRead;
  const struct {
    const char* name;
    std::uint32_t status;
    std::uint64_t length;
    std::optional<WorkerRead> outcome;
    std::optional<HostResourceError> error;
  } rows[] = {
      {"found", 0, 5, WorkerRead::Found, std::nullopt},
      {"absent", 1, 0, WorkerRead::Absent, std::nullopt},
      {"too small", 2, 40, std::nullopt, HostResourceError{RK::Capacity, 16, 40}},
      {"io failure", 3, 0, std::nullopt, HostResourceError{RK::HostRejected, 0, 0, 3}},
      {"cancelled", 5, 0, WorkerRead::Cancelled, std::nullopt},
      {"longer than the buffer", 0, 17, std::nullopt, HostResourceError{RK::InvalidHostResponse}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    grant_script = GrantScript{};
    grant_script.read_status = row.status;
    grant_script.length = row.length;
    // These 19 bytes exceed the capacity of 16, so the scripted read fills the whole buffer. The
    // later scan for zeros then covers 16 bytes that were really written, and a found row must cut
    // them to the reported 5.
    grant_script.bytes = "hello partial bytes";  // written whatever the status
    NativeReader reader(&grant_context, &grant_read, &grant_destroy);
    Bytes buffer = Bytes::with_capacity(16);
    // No stop flag is given, so the cancelled row gets its outcome from the scripted status 5
    // alone.
    const auto r = reader.read(buffer, nullptr);
    if (row.outcome) EXPECT_EQ(r, *row.outcome);
    else EXPECT_EQ(r.error(), *row.error);
    if (row.outcome == WorkerRead::Found) {
      EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "hello");
    } else {
      EXPECT_TRUE(buffer.empty());
      for (std::size_t i = 0; i < 16; ++i) ASSERT_EQ(buffer.data()[i], 0) << "no partial file bytes remain";
    }
  }
  grant_script = GrantScript{};
  grant_script.length = 5;
  grant_script.bytes = "hello";
  NativeReader reader(&grant_context, &grant_read, &grant_destroy);
  Bytes buffer = Bytes::with_capacity(16);
  // With the flag already set, the scripted read returns at its first question to the cancel
  // function. The script still holds a good 5-byte answer, so only the flag can cause the
  // cancelled outcome.
  const std::atomic<bool> stop{true};
  EXPECT_EQ(reader.read(buffer, &stop), WorkerRead::Cancelled);
  EXPECT_TRUE(grant_script.saw_cancel_function);
  // The same reader is used again: a cancelled read does not use it up.
  const std::atomic<bool> go{false};
  EXPECT_EQ(reader.read(buffer, &go), WorkerRead::Found);
}

TEST(LogicSmallServices, ErrorTexts) {
  // Only the fields that belong to the kind are printed: capacity and required size here, the
  // status alone for a rejection, and nothing for an invalid response.
  EXPECT_EQ(debug_string(HostResourceError{RK::Capacity, 10, 11}), "Capacity { capacity: 10, required: 11 }");
  EXPECT_EQ(debug_string(HostResourceError{RK::HostRejected, 0, 0, 3}), "HostRejected { status: 3 }");
  EXPECT_EQ(debug_string(HostResourceError{RK::InvalidHostResponse}), "InvalidHostResponse");
  EXPECT_EQ(error_text(HostResourceError{RK::Capacity, 10, 11}),
            "host resource needs 11 bytes but the buffer holds at most 10");
}

}  // namespace
}  // namespace entry_abi_small_services_test
}  // namespace qorv_entry_abi
