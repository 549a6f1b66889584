// Services whose native implementations are not built yet. Nothing of them can
// be running, so their stop functions have nothing to do (and their groups
// offer no functions, see service_groups.cpp). Each service replaces its part
// of this file.
#include "qorv_native/process_services.h"

extern "C" void communityHttpShutdown() {}
