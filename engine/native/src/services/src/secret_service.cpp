// Secrets named by locators "env:NAME", read from the environment variable
// NAME or from the owner-only file that NAME_FILE names. No copy of a secret
// outlives the call except the one in the caller's buffer.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "qorv_entry_abi/small_service_functions.h"
#include "qorv_native/secret_reader.h"
#include "qorv_native/small_services.h"

namespace qorv_native::secrets {

namespace {

namespace ss = qorv_entry_abi::small_services;

constexpr std::uint32_t kOk = 0;
constexpr std::uint32_t kNotSet = 1;
constexpr std::uint32_t kTooSmall = 2;
constexpr std::uint32_t kInvalid = 3;
constexpr std::uint32_t kBadArgument = 4;

// Digits are refused in first place and lower case everywhere: _A1 passes, 1A and a1 do not.
bool name_byte(char c, bool first) {
  return (c >= 'A' && c <= 'Z') || c == '_' || (!first && c >= '0' && c <= '9');
}

bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A scratch buffer that is wiped whatever way the call ends.
struct Scratch {
  unsigned char bytes[ss::kSecretBytes];
  // Uses explicit_bzero, since a plain memset on memory about to go away could be optimised out.
  ~Scratch() { explicit_bzero(bytes, sizeof bytes); }
};

const char* file_label(std::uint32_t kind) {
  switch (kind) {
    case ss::kSecretJoinTicket: return "join-ticket file";
    case ss::kSecretPacketKey: return "packet-key file";
    default: return "secret file";
  }
}

std::uint32_t refuse_file(std::uint32_t kind) {
  std::fprintf(stderr, "[network-admission] %s must be a real owner-only regular file\n", file_label(kind));
  std::fflush(stderr);
  return kInvalid;
}

ssize_t read_retrying(int fd, void* into, std::size_t length) {
  while (true) {
    const ssize_t n = ::read(fd, into, length);
    if (n >= 0 || errno != EINTR) return n;
  }
}

// Reads the secret file into `scratch`; its length in `length`.
std::uint32_t read_file(std::uint32_t kind, const char* path, Scratch& scratch, std::size_t& length,
                        const ReadSeam* seam) {
  struct stat named{};
  // lstat does not follow a link, so a symbolic link fails the regular-file test. The mode must be
  // exactly 0600, so even 0400 is refused, and the size limit keeps the file within the scratch
  // buffer.
  if (::lstat(path, &named) != 0 || !S_ISREG(named.st_mode) || named.st_uid != ::geteuid() ||
      (named.st_mode & 07777) != 0600 || named.st_size < 1 || named.st_size > static_cast<off_t>(ss::kSecretBytes)) {
    return refuse_file(kind);
  }
  // The path may name something else by now: O_NOFOLLOW refuses a link put there since, and
  // O_NONBLOCK keeps the open from waiting on a FIFO.
  const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return kInvalid;
  struct stat opened{};
  // Device and inode tie the descriptor to the file examined by path; the rest is tested again
  // because it can change in between.
  const bool same = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == ::geteuid() &&
                    (opened.st_mode & 07777) == 0600 && opened.st_dev == named.st_dev &&
                    opened.st_ino == named.st_ino && opened.st_size == named.st_size;
  if (!same) {
    ::close(fd);
    return refuse_file(kind);
  }
  // Lets a caller act between the checks and the read; the host function passes no seam.
  if (seam != nullptr && seam->after_checks != nullptr) seam->after_checks(seam->context, path);
  const auto size = static_cast<std::size_t>(named.st_size);
  std::size_t done = 0;
  bool ok = true;
  // read may return fewer bytes than asked, so the loop goes on from done; an end before the
  // measured size counts as a failure.
  while (ok && done < size) {
    const ssize_t n = read_retrying(fd, scratch.bytes + done, size - done);
    if (n <= 0) ok = false;
    else done += static_cast<std::size_t>(n);
  }
  unsigned char probe = 0;
  ok = ok && read_retrying(fd, &probe, 1) == 0;  // the file ends where it was measured
  // The probe byte may belong to the secret if the file has grown.
  explicit_bzero(&probe, 1);
  ::close(fd);
  if (!ok) return refuse_file(kind);
  length = size;
  return kOk;
}

// Trims the value and checks its rules; false for nothing left, more than
// 4,096 bytes, or a NUL, line feed or carriage return inside.
bool value_rules(std::string_view& value) {
  while (!value.empty() && ascii_space(value.front())) value.remove_prefix(1);
  while (!value.empty() && ascii_space(value.back())) value.remove_suffix(1);
  // Size is judged after trimming, so a file holding abc and a line feed gives 3 bytes. Spaces and
  // tabs inside the value stay.
  if (value.empty() || value.size() > ss::kSecretBytes) return false;
  return value.find_first_of(std::string_view("\0\n\r", 3)) == std::string_view::npos;
}

}  // namespace

std::uint32_t read_secret(std::uint32_t kind, const char* locator, std::uint32_t locator_length, void* buffer,
                          std::uint64_t capacity, std::uint64_t* out_length, const ReadSeam* seam) {
  if (capacity == 0 || buffer == nullptr || out_length == nullptr || kind < ss::kSecretGeneric ||
      kind > ss::kSecretPacketKey) {
    return kBadArgument;
  }
  *out_length = 0;
  // Clears old contents before the locator or the value can be refused. A value never exceeds
  // kSecretBytes, so clearing stops there in a larger buffer.
  std::memset(buffer, 0, static_cast<std::size_t>(std::min<std::uint64_t>(capacity, ss::kSecretBytes)));
  // 5 is "env:" plus one character; 126 leaves 122 for the name.
  if (locator == nullptr || locator_length < 5 || locator_length > 126) return kBadArgument;
  const std::string_view text(locator, locator_length);
  if (!text.starts_with("env:")) return kBadArgument;
  const std::string_view name = text.substr(4);
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (!name_byte(name[i], i == 0)) return kBadArgument;
  }
  const std::string variable(name);
  const char* direct = std::getenv(variable.c_str());
  const char* file = std::getenv((variable + "_FILE").c_str());
  const bool has_direct = direct != nullptr && direct[0] != '\0';
  const bool has_file = file != nullptr && file[0] != '\0';
  // Two sources are refused rather than ranked; an empty variable counts as not set, so it does
  // not conflict.
  if (has_direct && has_file) return kBadArgument;
  if (!has_direct && !has_file) return kNotSet;

  // Declared outside the branch because value may point into it until the copy below.
  Scratch scratch;
  std::string_view value;
  if (has_direct) {
    value = direct;
  } else {
    std::size_t length = 0;
    if (const std::uint32_t status = read_file(kind, file, scratch, length, seam); status != kOk) return status;
    value = std::string_view(reinterpret_cast<const char*>(scratch.bytes), length);
  }
  if (!value_rules(value)) return kInvalid;
  *out_length = value.size();
  // The caller learns the needed length here, and the buffer stays zeroed.
  if (capacity < value.size()) return kTooSmall;
  std::copy_n(value.data(), value.size(), static_cast<char*>(buffer));
  return kOk;
}

}  // namespace qorv_native::secrets

extern "C" std::uint32_t qorvApplicationHostReadSecretV1(void* host, std::uint32_t kind, const char* locator,
                                                         std::uint32_t locator_length, void* buffer,
                                                         std::uint64_t capacity, std::uint64_t* out_length) noexcept {
  if (host == nullptr) {
    if (out_length != nullptr) *out_length = 0;
    // 4 is the value of kBadArgument; apart from this null test the host is not used.
    return 4;
  }
  return qorv_native::secrets::read_secret(kind, locator, locator_length, buffer, capacity, out_length, nullptr);
}
