// Strict JSON reading for files and documents whose every key must be unique.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace quorel {

// One JSON value, nothing after it but white space, no key twice in one
// object. Throws nlohmann::json::exception (or std::runtime_error for a
// repeated key) on anything else.
nlohmann::json parse_json_strict(const std::string& text);

}  // namespace quorel
