#pragma once
// Record readers of the typed manifest: each reads one JSON value of the
// general reading into its record. Every listed key is required unless the
// record says what its absence means; any other key, a value of another JSON
// type or an integer out of range fails. Admission reports every failure here
// with the single message "ship manifest fields do not match the runtime
// schema"; the reader's own text only helps people find the fault.
#include <expected>
#include <string_view>

#include "qorv_json/json.h"
#include "vevo_daza_dove/model.h"

namespace vevo_daza_dove::model {

struct ReadError {
  std::string_view record;  // the record whose reading failed, e.g. "ShipNode"
  bool operator==(const ReadError&) const = default;
};

template <typename T>
using ReadResult = std::expected<T, ReadError>;

ReadResult<ShipVector3> read_vector3(const qorv_json::Value& value);
ReadResult<ShipFrame> read_frame(const qorv_json::Value& value);
ReadResult<ShipBounds> read_bounds(const qorv_json::Value& value);
ReadResult<ShipTopology> read_topology(const qorv_json::Value& value);
ReadResult<ShipModule> read_module(const qorv_json::Value& value);
ReadResult<ShipAssemblyInterface> read_assembly_interface(const qorv_json::Value& value);
ReadResult<ShipRenderResource> read_render_resource(const qorv_json::Value& value);
ReadResult<ShipNode> read_node(const qorv_json::Value& value);
ReadResult<ShipJoint> read_joint(const qorv_json::Value& value);
ReadResult<ShipAnchor> read_anchor(const qorv_json::Value& value);
ReadResult<ShipEquipmentSocket> read_equipment_socket(const qorv_json::Value& value);
ReadResult<ShipActuator> read_actuator(const qorv_json::Value& value);
ReadResult<ShipCockpitCell> read_cockpit_cell(const qorv_json::Value& value);
ReadResult<ShipDestructionProduct> read_destruction(const qorv_json::Value& value);
ReadResult<ShipGameplayCollisionProduct> read_gameplay_collision(const qorv_json::Value& value);
ReadResult<ShipPhysicalScale> read_physical_scale(const qorv_json::Value& value);
ReadResult<ShipFlight> read_flight(const qorv_json::Value& value);

// The whole document: all 26 top-level keys.
ReadResult<ShipManifest> read_manifest(const qorv_json::Value& root);

}  // namespace vevo_daza_dove::model
