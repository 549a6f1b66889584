#pragma once
// Values of the document service: document paths, the open/save panel
// request and the service's error.
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qorv_host_api {

// Error of the document service.
struct DocumentError {
  enum class Kind : std::uint8_t {
    Cancelled = 0,
    Unavailable = 1,
    InvalidArgument = 2,
    InvalidPath = 3,
    Io = 4,
    InvalidHostResponse = 5,
    HostRejected = 6,  // carries the host's status
  };
  Kind kind;
  std::int32_t status = 0;  // the host's status; meaningful for HostRejected only
  friend bool operator==(const DocumentError&, const DocumentError&) = default;
};

// The fixed English text of the error.
std::string error_text(const DocumentError& error);

// A document path as bytes, 1 to 4,096 of them; owned.
class DocumentPath {
 public:
  static constexpr std::size_t kMaxBytes = 4096;
  // InvalidPath when empty or longer than 4,096 bytes.
  static std::expected<DocumentPath, DocumentError> try_new(std::string_view bytes);
  const std::string& bytes() const { return bytes_; }

 private:
  explicit DocumentPath(std::string bytes) : bytes_(std::move(bytes)) {}
  std::string bytes_;
};

// A request to open the system's open or save panel. The caller fills it and
// calls validate() before it goes to the host.
struct DocumentDialogRequest {
  std::optional<std::string_view> suggested_file_name;  // 1 to 4,096 bytes when present
  std::string_view title;                               // 1 to 128 bytes
  std::uint8_t document_kind = 0;                       // 0 arena, 1 ship, 2 structure, 3 celestial
  std::uint8_t dialog_mode = 0;                         // 0 open, 1 save

  // InvalidArgument when a text is out of its length range or holds a control
  // character, or the kind or mode is not one of the values above.
  std::expected<void, DocumentError> validate() const;
};

// Replaces one granted document atomically from a worker thread. Owned by one
// thread at a time; releases its host context when destroyed.
class WorkerDocumentWriter {
 public:
  virtual ~WorkerDocumentWriter() = default;
  // Writes `bytes` as the whole document (empty bytes make an empty file).
  // `cancel` (may be null) is polled between pieces of work; once it reads
  // true the write ends as Cancelled and the previous document stays.
  virtual std::expected<void, DocumentError> write_atomic(std::span<const std::uint8_t> bytes,
                                                          const std::atomic<bool>* cancel) = 0;
};

// A document handed to a worker for writing: the checked path and its writer.
struct DocumentWriteGrant {
  DocumentPath path;
  std::unique_ptr<WorkerDocumentWriter> writer;
};

}  // namespace qorv_host_api
