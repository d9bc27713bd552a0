// The real viewer binary, headless, on a document inside an isolated per-user
// root: its port and token read from its banner and live-session file, and
// requests to it over real HTTP.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/test_support.h"

namespace quorel::test {

// isolated_env(root) for a viewer with no display, in the C locale, on a free port.
std::map<std::string, std::optional<std::string>> headless_env(const std::filesystem::path& root);
// The port of the "http://127.0.0.1:<port>" line in the viewer's banner; 0 when none.
int banner_port(const std::string& out);
// The session token of the viewer on `port`, from its live-session file under `root`.
std::string live_token(const std::filesystem::path& root, int port);

struct HeadlessViewerOptions {
  std::string doc_text = "# Doc\n";
  std::string doc_name = "doc.md";
  // config.json written before the start; none when empty.
  std::optional<nlohmann::json> config;
  // Added to (or, with nullopt, removed from) the isolated environment;
  // "{root}" in a value stands for the isolated root.
  std::map<std::string, std::optional<std::string>> env;
  std::chrono::milliseconds start_timeout{std::chrono::seconds(20)};
  // Runs with the isolated root after the document is written, before the start.
  std::function<void(const std::filesystem::path& root)> before_start;
};

class HeadlessViewer {
 public:
  explicit HeadlessViewer(HeadlessViewerOptions options = {});
  explicit HeadlessViewer(const std::string& doc_text);

  // 0 when the viewer did not come up (see err()).
  int port() const { return port_; }
  const std::string& token() const { return token_; }
  std::string out() const { return proc_ ? proc_->out() : ""; }
  std::string err() const { return proc_ ? proc_->err() : ""; }
  BackgroundProcess& process() { return *proc_; }
  // SIGTERM, then the exit code; none on time-out.
  std::optional<int> stop();
  const std::filesystem::path& root() const { return root_.path(); }
  const std::filesystem::path& doc() const { return doc_; }
  std::filesystem::path config_dir() const { return root() / "roaming" / "quorel"; }
  std::filesystem::path local_dir() const { return root() / "local" / "quorel"; }
  std::filesystem::path custom_css() const { return config_dir() / "custom.css"; }
  std::filesystem::path open_log() const { return root() / "opened.log"; }
  nlohmann::json config() const;
  // What the shell was asked to open (the QUOREL_SHELL_OPEN_LOG hook).
  std::string opened() const;
  std::filesystem::path library_file() const { return config_dir() / "library.json"; }
  // Makes every later settings save fail (the temporary file cannot be written).
  void break_config_save() const;

  httplib::Client client() const;
  httplib::Result get(const std::string& path) const;
  // An empty body with an empty type is sent without a content type.
  httplib::Result post(const std::string& path, const std::string& body, const std::string& type = "application/json",
                       bool with_token = true) const;
  httplib::Result post(const std::string& path, const nlohmann::json& body) const;
  httplib::Result post(const std::string& path, const char* body) const;

 private:
  TempDir root_;
  std::filesystem::path doc_;
  std::unique_ptr<BackgroundProcess> proc_;
  int port_ = 0;
  std::string token_;
};

}  // namespace quorel::test
