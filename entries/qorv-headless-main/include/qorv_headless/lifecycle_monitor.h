#pragma once
// The lifecycle monitor: a thread that looks at the drain marker every
// 100 ms without following symbolic links. A regular file there asks the
// server to drain (no fresh placements, reconnects still allowed); no file
// lets it admit again; anything else, or an error other than the file not
// existing, is an error the server stops on. The thread shares its state
// with the main thread under one mutex.
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

namespace qorv_headless {

inline constexpr std::size_t kDrainPathBytes = 4095;
// How often the thread looks at the marker.
inline constexpr int kDrainPollMilliseconds = 100;

struct HeadlessLifecycleMonitor {
  bool enabled = false;
  std::string path;
  std::mutex mutex;
  std::condition_variable wake;  // stop requests
  bool stop_requested = false;
  bool draining = false;
  bool error = false;
  std::thread thread;
};

// A null or empty path leaves the monitor disabled, never draining (1).
// Otherwise the marker is looked at once and the thread started: 1, or 0 for
// a path that is not absolute or is longer than 4,095 bytes, for something
// other than a regular file at the path, for an error other than the path
// not existing, and when the thread cannot start.
int headlessLifecycleMonitorInitialize(HeadlessLifecycleMonitor* monitor, const char* path);
// 1 with the current state (false when disabled), 0 once the thread reported
// an error.
int headlessLifecycleMonitorRead(HeadlessLifecycleMonitor* monitor, bool* out_draining);
// Stops and joins the thread; the monitor is disabled afterwards.
void headlessLifecycleMonitorShutdown(HeadlessLifecycleMonitor* monitor);

}  // namespace qorv_headless
