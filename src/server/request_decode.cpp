#include "server/request_decode.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <iterator>

namespace quorel::decode_detail {

namespace {

using json = nlohmann::json;

// Walks the body while counting the bytes the JSON reader has taken, so that
// reader events can be placed at a line and column.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator() = default;
  CountingIterator(const char* p, const char* base, std::size_t* consumed)
      : p_(p), base_(base), consumed_(consumed) {}

  reference operator*() const { return *p_; }
  CountingIterator& operator++() {
    ++p_;
    if (consumed_) *consumed_ = static_cast<std::size_t>(p_ - base_);
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const CountingIterator& o) const { return p_ == o.p_; }
  bool operator!=(const CountingIterator& o) const { return p_ != o.p_; }

 private:
  const char* p_ = nullptr;
  const char* base_ = nullptr;
  std::size_t* consumed_ = nullptr;
};

struct LineColumn {
  std::size_t line = 1;
  std::size_t column = 0;
};

LineColumn line_column(const std::string& text, std::size_t offset) {
  offset = std::min(offset, text.size());
  LineColumn lc;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++lc.line;
      line_start = i + 1;
    }
  }
  lc.column = offset - line_start;
  return lc;
}

std::string at(const std::string& text, std::size_t offset) {
  LineColumn lc = line_column(text, offset);
  return " at line " + std::to_string(lc.line) + " column " + std::to_string(lc.column);
}

// Reader events over the body: builds the value, notes the first duplicated
// key, and can note where the value at a given path ends.
class BodySax {
 public:
  BodySax(const std::string& body, const std::size_t* consumed, bool build,
          const std::vector<std::string>* target)
      : body_(body), consumed_(consumed), build_(build), target_(target) {}

  json root;
  std::optional<std::string> duplicate;  // message with position
  std::optional<std::size_t> target_end;
  std::string syntax_error;
  bool number_out_of_range = false;  // well-formed, but no number type holds it

  bool null() { return scalar(json(nullptr), false); }
  bool boolean(bool v) { return scalar(json(v), false); }
  bool number_integer(json::number_integer_t v) { return scalar(json(v), true); }
  bool number_unsigned(json::number_unsigned_t v) { return scalar(json(v), true); }
  bool number_float(json::number_float_t v, const json::string_t&) { return scalar(json(v), true); }
  bool string(json::string_t& v) { return scalar(json(std::move(v)), false); }
  bool binary(json::binary_t&) { return scalar(json(), false); }

  bool start_object(std::size_t) { return open(json::object(), true); }
  bool start_array(std::size_t) { return open(json::array(), false); }
  bool key(json::string_t& k) {
    Frame& f = frames_.back();
    if (build_ && !duplicate && f.node && f.node->contains(k)) {
      duplicate = "duplicate field `" + k + "`" + at(body_, *consumed_);
    }
    f.key = k;
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    std::string what = ex.what();
    if (what.rfind("[json.exception.", 0) == 0) {
      std::size_t close_bracket = what.find("] ");
      if (close_bracket != std::string::npos) what = what.substr(close_bracket + 2);
    }
    if (what.find(" line ") == std::string::npos) what += at(body_, position);
    syntax_error = what;
    number_out_of_range = ex.id == 406;
    return false;
  }

 private:
  struct Frame {
    json* node;  // null when not building
    bool object;
    std::string key;
    std::size_t index = 0;
  };

  std::vector<std::string> current_path() const {
    std::vector<std::string> p;
    p.reserve(frames_.size());
    for (const Frame& f : frames_) p.push_back(f.object ? f.key : std::to_string(f.index));
    return p;
  }

  // The number reader looks one byte past the number; leave that byte out.
  std::size_t value_end(bool number) const {
    std::size_t end = *consumed_;
    if (number && end > 0 && end <= body_.size()) {
      char c = body_[end - 1];
      if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == 'e' || c == 'E' || c == '+' ||
            c == '-')) {
        --end;
      }
    }
    return end;
  }

  void note_end(std::size_t end) {
    if (target_ && !target_end && current_path() == *target_) target_end = end;
  }

  void advance() {
    if (!frames_.empty() && !frames_.back().object) ++frames_.back().index;
  }

  json* insert(json value) {
    if (frames_.empty()) {
      root = std::move(value);
      return &root;
    }
    Frame& f = frames_.back();
    if (f.object) {
      json& slot = (*f.node)[f.key];
      slot = std::move(value);
      return &slot;
    }
    f.node->push_back(std::move(value));
    return &f.node->back();
  }

  bool scalar(json value, bool number) {
    if (build_) insert(std::move(value));
    if (target_) note_end(value_end(number));
    advance();
    return true;
  }

  bool open(json empty, bool object) {
    json* node = build_ ? insert(std::move(empty)) : nullptr;
    frames_.push_back(Frame{node, object, {}, 0});
    return true;
  }

  bool close() {
    frames_.pop_back();
    if (target_) note_end(*consumed_);
    advance();
    return true;
  }

  const std::string& body_;
  const std::size_t* consumed_;
  bool build_;
  const std::vector<std::string>* target_;
  std::vector<Frame> frames_;
};

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(std::string s) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && blank(s.back())) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && blank(s[i])) ++i;
  return s.substr(i);
}

std::string join_path(const std::vector<std::string>& path) {
  std::string out;
  for (const std::string& p : path) {
    if (!out.empty()) out += '.';
    out += p;
  }
  return out;
}

}  // namespace

std::string describe(const json& j) {
  switch (j.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (j.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_unsigned: return "integer `" + std::to_string(j.get<std::uint64_t>()) + "`";
    case json::value_t::number_integer: return "integer `" + std::to_string(j.get<std::int64_t>()) + "`";
    case json::value_t::number_float: return "floating point `" + j.dump() + "`";
    case json::value_t::string: return "string " + j.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

void invalid_type(JsonState& st, const json& j, const char* expected) {
  st.fail("invalid type: " + describe(j) + ", expected " + expected);
}

void invalid_value(JsonState& st, const std::string& what, const char* expected) {
  st.fail("invalid value: " + what + ", expected " + expected);
}

ParsedBody parse_json_body(const std::string& body) {
  ParsedBody out;
  std::size_t consumed = 0;
  BodySax sax(body, &consumed, true, nullptr);
  CountingIterator first(body.data(), body.data(), &consumed);
  CountingIterator last(body.data() + body.size(), body.data(), nullptr);
  bool ok = json::sax_parse(first, last, &sax, json::input_format_t::json, true, false);
  if (!ok) {
    if (sax.syntax_error.empty()) sax.syntax_error = "invalid JSON" + at(body, consumed);
    if (sax.number_out_of_range) {
      out.refusal = text_reply(422, "Failed to deserialize the JSON body into the target type: " + sax.syntax_error);
      return out;
    }
    out.refusal = text_reply(400, "Failed to parse the request body as JSON: " + sax.syntax_error);
    return out;
  }
  if (sax.duplicate) {
    out.refusal = text_reply(422, "Failed to deserialize the JSON body into the target type: " + *sax.duplicate);
    return out;
  }
  out.value = std::move(sax.root);
  return out;
}

std::optional<Reply> json_content_type_refusal(const RequestContext& ctx) {
  auto refuse = [] { return text_reply(415, "Expected request with `Content-Type: application/json`"); };
  auto header = ctx.header("Content-Type");
  if (!header) return refuse();
  std::string mime = lower(trim(header->substr(0, header->find(';'))));
  std::size_t slash = mime.find('/');
  if (slash == std::string::npos || mime.substr(0, slash) != "application") return refuse();
  std::string subtype = mime.substr(slash + 1);
  bool json_type = subtype == "json" || (subtype.size() > 5 && subtype.ends_with("+json"));
  if (!json_type) return refuse();
  return std::nullopt;
}

Reply json_decode_refusal(const std::string& body, const JsonState& st) {
  std::size_t consumed = 0;
  BodySax sax(body, &consumed, false, &st.error_path);
  CountingIterator first(body.data(), body.data(), &consumed);
  CountingIterator last(body.data() + body.size(), body.data(), nullptr);
  (void)json::sax_parse(first, last, &sax, json::input_format_t::json, true, false);
  std::string message = st.message + at(body, sax.target_end.value_or(body.size()));
  bool missing = st.message.rfind("missing field", 0) == 0;
  if (!st.error_path.empty() && !missing) message = join_path(st.error_path) + ": " + message;
  return text_reply(422, "Failed to deserialize the JSON body into the target type: " + message);
}

bool query_parse_integer(const std::string& text, bool is_signed, std::int64_t& s, std::uint64_t& u,
                         std::string& error) {
  if (text.empty()) {
    error = "cannot parse integer from empty string";
    return false;
  }
  std::string_view v = text;
  if (v.front() == '+') v.remove_prefix(1);
  const char* b = v.data();
  const char* e = v.data() + v.size();
  std::from_chars_result r{};
  if (is_signed) {
    r = std::from_chars(b, e, s);
  } else {
    if (!v.empty() && v.front() == '-') {
      error = "invalid digit found in string";
      return false;
    }
    r = std::from_chars(b, e, u);
  }
  if (r.ec == std::errc::result_out_of_range) {
    error = "number too large to fit in target type";
    return false;
  }
  if (r.ec != std::errc() || r.ptr != e || v.empty()) {
    error = "invalid digit found in string";
    return false;
  }
  return true;
}

bool query_parse_double(const std::string& text, double& out, std::string& error) {
  const char* b = text.data();
  const char* e = text.data() + text.size();
  auto r = std::from_chars(b, e, out);
  if (text.empty() || r.ec != std::errc() || r.ptr != e) {
    error = "invalid float literal";
    return false;
  }
  return true;
}

}  // namespace quorel::decode_detail
