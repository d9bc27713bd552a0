#include "hwid.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform/machine.h"

namespace quorel {
namespace {

// Fixed keys: every stored identifier depends on them, so they never change.
constexpr char kDeviceKey[] = "quorel-device-id-1";   // 18 characters
constexpr char kHardwareKey[] = "quorel-hw-id-1";     // 14 characters
static_assert(sizeof(kDeviceKey) - 1 == 18 && sizeof(kHardwareKey) - 1 == 14);

std::array<uint8_t, 32> hmac(const char* key, const void* msg, size_t len) {
  std::array<uint8_t, 32> out{};
  unsigned int out_len = 0;
  HMAC(EVP_sha256(), key, static_cast<int>(std::char_traits<char>::length(key)),
       static_cast<const unsigned char*>(msg), len, out.data(), &out_len);
  return out;
}

}  // namespace

std::string format_identifier(const std::array<uint8_t, 32>& digest) {
  std::array<uint8_t, 16> b{};
  std::copy_n(digest.begin(), 16, b.begin());
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  static const char* hex = "0123456789abcdef";
  std::string s;
  s.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
    s.push_back(hex[b[i] >> 4]);
    s.push_back(hex[b[i] & 0x0F]);
  }
  return s;
}

std::string new_device_id() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  unsigned __int128 t = ns > 0 ? static_cast<unsigned __int128>(ns) : 0;
  uint64_t pid = static_cast<uint64_t>(getpid());
  uint8_t msg[24];
  for (int i = 0; i < 16; ++i) msg[i] = static_cast<uint8_t>(t >> (8 * i));
  for (int i = 0; i < 8; ++i) msg[16 + i] = static_cast<uint8_t>(pid >> (8 * i));
  return format_identifier(hmac(kDeviceKey, msg, sizeof msg));
}

std::string hardware_id_from(const std::string& machine_guid, const std::string& serial_hex) {
  std::string msg = machine_guid + "|" + serial_hex;
  return format_identifier(hmac(kHardwareKey, msg.data(), msg.size()));
}

std::string hardware_id() {
  std::string guid = platform::machine_guid();
  std::string serial;
  if (auto s = platform::volume_serial()) {
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08x", *s);
    serial = buf;
  }
  return hardware_id_from(guid, serial);
}

}  // namespace quorel
