#include "platform/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>
#include <unicode/unistr.h>

#include "file_replace.h"
#include "platform/env.h"
#include "platform/user_dirs.h"

namespace quorel::platform {
namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

// ---- names ---------------------------------------------------------------

bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t len;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

std::string fold(std::string_view s) {
  bool ascii = true;
  for (char c : s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  std::string out;
  if (ascii) {
    out.reserve(s.size());
    for (char c : s) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    return out;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.foldCase();
  u.toUTF8String(out);
  return out;
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() == b.size()) {
    bool eq = true;
    for (size_t i = 0; i < a.size() && eq; ++i) eq = a[i] == b[i];
    if (eq) return true;
  }
  return fold(a) == fold(b);
}

// Deepest key, as on Windows (the classes view adds two levels).
constexpr size_t kMaxDepth = 512;

// Splits a backslash path into its names; empty names are skipped.
std::optional<std::vector<std::string>> split_path(std::string_view path) {
  if (!valid_utf8(path)) return std::nullopt;
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  if (parts.size() > kMaxDepth - 2) return std::nullopt;
  return parts;
}

// ---- the tree ------------------------------------------------------------

struct Value {
  std::string name;
  RegData data;
};

struct Key {
  std::string name;
  std::vector<Value> values;
  std::vector<Key> subkeys;

  Key* child(std::string_view n) {
    for (auto& k : subkeys)
      if (same_name(k.name, n)) return &k;
    return nullptr;
  }
  Value* value(std::string_view n) {
    for (auto& v : values)
      if (same_name(v.name, n)) return &v;
    return nullptr;
  }
};

struct Hive {
  Key current_user;
  Key local_machine;
};

Key* find_key(Key& root, const std::vector<std::string>& parts) {
  Key* k = &root;
  for (const auto& p : parts) {
    k = k->child(p);
    if (!k) return nullptr;
  }
  return k;
}

Key& create_key(Key& root, const std::vector<std::string>& parts, bool& changed) {
  Key* k = &root;
  for (const auto& p : parts) {
    Key* c = k->child(p);
    if (!c) {
      k->subkeys.push_back(Key{p, {}, {}});
      c = &k->subkeys.back();
      changed = true;
    }
    k = c;
  }
  return *k;
}

// Removes the key at `parts` (not the root); false when absent.
bool remove_key(Key& root, const std::vector<std::string>& parts) {
  if (parts.empty()) return false;
  std::vector<std::string> parent_parts(parts.begin(), parts.end() - 1);
  Key* parent = find_key(root, parent_parts);
  if (!parent) return false;
  for (auto it = parent->subkeys.begin(); it != parent->subkeys.end(); ++it) {
    if (same_name(it->name, parts.back())) {
      parent->subkeys.erase(it);
      return true;
    }
  }
  return false;
}

bool remove_value(Key& key, std::string_view name) {
  for (auto it = key.values.begin(); it != key.values.end(); ++it) {
    if (same_name(it->name, name)) {
      key.values.erase(it);
      return true;
    }
  }
  return false;
}

// ---- JSON form -----------------------------------------------------------

constexpr const char* kCurrentUser = "HKEY_CURRENT_USER";
constexpr const char* kLocalMachine = "HKEY_LOCAL_MACHINE";

json key_to_json(const Key& k) {
  json values = json::object();
  for (const auto& v : k.values) {
    if (const auto* s = std::get_if<std::string>(&v.data))
      values[v.name] = {{"type", "REG_SZ"}, {"data", *s}};
    else
      values[v.name] = {{"type", "REG_DWORD"}, {"data", std::get<uint32_t>(v.data)}};
  }
  json subkeys = json::object();
  for (const auto& s : k.subkeys) subkeys[s.name] = key_to_json(s);
  return {{"values", std::move(values)}, {"subkeys", std::move(subkeys)}};
}

bool key_from_json(const json& j, Key& out, int depth) {
  if (!j.is_object() || depth > static_cast<int>(kMaxDepth)) return false;
  if (auto it = j.find("values"); it != j.end()) {
    if (!it->is_object()) return false;
    for (const auto& [name, v] : it->items()) {
      if (!v.is_object() || out.value(name)) return false;
      auto type = v.find("type");
      auto data = v.find("data");
      if (type == v.end() || data == v.end() || !type->is_string()) return false;
      if (*type == "REG_SZ" && data->is_string()) {
        out.values.push_back({name, data->get<std::string>()});
      } else if (*type == "REG_DWORD" && data->is_number_unsigned() &&
                 data->get<uint64_t>() <= UINT32_MAX) {
        out.values.push_back({name, static_cast<uint32_t>(data->get<uint64_t>())});
      } else {
        return false;
      }
    }
  }
  if (auto it = j.find("subkeys"); it != j.end()) {
    if (!it->is_object()) return false;
    for (const auto& [name, s] : it->items()) {
      if (name.empty() || name.find('\\') != std::string::npos || out.child(name)) return false;
      Key child{name, {}, {}};
      if (!key_from_json(s, child, depth + 1)) return false;
      out.subkeys.push_back(std::move(child));
    }
  }
  return true;
}

std::optional<Hive> hive_from_text(const std::string& text) {
  Hive h;
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return h;
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  for (auto [name, key] : {std::pair{kCurrentUser, &h.current_user}, std::pair{kLocalMachine, &h.local_machine}}) {
    auto it = j.find(name);
    if (it != j.end() && !key_from_json(*it, *key, 0)) return std::nullopt;
  }
  return h;
}

std::string hive_to_text(const Hive& h) {
  json j = {{kCurrentUser, key_to_json(h.current_user)}, {kLocalMachine, key_to_json(h.local_machine)}};
  return j.dump(2) + "\n";
}

// ---- the file ------------------------------------------------------------

std::string os_error(const fs::path& p, int err) { return p.string() + ": " + std::strerror(err); }

class FdGuard {
 public:
  explicit FdGuard(int fd) : fd_(fd) {}
  ~FdGuard() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool lock_fd(int fd, int op) {
  while (::flock(fd, op) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// Reads the whole file; a missing file gives an empty text.
Result<std::string> read_store(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::string();
    return make_error(os_error(file, errno));
  }
  FdGuard guard(fd);
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(os_error(file, errno));
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

Status write_store(const fs::path& file, const std::string& bytes) {
  ReplaceOptions options;
  options.new_mode = 0600;
  Status st = replace_file(file, bytes, options);
  if (!st) return make_error(file.string() + ": " + st.error());
  return Status::success();
}

fs::path lock_path(const fs::path& file) {
  fs::path p = file;
  p += ".lock";
  return p;
}

Result<Hive> parse_store(const fs::path& file, const std::string& text) {
  auto h = hive_from_text(text);
  if (!h) return make_error(std::string(kRegCorrupt) + " (" + file.string() + ")");
  return std::move(*h);
}

// Runs `fn` on the current content under a shared lock.
template <class T>
Result<T> with_read(const std::function<Result<T>(Hive&)>& fn) {
  fs::path file = registry_file_path();
  // Best effort: renames keep reads whole even without the lock.
  int lfd = ::open(lock_path(file).c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
  FdGuard lock(lfd);
  if (lfd >= 0) lock_fd(lfd, LOCK_SH);
  auto text = read_store(file);
  if (!text) return make_error(text.error());
  auto hive = parse_store(file, *text);
  if (!hive) return make_error(hive.error());
  return fn(*hive);
}

// One locked read-change-write; `fn` sets `changed` when the tree must be saved.
Status with_write(const std::function<Status(Hive&, bool& changed)>& fn) {
  fs::path file = registry_file_path();
  std::error_code ec;
  if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
  fs::path lp = lock_path(file);
  int lfd = ::open(lp.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lfd < 0) return make_error(os_error(lp, errno));
  FdGuard lock(lfd);
  if (!lock_fd(lfd, LOCK_EX)) return make_error(os_error(lp, errno));
  auto text = read_store(file);
  if (!text) return make_error(text.error());
  auto hive = parse_store(file, *text);
  if (!hive) return make_error(hive.error());
  bool changed = false;
  Status st = fn(*hive, changed);
  if (!st) return st;
  if (!changed) return Status::success();
  return write_store(file, hive_to_text(*hive));
}

// ---- roots ---------------------------------------------------------------

struct Target {
  RegRoot root;
  std::vector<std::string> parts;
};

std::optional<Target> resolve(RegRoot root, std::string_view path) {
  auto parts = split_path(path);
  if (!parts) return std::nullopt;
  return Target{root, std::move(*parts)};
}

std::vector<std::string> classes_path(const std::vector<std::string>& parts) {
  std::vector<std::string> p{"Software", "Classes"};
  p.insert(p.end(), parts.begin(), parts.end());
  return p;
}

Key& root_key(Hive& h, RegRoot root) {
  return root == RegRoot::LocalMachine ? h.local_machine : h.current_user;
}

// The stored copies of a key in lookup order (user copy first for ClassesRoot).
std::vector<Key*> copies(Hive& h, const Target& t) {
  std::vector<Key*> out;
  if (t.root == RegRoot::ClassesRoot) {
    auto p = classes_path(t.parts);
    if (Key* k = find_key(h.current_user, p)) out.push_back(k);
    if (Key* k = find_key(h.local_machine, p)) out.push_back(k);
  } else if (Key* k = find_key(root_key(h, t.root), t.parts)) {
    out.push_back(k);
  }
  return out;
}

// Where a write lands: the key itself, or for ClassesRoot the user copy.
Key& writable(Hive& h, const Target& t, bool& changed) {
  if (t.root == RegRoot::ClassesRoot) return create_key(h.current_user, classes_path(t.parts), changed);
  return create_key(root_key(h, t.root), t.parts, changed);
}

Error bad_param() { return make_error(kRegBadParam); }
Error not_found() { return make_error(kRegNotFound); }

Status set_value(RegRoot root, std::string_view path, std::string_view name, RegData data) {
  auto t = resolve(root, path);
  if (!t || !valid_utf8(name)) return bad_param();
  if (const auto* s = std::get_if<std::string>(&data); s && !valid_utf8(*s)) return bad_param();
  return with_write([&](Hive& h, bool& changed) -> Status {
    if (copies(h, *t).empty()) return not_found();
    Key& k = writable(h, *t, changed);
    if (Value* v = k.value(name)) {
      if (v->data != data) {
        v->data = data;
        changed = true;
      }
    } else {
      k.values.push_back({std::string(name), data});
      changed = true;
    }
    return Status::success();
  });
}

}  // namespace

fs::path registry_file_path() {
  if (auto f = env_nonempty("QUOREL_REGISTRY_FILE")) return *f;
  return config_dir() / "registry.json";
}

bool reg_key_exists(RegRoot root, std::string_view path) {
  auto t = resolve(root, path);
  if (!t) return false;
  auto r = with_read<bool>([&](Hive& h) -> Result<bool> { return !copies(h, *t).empty(); });
  return r.ok() && *r;
}

Status reg_create_key(RegRoot root, std::string_view path) {
  auto t = resolve(root, path);
  if (!t) return bad_param();
  return with_write([&](Hive& h, bool& changed) -> Status {
    writable(h, *t, changed);
    return Status::success();
  });
}

Result<RegData> reg_query_value(RegRoot root, std::string_view path, std::string_view name) {
  auto t = resolve(root, path);
  if (!t || !valid_utf8(name)) return bad_param();
  return with_read<RegData>([&](Hive& h) -> Result<RegData> {
    for (Key* k : copies(h, *t))
      if (Value* v = k->value(name)) return v->data;
    return not_found();
  });
}

Result<std::string> reg_query_string(RegRoot root, std::string_view path, std::string_view name) {
  auto v = reg_query_value(root, path, name);
  if (!v) return make_error(v.error());
  if (auto* s = std::get_if<std::string>(&*v)) return std::move(*s);
  return make_error(kRegBadType);
}

Result<uint32_t> reg_query_dword(RegRoot root, std::string_view path, std::string_view name) {
  auto v = reg_query_value(root, path, name);
  if (!v) return make_error(v.error());
  if (auto* d = std::get_if<uint32_t>(&*v)) return *d;
  return make_error(kRegBadType);
}

Status reg_set_string(RegRoot root, std::string_view path, std::string_view name, std::string_view value) {
  return set_value(root, path, name, std::string(value));
}

Status reg_set_dword(RegRoot root, std::string_view path, std::string_view name, uint32_t value) {
  return set_value(root, path, name, value);
}

Status reg_delete_value(RegRoot root, std::string_view path, std::string_view name) {
  auto t = resolve(root, path);
  if (!t || !valid_utf8(name)) return bad_param();
  return with_write([&](Hive& h, bool& changed) -> Status {
    auto ks = copies(h, *t);
    if (ks.empty()) return not_found();
    for (Key* k : ks) {
      if (remove_value(*k, name)) {
        changed = true;
        return Status::success();
      }
    }
    return not_found();
  });
}

Status reg_delete_tree(RegRoot root, std::string_view path) {
  auto t = resolve(root, path);
  if (!t || t->parts.empty()) return bad_param();
  return with_write([&](Hive& h, bool& changed) -> Status {
    if (t->root == RegRoot::ClassesRoot) {
      auto p = classes_path(t->parts);
      changed = remove_key(h.current_user, p) || remove_key(h.local_machine, p);
    } else {
      changed = remove_key(root_key(h, t->root), t->parts);
    }
    return changed ? Status::success() : Status(not_found());
  });
}

namespace {

// The names in one list of the key (its subkeys or its values) over all its
// copies, each name once.
template <class Entry>
Result<std::vector<std::string>> list_names(RegRoot root, std::string_view path, std::vector<Entry> Key::*list) {
  auto t = resolve(root, path);
  if (!t) return bad_param();
  using Names = std::vector<std::string>;
  return with_read<Names>([&](Hive& h) -> Result<Names> {
    auto ks = copies(h, *t);
    if (ks.empty()) return not_found();
    Names names;
    for (Key* k : ks) {
      for (const auto& entry : k->*list) {
        bool seen = false;
        for (const auto& n : names) seen = seen || same_name(n, entry.name);
        if (!seen) names.push_back(entry.name);
      }
    }
    return names;
  });
}

}  // namespace

Result<std::vector<std::string>> reg_list_subkeys(RegRoot root, std::string_view path) {
  return list_names(root, path, &Key::subkeys);
}

Result<std::vector<std::string>> reg_list_values(RegRoot root, std::string_view path) {
  return list_names(root, path, &Key::values);
}

}  // namespace quorel::platform
