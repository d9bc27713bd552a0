#include "platform/machine.h"

#include <sys/statvfs.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/env.h"
#include "platform/registry.h"

namespace quorel::platform {
namespace {

std::string trim(const std::string& s) {
  const char* ws = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

}  // namespace

std::string machine_guid() {
  if (auto v = test_hook_env("QUOREL_TEST_MACHINE_GUID")) return *v == "none" ? std::string() : trim(*v);
  if (auto r = reg_query_string(RegRoot::LocalMachine, "SOFTWARE\\Microsoft\\Cryptography", "MachineGuid")) {
    std::string t = trim(*r);
    if (!t.empty()) return t;
  }
  std::ifstream in("/etc/machine-id", std::ios::binary);
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  return trim(ss.str());
}

std::optional<uint32_t> volume_serial() {
  if (auto v = test_hook_env("QUOREL_TEST_VOLUME_SERIAL")) {
    if (*v == "none" || v->empty()) return std::nullopt;
    char* end = nullptr;
    unsigned long long n = std::strtoull(v->c_str(), &end, 16);
    if (*end != '\0' || n > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(n);
  }
  struct statvfs st{};
  if (::statvfs("/", &st) != 0) return std::nullopt;
  return static_cast<uint32_t>(st.f_fsid & 0xFFFFFFFFu);
}

}  // namespace quorel::platform
