// The per-run token that state-changing requests must carry.
#pragma once

#include <string>
#include <string_view>

namespace quorel {

// 32 bytes from the system's random source as 64 lower-case hex digits.
std::string generate_session_token();
// Byte-for-byte equality in time independent of where the texts differ.
bool token_matches(std::string_view given, std::string_view expected);

}  // namespace quorel
