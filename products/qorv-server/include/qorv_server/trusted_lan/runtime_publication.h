#pragma once
// RuntimePublicationSource: the trusted-LAN publisher's view of a running
// QorvRuntime. Each lane frame it copies the newest records of the plasma
// and guided weapon journals into the publisher's journal form; on a due
// publication it captures the runtime's replication snapshot once, maps it
// into the world frame and projectile frames, builds the strategic view of
// the match, maps and encodes it (leaving out what it must to fit 8,192
// bytes) and hands the results to every session of that publication.
//
// Every buffer is held inside the source, which the lane allocates once at
// construction; a frame copies into them and allocates nothing (the strategic
// mapping's objective buffer aside). Main thread only.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include "qorv_protocol/strategic_codec.h"
#include "qorv_server/projectile_journals.h"
#include "qorv_server/runtime_replication_snapshot.h"
#include "qorv_server/runtime_snapshot_mapping.h"
#include "qorv_server/strategic_snapshot_mapping.h"
#include "qorv_server/trusted_lan/publisher.h"

namespace qorv_runtime {
class QorvRuntime;
struct RuntimeReplicationSnapshot;
}  // namespace qorv_runtime

namespace qorv_server::trusted_lan {

// One runtime ship entry in the publishers' flat form: pose, vitality and
// energy from the physical world and the fleet; the cannon pitch and charge
// from the plasma launcher (the charge travels only while plasma is the
// primary weapon); the beam's length, ramp, emitting flag, contact flag and
// contacted player (as the beam counter); the five combat counters; the
// materialisation counters; the control flag set once a remote input was
// accepted; the flight flag while a boost runs; the rocket cells with the
// energy held for a pending guided launch, the guided launches committed so
// far (the count) and the payload of the pending launch; and the ordnance
// code, 0 or one more than the launcher's last refusal.
RuntimeShipEntry publication_ship_entry(const qorv_runtime::RuntimeReplicationSnapshot& captured, std::size_t slot);

// The whole captured snapshot in the publishers' form (ticks past the
// signed range saturate).
void publication_snapshot(const qorv_runtime::RuntimeReplicationSnapshot& captured, RuntimeReplicationSnapshot& out);

// The runtime's strategic state as one publication sends it; the document
// is held by the source until its next capture.
struct CapturedStrategicState {
  const qorv_protocol::EncodedStrategicState* encoded = nullptr;
  std::int64_t sequence = 0;  // the chunks' epoch: the runtime's match epoch
  std::int64_t tick = 0;      // the chunks' timeline: the state's tick
};

class RuntimePublicationSource final : public TrustedLanPublicationSource {
 public:
  RuntimePublicationSource();
  ~RuntimePublicationSource() override;
  RuntimePublicationSource(RuntimePublicationSource&&) noexcept;
  RuntimePublicationSource& operator=(RuntimePublicationSource&&) noexcept;

  // Lends the runtime for this frame and brings the journals up to date
  // with its weapon worlds (a world that is new since the last frame starts
  // its journal again).
  void observe(const qorv_runtime::QorvRuntime& runtime);

  std::uint64_t tick() const override;
  RuntimeProjectileJournals projectile_journals() const override;
  std::expected<TrustedLanPublication, TrustedLanSnapshotPublisherError> capture() override;
  // The strategic part of capture() alone: the match's strategic view
  // mapped and encoded (leaving out what it must to fit 8,192 bytes). A
  // failure is StrategicMapping (no arena or match included) or Codec.
  std::expected<CapturedStrategicState, TrustedLanSnapshotPublisherError> capture_strategic();

  // The level the last strategic encoding was written at (what it left
  // out to fit).
  std::uint8_t strategic_level() const { return strategic_level_; }

 private:
  struct Buffers;

  const qorv_runtime::QorvRuntime* runtime_ = nullptr;
  std::unique_ptr<Buffers> buffers_;
  // The weapon worlds the journals were copied from, told apart by address
  // and by their counters never going back.
  const void* plasma_world_ = nullptr;
  const void* guided_world_ = nullptr;
  std::uint8_t strategic_level_ = 0;
};

}  // namespace qorv_server::trusted_lan
