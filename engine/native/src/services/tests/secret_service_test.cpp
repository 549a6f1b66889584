// Secrets from real environment variables and files through the host
// function and the logic's read_secret over it: every rule of the value and
// the file, the diagnostic line of each refused file, the caller's buffer
// after every failure, and no copy of a secret left in freed memory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>

#include "qorv_entry_abi/host_services_table.h"
#include "qorv_entry_abi/raw_product_host.h"
#include "qorv_native/secret_reader.h"
#include "qorv_native/small_services.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/freed_memory_scan.h"

namespace secret_service_test {
namespace {

using qorv_host_api::HostNetworkError;

// The text after "env:" is the variable's name. The fixture sets this same name, and its _FILE
// companion, by hand, so all three strings must change together.
const std::string kLocator = "env:QORV_TEST_SECRET";
const std::string kLine = "[network-admission] secret file must be a real owner-only regular file\n";

// What one call left behind. `value` is filled only on status 0. `buffer_zero` says something only
// after a failure, since it starts true and a success never clears it.
struct Outcome {
  std::uint32_t status;
  std::string value;
  std::uint64_t length;
  bool buffer_zero;
  std::string diagnostic;
};

// Runs one read with marked outputs: the buffer starts as 0xEE and the length as 77, so a zero
// byte or a new length can only come from the call. Stderr is captured around the call, and gtest
// allows one stderr capture at a time, so a caller must not hold its own.
Outcome read(std::uint32_t kind = 1, std::uint64_t capacity = 4096, const std::string& locator = kLocator,
             const qorv_native::secrets::ReadSeam* seam = nullptr) {
  std::array<std::uint8_t, 8192> buffer;
  buffer.fill(0xEE);
  std::uint64_t length = 77;
  testing::internal::CaptureStderr();
  const std::uint32_t status = qorv_native::secrets::read_secret(
      kind, locator.data(), static_cast<std::uint32_t>(locator.size()), buffer.data(), capacity, &length, seam);
  Outcome o{status, {}, length, true, testing::internal::GetCapturedStderr()};
  if (status == 0) o.value.assign(reinterpret_cast<const char*>(buffer.data()), length);
  // Only bytes inside the stated capacity are checked, and at most 4,096 of them: a capacity of 9
  // checks nine bytes, a capacity of 0 checks none.
  const std::size_t zeroed = std::min<std::uint64_t>(capacity, 4096);
  for (std::size_t i = 0; i < zeroed && status != 0; ++i) o.buffer_zero = o.buffer_zero && buffer[i] == 0;
  return o;
}

// The members are public because the `prepare` lambdas below reach them through a plain Secrets&,
// which a class made by TEST_F could not do with protected ones.
class Secrets : public ::testing::Test {
 public:
  // Both names are cleared so that a value in the developer's own environment cannot decide a
  // result.
  void SetUp() override {
    env.unset("QORV_TEST_SECRET");
    env.unset("QORV_TEST_SECRET_FILE");
  }
  // Also points the _FILE variable at the new file. The old file is removed first, since an
  // earlier case may have left it read-only or given it to another owner. The mode is set by chmod
  // after the write, because the umask would otherwise have a say in it.
  std::string file(const std::string& bytes, mode_t mode = 0600) {
    const std::string path = dir / "secret";
    std::filesystem::remove(path);
    qorv_testing::write_text(path, bytes);
    ::chmod(path.c_str(), mode);
    env.set("QORV_TEST_SECRET_FILE", path);
    return path;
  }
  qorv_testing::ScopedEnvironment env;
  qorv_testing::ScratchDirectory dir;
};

TEST_F(Secrets, FromTheVariable) {
  struct Row {
    const char* value;
    std::uint32_t status;
    const char* secret;
  };
  // Blanks, tabs, carriage returns and line feeds are trimmed at both ends, while the space inside
  // "padded value" stays. A line break that is still there after trimming refuses the value with
  // 3.
  const Row rows[] = {
      {"ticket-123", 0, "ticket-123"},
      {"  \tpadded value \r\n", 0, "padded value"},
      {" \t\n ", 3, ""},  // blanks and a line feed only
      {"two\nlines", 3, ""},
      {"carriage\rreturn", 3, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    env.set("QORV_TEST_SECRET", row.value);
    const Outcome o = read();
    EXPECT_EQ(o.status, row.status);
    EXPECT_EQ(o.value, row.secret);
    EXPECT_TRUE(o.buffer_zero);
    EXPECT_EQ(o.diagnostic, "");
  }
  // The limit is inclusive and the value exactly fills the default capacity of 4,096, so no room
  // is needed for a terminator. One byte more is a refused value (3), not a short buffer (2).
  env.set("QORV_TEST_SECRET", std::string(4096, 's'));
  EXPECT_EQ(read().value, std::string(4096, 's')) << "4,096 bytes are a secret";
  env.set("QORV_TEST_SECRET", std::string(4097, 's'));
  EXPECT_EQ(read().status, 3u);
  // Ten bytes against a capacity of nine: status 2, length 10, and the nine bytes offered are
  // zeroed, so no partial secret is handed out.
  env.set("QORV_TEST_SECRET", "0123456789");
  const Outcome small = read(1, 9);
  EXPECT_EQ(small.status, 2u);
  EXPECT_EQ(small.length, 10u) << "the needed length is written";
  EXPECT_TRUE(small.buffer_zero);
}

TEST_F(Secrets, NeitherBothOrEmptyVariables) {
  EXPECT_EQ(read().status, 1u) << "neither set";
  env.set("QORV_TEST_SECRET", "");
  env.set("QORV_TEST_SECRET_FILE", "");
  EXPECT_EQ(read().status, 1u) << "variables set to \"\" count as unset";
  // This sets only the _FILE variable. The plain one is still set to "", so the next read meets an
  // empty variable beside a usable file.
  file("from-file");
  env.set("QORV_TEST_SECRET", "");
  EXPECT_EQ(read().value, "from-file") << "an empty variable gives way to its _FILE companion";
  // The file holds this same text, so the refusal depends on both variables being set and not on
  // their values differing.
  env.set("QORV_TEST_SECRET", "from-file");
  const Outcome both = read();
  EXPECT_EQ(both.status, 4u) << "both set, even to the same value";
  EXPECT_TRUE(both.buffer_zero);
}

TEST_F(Secrets, ArgumentsAndLocators) {
  // A usable value is in place, so each 4 below comes from the argument and not from an unset
  // variable. Kinds 1 to 3 are accepted, and 0 and 4 lie just outside.
  env.set("QORV_TEST_SECRET", "x");
  EXPECT_EQ(read(0).status, 4u);
  EXPECT_EQ(read(4).status, 4u);
  EXPECT_EQ(read(1, 0).status, 4u);
  // Each locator breaks one rule: no name, a lower-case name, an upper-case scheme, a leading
  // digit, a hyphen, another scheme, and a length of 4 + 123 = 127 bytes, one over the limit.
  for (const std::string& locator : {std::string("env:"), std::string("env:a"), std::string("ENV:QORV"),
                                     std::string("env:9QORV"), std::string("env:QORV-X"), std::string("file:QORV"),
                                     "env:" + std::string(123, 'Q')}) {
    EXPECT_EQ(read(1, 4096, locator).status, 4u) << locator;
  }
  // An underscore may lead the name, and a digit is fine after the first character.
  env.set("_Q9", "ok");
  EXPECT_EQ(read(1, 4096, "env:_Q9").value, "ok");
  env.set(std::string(122, 'Q'), "long name");
  EXPECT_EQ(read(1, 4096, "env:" + std::string(122, 'Q')).value, "long name") << "126 bytes in all";
  std::uint64_t length = 0;
  // The host function is called directly because read() goes through read_secret, which takes no
  // context. `length` serves as both the 8-byte buffer and the length output, so the null context
  // is the only bad argument.
  EXPECT_EQ(qorvApplicationHostReadSecretV1(nullptr, 1, kLocator.data(), kLocator.size(), &length, 8, &length), 4u);
}

TEST_F(Secrets, FromAnOwnerOnlyFile) {
  // A file's content is trimmed like a variable's, so the usual newline at its end does no harm.
  file("  file secret\n");
  Outcome o = read();
  EXPECT_EQ(o.status, 0u);
  EXPECT_EQ(o.value, "file secret");
  file(std::string(4096, 'f'));
  EXPECT_EQ(read().value, std::string(4096, 'f'));
  // The literal becomes a std::string only up to its NUL, so this call serves to set the path,
  // mode and variable. The next line writes all three bytes.
  file("a\0b", 0600);
  qorv_testing::write_text(dir / "secret", std::string("a\0b", 3));
  o = read();
  EXPECT_EQ(o.status, 3u) << "a NUL inside";
  EXPECT_EQ(o.diagnostic, "") << "a value rule, not a file rule";
}

TEST_F(Secrets, FilesThatAreNotRealOwnerOnlyRegularFiles) {
  struct Row {
    const char* name;
    void (*prepare)(Secrets&);
  };
  // Each `prepare` leaves the _FILE variable naming one bad path. Mode 0400 is refused although it
  // is stricter than 0600, so the mode has to match and not merely keep others out. An empty file
  // breaks a file rule and gets the diagnostic line, while a blank variable is refused silently.
  const Row rows[] = {
      {"mode 0644", [](Secrets& s) { s.file("x", 0644); }},
      {"mode 0400", [](Secrets& s) { s.file("x", 0400); }},
      {"empty", [](Secrets& s) { s.file(""); }},
      {"4,097 bytes", [](Secrets& s) { s.file(std::string(4097, 'x')); }},
      {"missing", [](Secrets& s) { s.env.set("QORV_TEST_SECRET_FILE", s.dir / "missing"); }},
      {"a directory", [](Secrets& s) { s.env.set("QORV_TEST_SECRET_FILE", s.dir.path().string()); }},
      {"a symbolic link", [](Secrets& s) {
         // The target is itself an acceptable file, so the link is the only reason to refuse.
         // file() has just pointed the variable at the target, which is why it is set again below.
         const std::string target = s.file("x");
         std::filesystem::create_symlink(target, s.dir.path() / "link");
         s.env.set("QORV_TEST_SECRET_FILE", s.dir / "link");
       }},
      {"another owner", [](Secrets& s) {
         const std::string path = s.file("x");
         ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The skip comes before `prepare`, because chown to another user fails without root and would
    // fail the assertion in the lambda.
    if (std::string(row.name) == "another owner" && ::geteuid() != 0) continue;  // needs root to give a file away
    row.prepare(*this);
    // The same file is read once for each kind: the status stays 3 and only the name in the
    // diagnostic changes.
    for (const auto& [kind, line] : {std::pair{1u, kLine},
                                     std::pair{2u, std::string("[network-admission] join-ticket file must be a real "
                                                               "owner-only regular file\n")},
                                     std::pair{3u, std::string("[network-admission] packet-key file must be a real "
                                                               "owner-only regular file\n")}}) {
      const Outcome o = read(kind);
      EXPECT_EQ(o.status, 3u);
      EXPECT_EQ(o.diagnostic, line);
      EXPECT_TRUE(o.buffer_zero);
    }
    // Removes the link itself, not its target, and does nothing in the rows that made none.
    std::filesystem::remove(dir.path() / "link");
  }
}

TEST_F(Secrets, AFileThatGrowsAfterItsChecksIsRefused) {
  const std::string path = file("secret value");
  qorv_native::secrets::ReadSeam seam;
  // The hook runs between the checks and the read. "secret value" has 12 bytes when checked and 18
  // once "+grown" is added. The temporary stream closes at the end of the statement, so the bytes
  // are in the file before reading goes on.
  seam.after_checks = [](void*, const char* p) { std::ofstream(p, std::ios::app) << "+grown"; };
  const Outcome o = read(1, 4096, kLocator, &seam);
  EXPECT_EQ(o.status, 3u);
  EXPECT_EQ(o.diagnostic, kLine);
  EXPECT_TRUE(o.buffer_zero);
  // Replaced by another file after the checks: the open one is still read.
  file("secret value");
  seam.after_checks = [](void*, const char* p) {
    const std::string other = std::string(p) + ".other";
    // The replacement also has 12 bytes, so its length could not give it away; only the content
    // shows which file was read.
    qorv_testing::write_text(other, "swapped!!!!!");
    ::chmod(other.c_str(), 0600);
    // A rename swaps the directory entry and leaves the already open file untouched. Writing to
    // the path in place would change the very file being read.
    std::filesystem::rename(other, p);
  };
  EXPECT_EQ(read(1, 4096, kLocator, &seam).value, "secret value");
}

// The logic's read over the real host function: a table with only the secret
// group (a null host context is refused, so the context is any non-null
// pointer).
qorv_entry_abi::RawProductHost host_with_secrets() {
  // Static, because its address goes into the table and must stay valid after this function
  // returns.
  static int context = 0;
  qorv_entry_abi::HostServicesTableV1 table;
  // The table holds one generic function pointer type, so the real signature is cast away here and
  // must be restored before the call.
  const qorv_entry_abi::HostFunction read = reinterpret_cast<qorv_entry_abi::HostFunction>(&qorvApplicationHostReadSecretV1);
  table.write_group(qorv_host_api::HostGroup::Secrets, 1, 24, &context, std::span(&read, 1));
  return *qorv_entry_abi::RawProductHost::read(table.data());
}

TEST_F(Secrets, NoSecretByteIsLeftInFreedMemory) {
  auto host = host_with_secrets();
  const std::string secret = "Q7-very-distinct-secret-bytes-0451";
  const auto pattern = std::as_bytes(std::span(secret.data(), secret.size()));
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(pattern.data()), pattern.size());
  {
    // The scan itself finds a block freed with the pattern in it.
    qorv_testing::FreedMemoryScan scan(bytes);
    // The 34 bytes start at offset 8 of a 64-byte block, so the scan has to look inside a block
    // and not just at its start. Without this control, a scan that finds nothing would prove
    // nothing.
    auto* block = new std::uint8_t[64]();
    std::copy(bytes.begin(), bytes.end(), block + 8);
    delete[] block;
    EXPECT_EQ(scan.hits(), 1u);
  }
  for (const bool from_file : {false, true}) {
    SCOPED_TRACE(from_file ? "file" : "variable");
    // Both names are cleared on each pass, since a variable left over from the pass before would
    // make the read fail with 4.
    env.unset("QORV_TEST_SECRET");
    env.unset("QORV_TEST_SECRET_FILE");
    if (from_file) file(secret);
    else env.set("QORV_TEST_SECRET", secret);
    {
      // Started only after the variable or file is in place, so copies freed by the setup are not
      // counted.
      qorv_testing::FreedMemoryScan scan(bytes);
      {
        auto value = host.read_secret({kLocator, qorv_host_api::SecretKind::Generic});
        ASSERT_TRUE(value);
        ASSERT_EQ(value->size(), secret.size());
        EXPECT_TRUE(std::equal(value->bytes().begin(), value->bytes().end(), bytes.begin()));
        // The move adds a second owner. Both objects are destroyed at the brace below, before the
        // hits are counted, so a move that left bytes behind would show.
        auto moved = std::move(*value);
      }
      // Shows that blocks were freed under the scan, so the zero hits below are not an empty
      // result.
      EXPECT_GT(scan.freed(), 0u);
      EXPECT_EQ(scan.hits(), 0u) << "the scratch block and the value are wiped before they are freed";
    }
  }
  // Failures: too long for the variable, and a refused file.
  env.unset("QORV_TEST_SECRET_FILE");
  // 34 + 4,096 = 4,130 bytes, over the limit but still starting with the secret, so a scratch copy
  // made before the refusal would be found.
  env.set("QORV_TEST_SECRET", secret + std::string(4096, 'x'));
  {
    qorv_testing::FreedMemoryScan scan(bytes);
    EXPECT_EQ(host.read_secret({kLocator}).error(), (HostNetworkError{HostNetworkError::Kind::HostRejected, 3}));
    EXPECT_EQ(scan.hits(), 0u);
  }
  env.unset("QORV_TEST_SECRET");
  file(secret, 0644);
  {
    qorv_testing::FreedMemoryScan scan(bytes);
    // The refused file prints its diagnostic line. Capturing it keeps the test output quiet, and
    // the capture has to be ended before another can start.
    testing::internal::CaptureStderr();
    EXPECT_EQ(host.read_secret({kLocator}).error(), (HostNetworkError{HostNetworkError::Kind::HostRejected, 3}));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(scan.hits(), 0u);
  }
}

TEST_F(Secrets, LogicMapping) {
  auto host = host_with_secrets();
  // Host status 1 becomes Unavailable, without a number. Other refusals below keep the host's
  // status beside HostRejected.
  EXPECT_EQ(host.read_secret({kLocator}).error(), HostNetworkError{HostNetworkError::Kind::Unavailable}) << "not set";
  env.set("QORV_TEST_SECRET", "abc");
  // The path need not exist: two set variables are refused with 4 before the file matters, whereas
  // a missing file would give 3.
  env.set("QORV_TEST_SECRET_FILE", "/x");
  EXPECT_EQ(host.read_secret({kLocator}).error(), (HostNetworkError{HostNetworkError::Kind::HostRejected, 4}));
  env.unset("QORV_TEST_SECRET_FILE");
  const auto value = host.read_secret({kLocator, qorv_host_api::SecretKind::PacketKey});
  ASSERT_TRUE(value);
  EXPECT_EQ(std::string(value->bytes().begin(), value->bytes().end()), "abc");
  // A table with no group written gives the same Unavailable as an unset variable, so the logic
  // cannot tell the two apart.
  auto bare = *qorv_entry_abi::RawProductHost::read(qorv_entry_abi::HostServicesTableV1().data());
  EXPECT_EQ(bare.read_secret({kLocator}).error(), HostNetworkError{HostNetworkError::Kind::Unavailable});
}

}  // namespace

}  // namespace secret_service_test
