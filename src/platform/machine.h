// Machine identity behind the hardware identifier.
//
// Test overrides (read on every call): QUOREL_TEST_MACHINE_GUID replaces
// machine_guid()'s value, QUOREL_TEST_VOLUME_SERIAL replaces volume_serial()'s
// (hexadecimal, e.g. "1a2b3c4d"); the value "none" in either means missing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quorel::platform {

// The registry value HKLM\SOFTWARE\Microsoft\Cryptography "MachineGuid" when
// set and not blank, else /etc/machine-id; trimmed; empty when neither exists.
std::string machine_guid();

// The root file system's id (low 32 bits of statvfs f_fsid); none on failure.
std::optional<uint32_t> volume_serial();

}  // namespace quorel::platform
