#include "support/headless_viewer.h"

#include <signal.h>

#include <cstdlib>

namespace quorel::test {

namespace fs = std::filesystem;
using nlohmann::json;

std::map<std::string, std::optional<std::string>> headless_env(const fs::path& root) {
  auto env = isolated_env(root);
  env["DISPLAY"] = std::nullopt;
  env["WAYLAND_DISPLAY"] = std::nullopt;
  env["LANG"] = "C";
  env["LC_ALL"] = "C";
  env["LANGUAGE"] = std::nullopt;
  env["PORT"] = "0";
  return env;
}

int banner_port(const std::string& out) {
  const std::string marker = "http://127.0.0.1:";
  auto at = out.find(marker);
  return at == std::string::npos ? 0 : std::atoi(out.c_str() + at + marker.size());
}

std::string live_token(const fs::path& root, int port) {
  auto live = json::parse(read_file(root / "local" / "quorel" / "live" / (std::to_string(port) + ".json")));
  return live.at("token").get<std::string>();
}

HeadlessViewer::HeadlessViewer(const std::string& doc_text)
    : HeadlessViewer([&] {
        HeadlessViewerOptions o;
        o.doc_text = doc_text;
        return o;
      }()) {}

HeadlessViewer::HeadlessViewer(HeadlessViewerOptions options) {
  doc_ = root_.path() / "docs" / options.doc_name;
  write_file(doc_, options.doc_text);
  if (options.config) write_file(config_dir() / "config.json", options.config->dump());
  if (options.before_start) options.before_start(root_.path());
  RunOptions opts;
  opts.env = headless_env(root_.path());
  opts.env["QUOREL_SHELL_OPEN_LOG"] = open_log().string();
  for (auto [k, v] : options.env) {
    if (v) {
      for (std::size_t at; (at = v->find("{root}")) != std::string::npos;) v->replace(at, 6, root_.path().string());
    }
    opts.env[k] = v;
  }
  proc_ = start_quorel({doc_.string()}, opts);
  if (!proc_->wait_for_output("exit\n\n", options.start_timeout)) return;
  port_ = banner_port(proc_->out());
  if (port_ == 0) return;
  token_ = live_token(root_.path(), port_);
}

std::optional<int> HeadlessViewer::stop() {
  if (!proc_) return std::nullopt;
  proc_->send_signal(SIGTERM);
  return proc_->wait_exit(std::chrono::seconds(10));
}

json HeadlessViewer::config() const { return json::parse(read_file(config_dir() / "config.json")); }

std::string HeadlessViewer::opened() const { return fs::exists(open_log()) ? read_file(open_log()) : ""; }

void HeadlessViewer::break_config_save() const { fs::create_directories(config_dir() / "config.json.tmp" / "x"); }

httplib::Client HeadlessViewer::client() const {
  httplib::Client c("127.0.0.1", port_);
  c.set_read_timeout(scaled(std::chrono::seconds(20)));
  c.set_default_headers({page_key_header(port_, token_)});
  return c;
}

httplib::Result HeadlessViewer::get(const std::string& path) const { return client().Get(path); }

httplib::Result HeadlessViewer::post(const std::string& path, const std::string& body, const std::string& type,
                                     bool with_token) const {
  httplib::Headers h;
  if (with_token) h.emplace("x-quorel-token", token_);
  if (body.empty() && type.empty()) return client().Post(path, h);
  return client().Post(path, h, body, type);
}

httplib::Result HeadlessViewer::post(const std::string& path, const json& body) const {
  return post(path, body.dump());
}

httplib::Result HeadlessViewer::post(const std::string& path, const char* body) const {
  return post(path, std::string(body));
}

}  // namespace quorel::test
