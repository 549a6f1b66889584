#include "qorv_native/recording_writer.h"

namespace qorv_native::recording {

std::unique_ptr<VideoWriter> open_video_writer(const WriterSettings&, std::string& error) {
  error = "The hardware video encoder rejected this recording preset.";
  return nullptr;
}

}  // namespace qorv_native::recording
