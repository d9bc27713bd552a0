// Device identifiers: random-looking UUID texts from keyed digests.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace quorel {

// Formats the first 16 bytes of a digest as a version-4-shaped UUID text.
std::string format_identifier(const std::array<uint8_t, 32>& digest);
// A new installation identifier from the time and the process id.
std::string new_device_id();
// The hardware identifier: MachineGuid and volume serial, keyed; never fails.
std::string hardware_id();
// The digest behind hardware_id for given machine values (exposed for tests).
std::string hardware_id_from(const std::string& machine_guid, const std::string& serial_hex);

}  // namespace quorel
