// map-transfer: map packages between peers from the command line, through
// the logic's ContentTransfer and ContentStore over the native host's own
// functions.
//
//   map-transfer serve PACKAGE [--host H] [--port P] [--digest HEX]
//       serves PACKAGE (named "<64 lower-case hex identity>.kelmap"; the stem
//       is the identity) on H (default 0.0.0.0) at P (default 0: any free
//       port) under HEX (default: the file's SHA-256); prints
//       "listening port=<n>" and serves until SIGINT or SIGTERM.
//   map-transfer fetch HOST PORT IDENTITY DIGEST ROOT
//       downloads the package IDENTITY with DIGEST from HOST:PORT into the
//       content store at ROOT, resuming a stage left by an earlier run, and
//       commits it on the store's worker; prints "committed bytes=<n>", or
//       "present" when the store already holds it, or
//       "error=<Variant> http=<status>" and exits 1.
#include <signal.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "qorv_entry_abi/raw_product_host.h"
#include "qorv_native/content_commit_worker.h"
#include "qorv_native/service_groups.h"
#include "qorv_tool/tool_io.h"
#include "veva_varu/hex.h"
#include "veva_varu/sha256.h"

namespace {

constexpr std::string_view kTool = "map-transfer";
constexpr std::string_view kSynopsis =
    "map-transfer serve PACKAGE [--host H] [--port P] [--digest HEX] | fetch HOST PORT IDENTITY DIGEST ROOT";
constexpr std::size_t kMaxPackageBytes = 16777216;
constexpr std::uint64_t kBudget = 262144;
// A fetch gives up after this long without a byte of progress.
constexpr auto kStallLimit = std::chrono::seconds(10);

using qorv_host_api::ContentDownloadProgress;
using qorv_host_api::ContentTransferError;
using Digest = std::array<std::uint8_t, 32>;

volatile sig_atomic_t g_stop = 0;

void request_stop(int) { g_stop = 1; }

template <typename T>
std::optional<T> number(std::string_view text, T least, T most) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < least || value > most) {
    return std::nullopt;
  }
  return value;
}

// 64 lower-case hexadecimal digits as 32 bytes.
std::optional<Digest> digest_of(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  const auto bytes = veva_varu::hex::decode_lower(text);
  if (!bytes) return std::nullopt;
  Digest out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

qorv_entry_abi::RawProductHost host_over(qorv_native::ContentCommitWorker* worker) {
  const auto table = qorv_native::content_services_table(worker);
  return std::move(*qorv_entry_abi::RawProductHost::read(table.data()));
}

int serve(int argc, char** argv) {
  if (argc < 3) return qorv_tool::usage(kSynopsis);
  const std::filesystem::path package = argv[2];
  std::string host = "0.0.0.0";
  std::uint16_t port = 0;
  std::optional<Digest> digest;
  for (int i = 3; i < argc; i += 2) {
    const std::string_view option = argv[i];
    if (i + 1 >= argc) return qorv_tool::usage(kSynopsis);
    const std::string_view value = argv[i + 1];
    if (option == "--host") {
      host = value;
    } else if (option == "--port") {
      const auto p = number<std::uint16_t>(value, 0, 65535);
      if (!p) return qorv_tool::fail(kTool, "--port must be a number from 0 to 65535", qorv_tool::kExitUsage);
      port = *p;
    } else if (option == "--digest") {
      digest = digest_of(value);
      if (!digest) return qorv_tool::fail(kTool, "--digest must be 64 lower-case hex digits", qorv_tool::kExitUsage);
    } else {
      return qorv_tool::usage(kSynopsis);
    }
  }
  const auto bytes = qorv_tool::read_bounded(package, kMaxPackageBytes);
  if (!bytes) return qorv_tool::report(kTool, bytes.error());
  const std::string name = package.filename().string();
  const auto identity = name.size() == 71 && name.ends_with(".kelmap") ? digest_of(name.substr(0, 64)) : std::nullopt;
  if (!identity) {
    return qorv_tool::fail(kTool, package.string() + ": must be named <64 lower-case hex digits>.kelmap",
                           qorv_tool::kExitRefused);
  }
  if (!digest) digest = veva_varu::sha256::digest(*bytes);
  const auto request = qorv_host_api::ContentServerRequest::try_new(host, port, *identity, *digest, package.string());
  if (!request) return qorv_tool::fail(kTool, "the host or the package path cannot be served", qorv_tool::kExitUsage);

  // The handlers are in place before the port is announced, so a signal sent
  // once the line is read ends the serving loop.
  struct sigaction action{};
  action.sa_handler = &request_stop;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  auto services = host_over(nullptr);
  const auto bound = services.start_content_server(*request);
  if (!bound) {
    return qorv_tool::fail(kTool, "cannot serve: " + qorv_host_api::error_text(bound.error()),
                           qorv_tool::kExitRefused);
  }
  std::printf("listening port=%u\n", static_cast<unsigned>(*bound));
  std::fflush(stdout);
  while (g_stop == 0) {
    const auto polled = services.poll_content_server(kBudget);
    // Io is one connection that failed; the server goes on.
    if (!polled && polled.error().kind != ContentTransferError::Kind::Io) {
      services.stop_content_server();
      return qorv_tool::fail(kTool, "serving failed: " + qorv_host_api::error_text(polled.error()),
                             qorv_tool::kExitRefused);
    }
    if (polled && *polled == qorv_host_api::ContentServerPoll::Idle) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  services.stop_content_server();
  return qorv_tool::kExitOk;
}

// One fetch: the download, the store and the last HTTP status seen.
class Fetch {
 public:
  Fetch(qorv_entry_abi::RawProductHost& host, qorv_host_api::ContentTransferAddress address, std::uint16_t port,
        const Digest& identity, const Digest& digest)
      : host_(host), address_(address), port_(port), identity_(identity), digest_(digest) {}

  int run() {
    // The package's size comes with the first chunk of a fresh download.
    if (const int failed = start(0); failed != 0) return failed;
    std::uint64_t total = 0;
    if (const int failed = next([&] { total = buffer_.total(); }); failed != 0) return failed;
    package_ = {identity_, digest_, total};
    const auto opened = host_.open_content_stage(package_);
    if (!opened) return store_failure(opened.error());
    if (opened->already_present) {
      host_.stop_content_download();
      std::printf("present\n");
      return qorv_tool::kExitOk;
    }
    staged_ = opened->resume_offset;
    if (staged_ == 0) {
      if (const int failed = append(); failed != 0) return failed;  // the first chunk is the stage's start
    } else if (staged_ < total) {
      host_.stop_content_download();
      if (const int failed = start(staged_); failed != 0) return failed;
    } else {
      host_.stop_content_download();  // the stage is already complete
    }
    while (staged_ < total && !complete_) {
      if (const int failed = next([] {}); failed != 0) return failed;
      if (const int failed = append(); failed != 0) return failed;
    }
    host_.stop_content_download();
    return commit();
  }

 private:
  int start(std::uint64_t offset) {
    complete_ = false;
    const auto started = host_.start_content_download({identity_, digest_, offset, port_, address_});
    if (!started) return transfer_failure(started.error());
    return 0;
  }

  // Pumps until a chunk arrives; `first` runs once it has.
  template <typename F>
  int next(F&& first) {
    auto last_progress = std::chrono::steady_clock::now();
    while (true) {
      const auto polled = host_.poll_content_download(buffer_, kBudget);
      if (!polled) return transfer_failure(polled.error());
      if (*polled != ContentDownloadProgress::NoData) {
        http_ = buffer_.http_status();
        complete_ = *polled == ContentDownloadProgress::Complete;
        first();
        return 0;
      }
      if (std::chrono::steady_clock::now() - last_progress > kStallLimit) {
        host_.stop_content_download();
        return qorv_tool::fail(kTool, "no data from the peer for 10 s", qorv_tool::kExitRefused);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }

  int append() {
    if (buffer_.offset() != staged_) return transfer_failure({ContentTransferError::Kind::InvalidHostResponse});
    const auto appended = host_.append_content_stage(package_, staged_, buffer_.chunk());
    if (!appended) return store_failure(appended.error());
    staged_ = *appended;
    return 0;
  }

  int commit() {
    if (const auto started = host_.start_content_stage_commit(package_); !started) {
      return store_failure(started.error());
    }
    while (true) {
      const auto polled = host_.poll_content_stage_commit();
      if (!polled) return store_failure(polled.error());
      if (polled->state == qorv_host_api::ContentCommitPoll::State::Finished) {
        if (!polled->outcome) return store_failure(polled->outcome.error());
        if (*polled->outcome == qorv_host_api::ContentCommit::AlreadyPresent) {
          std::printf("present\n");
        } else {
          std::printf("committed bytes=%llu\n", static_cast<unsigned long long>(package_.size));
        }
        return qorv_tool::kExitOk;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  int transfer_failure(const ContentTransferError& error) {
    host_.stop_content_download();
    return failure(qorv_host_api::variant_name(error), qorv_host_api::error_text(error));
  }
  int store_failure(const qorv_host_api::ContentStoreError& error) {
    host_.stop_content_download();
    return failure(qorv_host_api::variant_name(error), qorv_host_api::error_text(error));
  }
  int failure(std::string_view variant, const std::string& text) {
    std::printf("error=%.*s http=%u\n", static_cast<int>(variant.size()), variant.data(), http_);
    return qorv_tool::fail(kTool, text, qorv_tool::kExitRefused);
  }

  qorv_entry_abi::RawProductHost& host_;
  qorv_host_api::ContentTransferAddress address_;
  std::uint16_t port_;
  Digest identity_;
  Digest digest_;
  std::unique_ptr<std::uint8_t[]> storage_ = std::make_unique<std::uint8_t[]>(65536);
  qorv_host_api::ContentDownloadBuffer buffer_{{storage_.get(), 65536}};
  qorv_host_api::ContentPackageRef package_;
  std::uint64_t staged_ = 0;
  bool complete_ = false;
  std::uint32_t http_ = 0;  // the status of the last chunk, 0 before one arrived
};

int fetch(int argc, char** argv) {
  if (argc != 7) return qorv_tool::usage(kSynopsis);
  const auto address = qorv_host_api::ContentTransferAddress::try_new(argv[2]);
  const auto port = number<std::uint16_t>(argv[3], 1, 65535);
  const auto identity = digest_of(argv[4]);
  const auto digest = digest_of(argv[5]);
  const std::string root = argv[6];
  if (!address) return qorv_tool::fail(kTool, "HOST must be 1 to 255 printable characters", qorv_tool::kExitUsage);
  if (!port) return qorv_tool::fail(kTool, "PORT must be a number from 1 to 65535", qorv_tool::kExitUsage);
  if (!identity || !digest) {
    return qorv_tool::fail(kTool, "IDENTITY and DIGEST must be 64 lower-case hex digits", qorv_tool::kExitUsage);
  }
  if (root.empty()) return qorv_tool::fail(kTool, "ROOT must not be empty", qorv_tool::kExitUsage);
  auto* worker = qorvApplicationContentCommitWorkerCreate(root.c_str());
  if (worker == nullptr) return qorv_tool::fail(kTool, root + ": cannot be a content root", qorv_tool::kExitUsage);
  int status = qorv_tool::kExitRefused;
  {
    auto services = host_over(worker);
    Fetch one(services, *address, *port, *identity, *digest);
    status = one.run();
  }
  qorvApplicationContentCommitWorkerDestroy(worker);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  return qorv_tool::run_guarded(kTool, [&] {
    if (argc < 2) return qorv_tool::usage(kSynopsis);
    const std::string_view command = argv[1];
    if (command == "serve") return serve(argc, argv);
    if (command == "fetch") return fetch(argc, argv);
    return qorv_tool::usage(kSynopsis);
  });
}
