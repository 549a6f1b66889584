// input-snapshot FILE
// input-snapshot --recording FILE
// Hands a 3,616-byte input record to the native host's input setter and reads
// it back through the logic's read_input, as a frame of the desktop host
// would, and prints what the logic sees:
//   ok focused=<0|1> framebuffer=<w>x<h> keys=<held count> controllers=<n>
//      pointer=<x>,<y> flags=<pointer flag bits> scroll=<x>,<y> text=<count>
// or "error=InvalidSnapshot" (exit 1), also when the setter refuses the record.
// With --recording, a 2,360-byte recording snapshot record goes through the
// host's recording read and the logic's gameplay_recording_snapshot:
//   ok supported=<0|1> state=<0-5> elapsed=<seconds>
// or "none" (exit 1).
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qorv_entry_abi/host_services_table.h"
#include "qorv_entry_abi/raw_product_host.h"
#include "qorv_entry_abi/window_service_functions.h"
#include "qorv_host_api/capabilities.h"
#include "qorv_native/application_host.h"
#include "qorv_native/window_services.h"
#include "qorv_tool/tool_io.h"

namespace {

constexpr std::string_view kTool = "input-snapshot";
constexpr std::string_view kSynopsis = "input-snapshot [--recording] FILE";
namespace ws = qorv_entry_abi::window_services;

// The shortest text that reads back as `value`.
template <typename F>
std::string shortest(F value) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof(text), value).ptr;
  return std::string(text, end);
}

// A host context of its own and the product host an application asking for
// `capability` would get.
struct Host {
  std::unique_ptr<qorv_native::ApplicationHostContext> context =
      std::make_unique<qorv_native::ApplicationHostContext>();

  Host() { qorvApplicationHostReset(context.get()); }

  std::optional<qorv_entry_abi::RawProductHost> product_host(std::uint64_t capability) const {
    qorv_entry_abi::HostServicesTableV1 table;
    qorv_native::build_host_services_table(*context, capability, table);
    auto host = qorv_entry_abi::RawProductHost::read(table.data());
    if (!host) return std::nullopt;
    return std::move(*host);
  }
};

// The file's bytes when it holds exactly `size` of them; otherwise the exit
// status after a line on standard error.
std::expected<std::vector<std::uint8_t>, int> read_record(const std::string& path, std::size_t size,
                                                          std::string_view what) {
  auto bytes = qorv_tool::read_bounded(path, size);
  if (!bytes) return std::unexpected(qorv_tool::report(kTool, bytes.error()));
  if (bytes->size() != size) {
    return std::unexpected(qorv_tool::fail(kTool,
                                           path + ": " + std::string(what) + " is " + std::to_string(size) +
                                               " bytes, not " + std::to_string(bytes->size()),
                                           qorv_tool::kExitRefused));
  }
  return std::move(*bytes);
}

int input(const std::string& path) {
  const auto record = read_record(path, ws::kInputSnapshotBytes, "an input record");
  if (!record) return record.error();
  Host host;
  const auto invalid = [] {
    std::printf("error=InvalidSnapshot\n");
    return qorv_tool::kExitRefused;
  };
  if (qorvApplicationHostSetInputSnapshotV1(host.context.get(), record->data()) != 1) return invalid();
  auto product = host.product_host(qorv_host_api::capability::kInputSnapshot);
  if (!product) return qorv_tool::fail(kTool, "the host-services table was refused", qorv_tool::kExitUnreadable);
  const auto read = product->read_input();
  if (!read) {
    if (read.error().kind == qorv_host_api::HostInputError::Kind::InvalidSnapshot) return invalid();
    std::printf("error=HostRejected status=%u\n", read.error().status);
    return qorv_tool::kExitRefused;
  }
  if (!*read) {
    std::printf("none\n");
    return qorv_tool::kExitRefused;
  }
  const qorv_host_api::HostInputSnapshot& s = **read;
  std::printf("ok focused=%d framebuffer=%ux%u keys=%u controllers=%u pointer=%d,%d flags=%u scroll=%s,%s text=%u\n",
              s.focused ? 1 : 0, s.framebuffer_width, s.framebuffer_height, s.held_key_count(),
              static_cast<unsigned>(s.controller_count), s.pointer_x, s.pointer_y,
              static_cast<unsigned>(s.pointer_flags), shortest(s.scroll_x).c_str(), shortest(s.scroll_y).c_str(),
              static_cast<unsigned>(s.text_count));
  return qorv_tool::kExitOk;
}

int recording(const std::string& path) {
  auto record = read_record(path, ws::kRecordingSnapshotBytes, "a recording snapshot record");
  if (!record) return record.error();
  Host host;
  // A recorder that fills the host's record with the file's bytes.
  host.context->gameplay_recorder.context = &*record;
  host.context->gameplay_recorder.snapshot = [](void* file, void* out) -> std::uint32_t {
    const auto& bytes = *static_cast<const std::vector<std::uint8_t>*>(file);
    std::memcpy(out, bytes.data(), bytes.size());
    return 1;
  };
  auto product = host.product_host(qorv_host_api::capability::kGameplayRecording);
  if (!product) return qorv_tool::fail(kTool, "the host-services table was refused", qorv_tool::kExitUnreadable);
  const auto snapshot = product->gameplay_recording_snapshot();
  if (!snapshot) {
    std::printf("none\n");
    return qorv_tool::kExitRefused;
  }
  std::printf("ok supported=%d state=%u elapsed=%s\n", snapshot->supported ? 1 : 0,
              static_cast<unsigned>(snapshot->state), shortest(snapshot->elapsed_seconds).c_str());
  return qorv_tool::kExitOk;
}

int run(int argc, char** argv) {
  if (argc == 2 && !std::string_view(argv[1]).starts_with("--")) return input(argv[1]);
  if (argc == 3 && std::string_view(argv[1]) == "--recording") return recording(argv[2]);
  return qorv_tool::usage(kSynopsis);
}

}  // namespace

int main(int argc, char** argv) {
  return qorv_tool::run_guarded(kTool, [&] { return run(argc, argv); });
}
