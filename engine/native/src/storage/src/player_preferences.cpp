#include "qorv_native/player_preferences.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "file_descriptor.h"

namespace qorv_native::preferences {

namespace {

// A file larger than this is not read: it cannot be a settings document
// worth keeping in memory, and it is never replaced.
constexpr std::size_t kMaxFileBytes = 16u << 20;

bool key_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

std::string_view text(const char (&field)[kKeyBytes]) { return {field, strnlen(field, kKeyBytes)}; }

Entry* find(Document& d, std::string_view key) {
  for (std::uint32_t i = 0; i < d.count; ++i) {
    if (text(d.entries[i].key) == key) return &d.entries[i];
  }
  return nullptr;
}

void set_entry(Entry& e, std::string_view key, std::string_view value) {
  std::memset(e.key, 0, sizeof e.key);
  std::copy_n(key.data(), key.size(), e.key);
  std::memset(e.value, 0, sizeof e.value);
  std::copy_n(value.data(), value.size(), e.value);
}

// One line of the file (a piece of at most kLineLimit - 1 bytes): false when
// it breaks a rule.
bool take_line(std::string_view line, Document& d, bool& schema_seen) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (line.empty() || line.front() == '#') return true;
  if (line == "schema=1" && !schema_seen) {
    schema_seen = true;
    return true;
  }
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return false;
  const std::string_view key = line.substr(0, equals);
  const std::string_view value = line.substr(equals + 1);
  if (!valid_key(key) || !valid_value(value) || find(d, key) != nullptr || d.count >= kMaxEntries) return false;
  set_entry(d.entries[d.count++], key, value);
  return true;
}

// Reads the regular file at `fd` whole; false on a read failure or a file
// beyond kMaxFileBytes.
bool read_all(int fd, std::string& out) {
  char chunk[65536];
  while (true) {
    const ssize_t n = read_retrying(fd, chunk, sizeof chunk);
    if (n < 0) return false;
    if (n == 0) return true;
    if (out.size() + static_cast<std::size_t>(n) > kMaxFileBytes) return false;
    out.append(chunk, static_cast<std::size_t>(n));
  }
}

// Opens an existing file for reading only when it is a regular file (a FIFO
// or device would block or never end); -1 with errno otherwise.
int open_regular(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

// Creates each directory on the way to `path` with mode 0700.
bool make_parents(const std::string& path) {
  for (std::size_t i = 1; i < path.size(); ++i) {
    if (path[i] != '/' && path[i] != '\\') continue;
    const std::string prefix = path.substr(0, i);
    if (::mkdir(prefix.c_str(), 0700) == 0) continue;
    if (errno != EEXIST) return false;
    struct stat st{};
    if (::stat(prefix.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  }
  return true;
}

// Flushes the directory that holds `path` to disk.
bool flush_directory_of(const std::string& path) {
  const std::size_t cut = path.find_last_of('/');
  const std::string directory = cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
  const FileDescriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return false;
  while (::fsync(dir.get()) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// The outcome of creating a file exclusively.
enum class Created { Written, Exists, Failed };

// Creates `path` exclusively, without following a link, with mode 0600,
// writes `bytes` and flushes them to disk; a failure after the creation
// removes the file.
Created create_exclusive(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno == EEXIST ? Created::Exists : Created::Failed;
  bool ok = ::fchmod(fd, 0600) == 0 && write_all(fd, bytes);
  while (ok && ::fsync(fd) != 0) {
    if (errno != EINTR) ok = false;
  }
  ok = (::close(fd) == 0) && ok;
  if (!ok) ::unlink(path.c_str());
  return ok ? Created::Written : Created::Failed;
}

// The temporary file of a rewrite: a stale file (or link) of that name is
// removed first.
bool write_new_file(const std::string& path, std::string_view bytes) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return false;
  return create_exclusive(path, bytes) == Created::Written;
}

// Copies the current (invalid) file beside itself so that its bytes survive
// the rewrite: "<path>.invalid", or "<path>.invalid.N" for the first free N.
bool set_aside(const std::string& path) {
  const FileDescriptor source(open_regular(path.c_str()));
  std::string bytes;
  if (source.get() < 0 || !read_all(source.get(), bytes)) return false;
  for (int n = 1; n <= 1000; ++n) {
    const std::string aside = path + ".invalid" + (n == 1 ? std::string() : "." + std::to_string(n));
    const Created created = create_exclusive(aside, bytes);
    if (created == Created::Exists) continue;
    return created == Created::Written && flush_directory_of(aside);
  }
  return false;
}

}  // namespace

bool valid_key(std::string_view key) {
  return !key.empty() && key.size() < kKeyBytes && std::all_of(key.begin(), key.end(), key_byte);
}

bool valid_value(std::string_view value) {
  if (value.size() >= kValueBytes) return false;
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 32 || b == 127) return false;  // a NUL cannot be stored in the text form either
  }
  return true;
}

bool compare_entries(const Entry& a, const Entry& b) {
  return std::strncmp(a.key, b.key, kKeyBytes) < 0;  // byte order: both are ASCII
}

void parse_document(std::string_view bytes, Document& d) {
  d.count = 0;
  d.valid = false;
  bool schema_seen = false;
  bool ok = true;
  while (!bytes.empty() && ok) {
    // A piece ends after a line feed or after kLineLimit - 1 bytes.
    const std::size_t limit = std::min(bytes.size(), kLineLimit - 1);
    const std::size_t feed = bytes.substr(0, limit).find('\n');
    const std::size_t length = feed == std::string_view::npos ? limit : feed + 1;
    ok = take_line(bytes.substr(0, length), d, schema_seen);
    bytes.remove_prefix(length);
  }
  d.valid = ok && schema_seen;
  if (!d.valid) d.count = 0;
}

void load_document(Document& d, const char* path) {
  d.count = 0;
  d.existed = false;
  d.readable = true;
  d.valid = false;
  const FileDescriptor file(open_regular(path));
  if (file.get() < 0) {
    if (errno == ENOENT) {
      d.valid = true;  // an absent file is a valid, empty document
      return;
    }
    d.existed = true;
    d.readable = false;
    return;
  }
  d.existed = true;
  std::string bytes;
  if (!read_all(file.get(), bytes)) {
    d.readable = false;
    return;
  }
  parse_document(bytes, d);
}

}  // namespace qorv_native::preferences

namespace pref = qorv_native::preferences;

extern "C" const char* playerPreferencesGet(const char* path, const char* key) noexcept {
  static char value[pref::kValueBytes];
  if (path == nullptr || key == nullptr || path[0] == '\0') return nullptr;
  const std::string_view k(key, strnlen(key, pref::kKeyBytes));
  if (!pref::valid_key(k) || key[k.size()] != '\0') return nullptr;
  const auto document = std::make_unique<pref::Document>();
  pref::load_document(*document, path);
  if (!document->valid) return nullptr;
  for (std::uint32_t i = 0; i < document->count; ++i) {
    const pref::Entry& e = document->entries[i];
    if (std::string_view(e.key, strnlen(e.key, pref::kKeyBytes)) != k) continue;
    std::memcpy(value, e.value, pref::kValueBytes);
    return value;
  }
  return nullptr;
}

extern "C" int playerPreferencesSet(const char* path, const char* key, const char* value) noexcept {
  if (key == nullptr || value == nullptr) return pref::kFailed;
  const std::string_view k(key, strnlen(key, pref::kKeyBytes));
  if (!pref::valid_key(k) || key[k.size()] != '\0') return pref::kFailed;
  const std::string_view v(value, strnlen(value, pref::kValueBytes));
  if (!pref::valid_value(v) || value[v.size()] != '\0') return pref::kFailed;
  if (path == nullptr || path[0] == '\0') return pref::kNoPath;

  const auto document = std::make_unique<pref::Document>();
  pref::load_document(*document, path);
  if (!document->readable) return pref::kFailed;  // never replace what could not be read
  const bool set_invalid_aside = !document->valid;
  if (!document->valid) document->count = 0;
  if (pref::Entry* existing = pref::find(*document, k)) {
    if (std::string_view(existing->value, strnlen(existing->value, pref::kValueBytes)) == v) return pref::kUnchanged;
    pref::set_entry(*existing, k, v);
  } else {
    if (document->count >= pref::kMaxEntries) return pref::kFailed;
    pref::set_entry(document->entries[document->count++], k, v);
  }

  const std::string target(path);
  if (target.size() > pref::kMaxPathBytes || !pref::make_parents(target)) return pref::kFailed;
  const std::string temporary = target + ".tmp." + std::to_string(static_cast<long>(::getpid()));
  if (temporary.size() > pref::kMaxPathBytes) return pref::kFailed;
  if (set_invalid_aside && document->existed && !pref::set_aside(target)) return pref::kFailed;

  std::sort(document->entries, document->entries + document->count, pref::compare_entries);
  std::string bytes = "schema=1\n";
  for (std::uint32_t i = 0; i < document->count; ++i) {
    const pref::Entry& e = document->entries[i];
    bytes.append(e.key).append("=").append(e.value).append("\n");
  }
  if (!pref::write_new_file(temporary, bytes)) return pref::kFailed;
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return pref::kFailed;
  }
  if (!pref::flush_directory_of(target)) return pref::kFailed;
  ::chmod(target.c_str(), 0600);
  return pref::kWritten;
}
