#pragma once
// Process-wide native services that the host stops when it retires an
// application: the content download client, the content server, the community
// HTTP worker (qorv_native/community_http.h) and the datagram transport. Each
// stop is safe when nothing runs.
#include "qorv_native/community_http.h"
#include "qorv_native/map_client.h"
#include "qorv_native/map_host.h"

extern "C" {
void networkShutdown();
}
