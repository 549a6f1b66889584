#include "qorv_native/platform_thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

namespace qorv_native {

bool nameCurrentThread(const char* name) {
  if (name == nullptr) return false;
  char cut[kThreadNameBytes + 1] = {};
  std::strncpy(cut, name, kThreadNameBytes);
  return pthread_setname_np(pthread_self(), cut) == 0;
}

bool lowerCurrentThreadToBackground() {
  // On Linux a nice value belongs to the thread named by its id.
  const auto thread = static_cast<id_t>(::syscall(SYS_gettid));
  return ::setpriority(PRIO_PROCESS, thread, 10) == 0;
}

}  // namespace qorv_native
