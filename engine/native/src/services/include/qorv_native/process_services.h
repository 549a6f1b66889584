#pragma once
// Process-wide native services that the host stops when it retires an
// application: the content download client, the content server, the community
// HTTP worker and the datagram transport. Each stop is safe when nothing runs.
extern "C" {
void networkContentClientStop();
void networkContentHostStop();
void communityHttpShutdown();
void networkShutdown();
}
