#pragma once
// The player-settings file: the store behind the logic's preferences
// (docs/player-settings.md). Each read loads and validates the whole file; each
// write rewrites it whole, sorted by key, through a temporary file that is
// flushed, renamed into place and followed by a flush of its directory.
// Nothing is cached. Main thread only: the read result lives in one static
// buffer and the temporary name carries only the process id.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qorv_native::preferences {

inline constexpr std::size_t kMaxEntries = 96;
inline constexpr std::size_t kKeyBytes = 64;      // at most 63 bytes and the NUL
inline constexpr std::size_t kValueBytes = 2048;  // at most 2,047 bytes and the NUL
// Lines are read in pieces of at most kLineLimit - 1 bytes; a longer line is
// taken as several lines.
inline constexpr std::size_t kLineLimit = 2115;
// The longest settings path and temporary path.
inline constexpr std::size_t kMaxPathBytes = 1023;

// Results of playerPreferencesSet.
inline constexpr int kFailed = 0;
inline constexpr int kWritten = 1;
inline constexpr int kUnchanged = 2;
inline constexpr int kNoPath = 3;

struct Entry {
  char key[kKeyBytes];
  char value[kValueBytes];
};

// One loaded document (about 200 KB; callers keep it on the heap).
struct Document {
  Entry entries[kMaxEntries];
  std::uint32_t count = 0;
  bool existed = false;   // the file was there
  bool readable = true;   // false: it exists but could not be opened or read
  bool valid = false;     // every line followed the rules and the schema line was seen
};

// 1 to 63 bytes of 'a'-'z', '0'-'9', '-', '.' and '_'.
bool valid_key(std::string_view key);
// At most 2,047 bytes, no byte 1 to 31 and no 127 (and no NUL).
bool valid_value(std::string_view value);

// Validates `bytes` as the file's contents into `document` (its `existed` and
// `readable` flags are left alone). An invalid document keeps no entries.
void parse_document(std::string_view bytes, Document& document);

// Loads and validates the file at `path`. An absent file is a valid, empty
// document; one that exists but cannot be opened as a regular file or read is
// an unreadable, invalid, empty one.
void load_document(Document& document, const char* path);

// Orders entries by key, byte by byte.
bool compare_entries(const Entry& a, const Entry& b);

}  // namespace qorv_native::preferences

extern "C" {
// The value of `key` (NUL-terminated) in the file at `path`, or null when the
// key is invalid, the path is empty, the document is invalid or unreadable, or
// the key is absent. The text is valid until the next call.
const char* playerPreferencesGet(const char* path, const char* key) noexcept;
// Stores `value` under `key`: 1 written, 2 the key already holds exactly this
// value (nothing is written), 3 the path is empty, 0 every failure (invalid
// key or value, 96 entries already, an unusable path, an input/output failure,
// or an existing file that cannot be read, which is never replaced). A file
// that fails validation is first copied beside itself ("<path>.invalid", or
// "<path>.invalid.N" when that exists) and then replaced.
int playerPreferencesSet(const char* path, const char* key, const char* value) noexcept;
}
