/*
 * Watches for a marker file on a background thread and tells the loop whether to drain. Initialize
 * checks the path once and starts the thread, which then polls; Read and Shutdown share its flags
 * under the mutex. Without a path the monitor stays disabled, and reads succeed with false.
 */
#include "qorv_headless/lifecycle_monitor.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <string_view>

namespace qorv_headless {
namespace {

enum class MarkerState { Absent, Present, Invalid };

MarkerState look_at_marker(const char* path) {
  // lstat does not follow links, so a symbolic link counts as Invalid even if it points to a
  // regular file.
  struct stat status {};
  if (::lstat(path, &status) != 0) return errno == ENOENT ? MarkerState::Absent : MarkerState::Invalid;
  return S_ISREG(status.st_mode) ? MarkerState::Present : MarkerState::Invalid;
}

void monitor_main(HeadlessLifecycleMonitor* monitor) {
  std::unique_lock lock(monitor->mutex);
  while (!monitor->stop_requested) {
    // The lock is dropped during the file check, so a slow file system does not block readers.
    lock.unlock();
    const MarkerState state = look_at_marker(monitor->path.c_str());
    lock.lock();
    // Final: the thread ends, and every later read fails.
    if (state == MarkerState::Invalid) {
      monitor->draining = true;
      monitor->error = true;
      return;
    }
    // Removing the marker turns draining off again at the next poll.
    monitor->draining = state == MarkerState::Present;
    monitor->wake.wait_for(lock, std::chrono::milliseconds(kDrainPollMilliseconds),
                           [&] { return monitor->stop_requested; });
  }
}

}  // namespace

int headlessLifecycleMonitorInitialize(HeadlessLifecycleMonitor* monitor, const char* path) {
  if (monitor == nullptr) return 0;
  if (path == nullptr || path[0] == '\0') return 1;
  const std::string_view marker(path);
  if (marker.front() != '/' || marker.size() > kDrainPathBytes) return 0;
  const MarkerState first = look_at_marker(path);
  if (first == MarkerState::Invalid) return 0;
  try {
    monitor->path = std::string(marker);
    monitor->draining = first == MarkerState::Present;
    monitor->thread = std::thread(monitor_main, monitor);
  } catch (...) {
    return 0;
  }
  monitor->enabled = true;
  return 1;
}

int headlessLifecycleMonitorRead(HeadlessLifecycleMonitor* monitor, bool* out_draining) {
  if (monitor == nullptr || out_draining == nullptr) return 0;
  if (!monitor->enabled) {
    *out_draining = false;
    return 1;
  }
  std::lock_guard lock(monitor->mutex);
  if (monitor->error) return 0;
  *out_draining = monitor->draining;
  return 1;
}

void headlessLifecycleMonitorShutdown(HeadlessLifecycleMonitor* monitor) {
  if (monitor == nullptr || !monitor->enabled) return;
  {
    std::lock_guard lock(monitor->mutex);
    monitor->stop_requested = true;
  }
  monitor->wake.notify_all();
  monitor->thread.join();
  // Makes a second shutdown a no-op, so the thread is joined only once.
  monitor->enabled = false;
}

}  // namespace qorv_headless
