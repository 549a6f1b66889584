/*
 * Describes document errors and checks the values used to select a document. A path is tested for
 * length alone and copied into an owned string, while a dialog request has its texts and numeric
 * choices checked without being changed.
 */
#include "qorv_host_api/document_values.h"

#include "qorv_host_api/text_rules.h"

namespace qorv_host_api {

std::string error_text(const DocumentError& error) {
  using K = DocumentError::Kind;
  switch (error.kind) {
    case K::Cancelled: return "document selection was cancelled";
    case K::Unavailable: return "document service is unavailable";
    case K::InvalidArgument: return "document argument is invalid";
    case K::InvalidPath: return "document path is invalid";
    case K::Io: return "document input or output failed";
    case K::InvalidHostResponse: return "document host returned invalid data";
    case K::HostRejected: return "document host rejected status " + std::to_string(error.status);
  }
  return "document error";
}

std::expected<DocumentPath, DocumentError> DocumentPath::try_new(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > kMaxBytes) {
    return std::unexpected(DocumentError{DocumentError::Kind::InvalidPath});
  }
  return DocumentPath(std::string(bytes));
}

std::expected<void, DocumentError> DocumentDialogRequest::validate() const {
  const auto invalid = std::unexpected(DocumentError{DocumentError::Kind::InvalidArgument});
  // The control character test also refuses text that is not valid UTF-8.
  if (title.empty() || title.size() > 128 || !text_rules::free_of_control_characters(title)) return invalid;
  // A missing file name is fine, but one that is present must not be empty.
  if (suggested_file_name) {
    const std::string_view name = *suggested_file_name;
    if (name.empty() || name.size() > 4096 || !text_rules::free_of_control_characters(name)) return invalid;
  }
  // Leaves document kinds 0 to 3 and dialog modes 0 and 1.
  if (document_kind > 3 || dialog_mode > 1) return invalid;
  return {};
}

}  // namespace qorv_host_api
