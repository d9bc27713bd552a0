// Typed request bodies and query strings, refused with the local API's fixed
// texts before a handler works with them.
//
// A request type lists its fields once:
//
//   struct PositionSetRequest {
//     std::optional<std::string> path;  // std::optional: may be absent or null
//     double y = 0;                     // required
//     bool flush = false;
//     template <class F> void fields(F& f) {
//       f("path", path);
//       f("y", y);
//       f.defaulted("flush", flush);    // absent or null keeps the default
//     }
//   };
//
//   auto body = json_body<PositionSetRequest>(ctx);
//   if (!body) return body.refusal();
//
// Unknown keys are ignored; a key given twice, a missing required field, a
// wrong type or a number out of range is refused.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/router.h"

namespace quorel {

// A decoded request value, or the reply that refuses the request.
template <class T>
class Decoded {
 public:
  Decoded(T value) : value_(std::move(value)) {}
  Decoded(Reply refusal) : refusal_(std::move(refusal)) {}

  explicit operator bool() const { return value_.has_value(); }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  const Reply& refusal() const { return refusal_; }

 private:
  std::optional<T> value_;
  Reply refusal_;
};

namespace decode_detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_string_map : std::false_type {};
template <class V, class C, class A>
struct is_string_map<std::map<std::string, V, C, A>> : std::true_type {};
template <class V, class H, class E, class A>
struct is_string_map<std::unordered_map<std::string, V, H, E, A>> : std::true_type {};

template <class T>
const char* integer_name() {
  if constexpr (std::is_signed_v<T>) {
    if constexpr (sizeof(T) == 1) return "i8";
    else if constexpr (sizeof(T) == 2) return "i16";
    else if constexpr (sizeof(T) == 4) return "i32";
    else return "i64";
  } else {
    if constexpr (sizeof(T) == 1) return "u8";
    else if constexpr (sizeof(T) == 2) return "u16";
    else if constexpr (sizeof(T) == 4) return "u32";
    else return "u64";
  }
}

// Where decoding failed: the path of the value (or of the object missing a field).
struct JsonState {
  std::vector<std::string> path;
  bool failed = false;
  std::vector<std::string> error_path;
  std::string message;

  void fail(std::string msg) {
    if (failed) return;
    failed = true;
    message = std::move(msg);
    error_path = path;
  }
};

// serde-style description of a value: "integer `5`", "string \"a\"", "map".
std::string describe(const nlohmann::json& j);
void invalid_type(JsonState& st, const nlohmann::json& j, const char* expected);
void invalid_value(JsonState& st, const std::string& what, const char* expected);

template <class T>
void read_json(const nlohmann::json& j, T& out, JsonState& st);

}  // namespace decode_detail

class JsonFieldReader {
 public:
  JsonFieldReader(const nlohmann::json& object, decode_detail::JsonState& st) : obj_(object), st_(st) {}

  // A required field; std::optional fields may be absent or null.
  template <class T>
  void operator()(const char* name, T& member) {
    if (st_.failed) return;
    auto it = obj_.find(name);
    if (it == obj_.end()) {
      if constexpr (decode_detail::is_optional<T>::value) {
        member.reset();
      } else {
        st_.fail(std::string("missing field `") + name + "`");
      }
      return;
    }
    st_.path.emplace_back(name);
    decode_detail::read_json(*it, member, st_);
    st_.path.pop_back();
  }

  // A field that keeps its current value when absent or null.
  template <class T>
  void defaulted(const char* name, T& member) {
    if (st_.failed) return;
    auto it = obj_.find(name);
    if (it == obj_.end() || it->is_null()) return;
    st_.path.emplace_back(name);
    decode_detail::read_json(*it, member, st_);
    st_.path.pop_back();
  }

 private:
  const nlohmann::json& obj_;
  decode_detail::JsonState& st_;
};

namespace decode_detail {

template <class T>
void read_integer(const nlohmann::json& j, T& out, JsonState& st) {
  const char* name = integer_name<T>();
  if (j.is_number_unsigned()) {
    auto v = j.get<std::uint64_t>();
    if (!std::in_range<T>(v)) return invalid_value(st, "integer `" + std::to_string(v) + "`", name);
    out = static_cast<T>(v);
  } else if (j.is_number_integer()) {
    auto v = j.get<std::int64_t>();
    if (!std::in_range<T>(v)) return invalid_value(st, "integer `" + std::to_string(v) + "`", name);
    out = static_cast<T>(v);
  } else {
    invalid_type(st, j, name);
  }
}

template <class T>
void read_json(const nlohmann::json& j, T& out, JsonState& st) {
  if (st.failed) return;
  if constexpr (std::is_same_v<T, bool>) {
    if (!j.is_boolean()) return invalid_type(st, j, "a boolean");
    out = j.get<bool>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!j.is_string()) return invalid_type(st, j, "a string");
    out = j.get_ref<const std::string&>();
  } else if constexpr (std::is_integral_v<T>) {
    read_integer(j, out, st);
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!j.is_number()) return invalid_type(st, j, "f64");
    out = static_cast<T>(j.get<double>());
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    out = j;
  } else if constexpr (is_optional<T>::value) {
    if (j.is_null()) {
      out.reset();
      return;
    }
    typename T::value_type inner{};
    read_json(j, inner, st);
    if (!st.failed) out = std::move(inner);
  } else if constexpr (is_vector<T>::value) {
    if (!j.is_array()) return invalid_type(st, j, "a sequence");
    out.clear();
    for (std::size_t i = 0; i < j.size(); ++i) {
      typename T::value_type item{};
      st.path.push_back(std::to_string(i));
      read_json(j[i], item, st);
      st.path.pop_back();
      if (st.failed) return;
      out.push_back(std::move(item));
    }
  } else if constexpr (is_string_map<T>::value) {
    if (!j.is_object()) return invalid_type(st, j, "a map");
    out.clear();
    for (auto it = j.begin(); it != j.end(); ++it) {
      typename T::mapped_type item{};
      st.path.push_back(it.key());
      read_json(it.value(), item, st);
      st.path.pop_back();
      if (st.failed) return;
      out.emplace(it.key(), std::move(item));
    }
  } else {
    if (!j.is_object()) return invalid_type(st, j, "a JSON object");
    JsonFieldReader reader(j, st);
    out.fields(reader);
  }
}

// The parsed body, or the 400/422 refusal (syntax error, duplicated key).
struct ParsedBody {
  nlohmann::json value;
  std::optional<Reply> refusal;
};
ParsedBody parse_json_body(const std::string& body);
// 415 unless the content type is application/json or application/*+json.
std::optional<Reply> json_content_type_refusal(const RequestContext& ctx);
// The 422 reply for a failed decode, with the line and column of the failure.
Reply json_decode_refusal(const std::string& body, const JsonState& st);

struct QueryState {
  bool failed = false;
  std::string message;
  void fail(std::string msg) {
    if (failed) return;
    failed = true;
    message = std::move(msg);
  }
};

bool query_parse_integer(const std::string& text, bool is_signed, std::int64_t& s, std::uint64_t& u,
                         std::string& error);
bool query_parse_double(const std::string& text, double& out, std::string& error);

template <class T>
bool read_query_value(const std::string& text, T& out, std::string& error) {
  if constexpr (std::is_same_v<T, std::string>) {
    out = text;
    return true;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (text == "true") out = true;
    else if (text == "false") out = false;
    else {
      error = "provided string was not `true` or `false`";
      return false;
    }
    return true;
  } else if constexpr (std::is_integral_v<T>) {
    std::int64_t s = 0;
    std::uint64_t u = 0;
    if (!query_parse_integer(text, std::is_signed_v<T>, s, u, error)) return false;
    if constexpr (std::is_signed_v<T>) {
      if (!std::in_range<T>(s)) {
        error = "number too large to fit in target type";
        return false;
      }
      out = static_cast<T>(s);
    } else {
      if (!std::in_range<T>(u)) {
        error = "number too large to fit in target type";
        return false;
      }
      out = static_cast<T>(u);
    }
    return true;
  } else if constexpr (std::is_floating_point_v<T>) {
    double d = 0;
    if (!query_parse_double(text, d, error)) return false;
    out = static_cast<T>(d);
    return true;
  } else if constexpr (is_optional<T>::value) {
    typename T::value_type inner{};
    if (!read_query_value(text, inner, error)) return false;
    out = std::move(inner);
    return true;
  } else {
    static_assert(sizeof(T) == 0, "unsupported query field type");
  }
}

}  // namespace decode_detail

class QueryFieldReader {
 public:
  QueryFieldReader(const std::vector<std::pair<std::string, std::string>>& pairs,
                   decode_detail::QueryState& st)
      : pairs_(pairs), st_(st) {}

  template <class T>
  void operator()(const char* name, T& member) {
    read(name, member, !decode_detail::is_optional<T>::value);
  }
  template <class T>
  void defaulted(const char* name, T& member) {
    read(name, member, false);
  }

 private:
  template <class T>
  void read(const char* name, T& member, bool required) {
    if (st_.failed) return;
    const std::string* found = nullptr;
    for (const auto& [k, v] : pairs_) {
      if (k != name) continue;
      if (found) return st_.fail(std::string("duplicate field `") + name + "`");
      found = &v;
    }
    if (!found) {
      if (required) st_.fail(std::string("missing field `") + name + "`");
      return;
    }
    std::string error;
    if (!decode_detail::read_query_value(*found, member, error)) st_.fail(std::string(name) + ": " + error);
  }

  const std::vector<std::pair<std::string, std::string>>& pairs_;
  decode_detail::QueryState& st_;
};

// The JSON body as T; 415, 400 or 422 (plain text) when it does not fit.
template <class T>
Decoded<T> json_body(const RequestContext& ctx) {
  if (auto refusal = decode_detail::json_content_type_refusal(ctx)) return std::move(*refusal);
  auto parsed = decode_detail::parse_json_body(ctx.body());
  if (parsed.refusal) return std::move(*parsed.refusal);
  T value{};
  decode_detail::JsonState st;
  decode_detail::read_json(parsed.value, value, st);
  if (st.failed) return decode_detail::json_decode_refusal(ctx.body(), st);
  return value;
}

// For bodies that are optional as a whole: none when the request has no JSON
// body or it does not decode.
template <class T>
std::optional<T> optional_json_body(const RequestContext& ctx) {
  auto decoded = json_body<T>(ctx);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

// The query string as T; 400 "Failed to deserialize query string: ..." when it does not fit.
template <class T>
Decoded<T> query_as(const RequestContext& ctx) {
  auto pairs = ctx.query_pairs();
  T value{};
  decode_detail::QueryState st;
  QueryFieldReader reader(pairs, st);
  value.fields(reader);
  if (st.failed) return text_reply(400, "Failed to deserialize query string: " + st.message);
  return value;
}

}  // namespace quorel
