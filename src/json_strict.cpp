#include "json_strict.h"

#include <stdexcept>
#include <vector>

namespace quorel {

using json = nlohmann::json;

json parse_json_strict(const std::string& text) {
  std::vector<std::vector<std::string>> keys;
  json::parser_callback_t cb = [&keys](int, json::parse_event_t ev, json& parsed) {
    switch (ev) {
      case json::parse_event_t::object_start:
        keys.emplace_back();
        break;
      case json::parse_event_t::object_end:
        keys.pop_back();
        break;
      case json::parse_event_t::key: {
        auto& seen = keys.back();
        const auto& k = parsed.get_ref<const std::string&>();
        for (const auto& s : seen)
          if (s == k) throw std::runtime_error("duplicate key " + k);
        seen.push_back(k);
        break;
      }
      default:
        break;
    }
    return true;
  };
  return json::parse(text, cb);
}

}  // namespace quorel
