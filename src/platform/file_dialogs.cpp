#include "platform/file_dialogs.h"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "i18n.h"
#include "platform/dialogs.h"
#include "platform/env.h"
#include "platform/webview.h"

namespace quorel::platform {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t NAME_BUFFER_UNITS = 4095;

// Serialises dialogs shown without a running main loop.
std::mutex g_dialog_mutex;

struct DialogRequest {
  std::string kind;  // "save" or "open"
  std::string title;
  fs::path folder;
  std::string name;
  std::vector<FileFilter> filters;
  std::string default_extension;
};

void log_dialog(const DialogRequest& req) {
  auto log = test_hook_env_nonempty("QUOREL_TEST_DIALOG_LOG");
  if (!log) return;
  nlohmann::json filters = nlohmann::json::array();
  for (const auto& f : req.filters) filters.push_back({f.name, f.pattern});
  nlohmann::json line = {{"kind", req.kind},       {"title", req.title},
                         {"folder", req.folder.string()}, {"name", req.name},
                         {"filters", filters},     {"default_extension", req.default_extension}};
  std::ofstream out(*log, std::ios::app | std::ios::binary);
  out << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
}

// The first line of the answer file, removed from it; "cancel" when none is left.
std::string take_scripted_answer(const fs::path& script) {
  int fd = ::open(script.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return "cancel";
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  std::string content;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) content.append(buf, static_cast<size_t>(n));
  std::string answer = "cancel";
  auto nl = content.find('\n');
  std::string line = content.substr(0, nl);
  std::string rest = nl == std::string::npos ? std::string() : content.substr(nl + 1);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (!content.empty()) answer = line;
  if (::lseek(fd, 0, SEEK_SET) == 0 && ::ftruncate(fd, 0) == 0) {
    size_t off = 0;
    while (off < rest.size()) {
      ssize_t n = ::write(fd, rest.data() + off, rest.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
  }
  ::close(fd);
  return answer;
}

// A GTK pattern that matches letters in either case; "*.*" matches every file.
std::string gtk_pattern(std::string_view pattern) {
  if (pattern == "*.*") return "*";
  std::string out;
  for (char c : pattern) {
    auto u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) {
      out += '[';
      out += static_cast<char>(std::tolower(u));
      out += static_cast<char>(std::toupper(u));
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  bool first = true;
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    std::stringstream parts(f.pattern);
    for (std::string p; std::getline(parts, p, ';');)
      if (!p.empty()) gtk_file_filter_add_pattern(filter, gtk_pattern(p).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    if (first) gtk_file_chooser_set_filter(chooser, filter);
    first = false;
  }
}

std::optional<fs::path> chosen_file(GtkFileChooser* chooser) {
  gchar* name = gtk_file_chooser_get_filename(chooser);
  if (!name) return std::nullopt;
  fs::path p(name);
  g_free(name);
  if (p.empty()) return std::nullopt;
  return p;
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::optional<fs::path> gtk_save(const DialogRequest& req) {
  std::optional<fs::path> result;
  run_on_main_thread_sync([&] {
    std::unique_lock lock(g_dialog_mutex, std::defer_lock);
    if (!is_main_thread()) lock.lock();
    if (!display_available()) return;
    GtkFileChooserNative* dlg =
        gtk_file_chooser_native_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dlg);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    add_filters(chooser, req.filters);
    if (!req.folder.empty()) gtk_file_chooser_set_current_folder(chooser, req.folder.c_str());
    gtk_file_chooser_set_current_name(chooser, req.name.c_str());
    while (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dlg)) == GTK_RESPONSE_ACCEPT) {
      auto chosen = chosen_file(chooser);
      if (!chosen) break;
      fs::path full = with_default_extension(*chosen, req.default_extension);
      std::error_code ec;
      if (full != *chosen && fs::exists(full, ec)) {
        // The added extension names an existing file: ask again, so that the
        // dialog's own replace question covers it.
        gtk_file_chooser_set_current_folder(chooser, full.parent_path().c_str());
        gtk_file_chooser_set_current_name(chooser, full.filename().c_str());
        continue;
      }
      result = full;
      break;
    }
    g_object_unref(dlg);
    while (gtk_events_pending()) gtk_main_iteration();
  });
  return result;
}

std::optional<fs::path> gtk_open(const WebWindow* owner, const DialogRequest& req) {
  std::optional<fs::path> result;
  run_on_main_thread_sync([&] {
    std::unique_lock lock(g_dialog_mutex, std::defer_lock);
    if (!is_main_thread()) lock.lock();
    if (!display_available()) return;
    GtkWindow* parent = owner ? GTK_WINDOW(owner->native_window()) : nullptr;
    GtkFileChooserNative* dlg = gtk_file_chooser_native_new(req.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_OPEN,
                                                            nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dlg);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    add_filters(chooser, req.filters);
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dlg)) == GTK_RESPONSE_ACCEPT) result = chosen_file(chooser);
    g_object_unref(dlg);
    while (gtk_events_pending()) gtk_main_iteration();
  });
  return result;
}

}  // namespace

std::string cut_to_utf16_units(std::string_view s, std::size_t max_units) {
  std::size_t units = 0, i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (i + len > s.size()) len = 1;
    for (std::size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
        len = 1;
        break;
      }
    }
    std::size_t need = len == 4 ? 2 : 1;
    if (units + need > max_units) break;
    units += need;
    i += len;
  }
  return std::string(s.substr(0, i));
}

std::string proposed_save_name(const fs::path& document, std::string_view extension) {
  std::string stem = document.filename().empty() ? std::string() : document.stem().string();
  if (stem.empty()) stem = "export";
  return cut_to_utf16_units(stem + "." + std::string(extension), NAME_BUFFER_UNITS);
}

fs::path with_default_extension(const fs::path& path, std::string_view extension) {
  if (extension.empty() || path.filename().empty() || path.filename().has_extension()) return path;
  fs::path out = path;
  out += "." + std::string(extension);
  return out;
}

std::optional<fs::path> save_file_dialog(const fs::path& document, const std::string& filter_name,
                                         const std::string& pattern, const std::string& extension) {
  DialogRequest req;
  req.kind = "save";
  req.folder = document.parent_path();
  req.name = proposed_save_name(document, extension);
  req.filters = {{filter_name, pattern}};
  req.default_extension = extension;
  log_dialog(req);

  if (auto script = test_hook_env_nonempty("QUOREL_TEST_DIALOG_SCRIPT")) {
    std::string answer = take_scripted_answer(*script);
    if (answer == "cancel" || answer.empty()) return std::nullopt;
    fs::path p(answer);
    if (p.is_relative()) p = (req.folder.empty() ? fs::current_path() : req.folder) / p;
    return with_default_extension(p, extension);
  }
  return gtk_save(req);
}

std::optional<fs::path> open_file_dialog(const WebWindow* owner, const OpenDialogOptions& options) {
  DialogRequest req;
  req.kind = "open";
  req.title = options.title;
  req.filters = options.filters;
  req.default_extension = options.default_extension;
  log_dialog(req);

  std::optional<fs::path> chosen;
  if (auto script = test_hook_env_nonempty("QUOREL_TEST_DIALOG_SCRIPT")) {
    std::string answer = take_scripted_answer(*script);
    if (answer != "cancel" && !answer.empty()) chosen = fs::path(answer);
  } else {
    chosen = gtk_open(owner, req);
  }
  if (!chosen || chosen->empty()) return std::nullopt;
  if (!is_file(*chosen)) {
    fs::path with_ext = with_default_extension(*chosen, options.default_extension);
    if (with_ext == *chosen || !is_file(with_ext)) return std::nullopt;
    chosen = with_ext;
  }
  return chosen;
}

std::optional<fs::path> pick_markdown_file(const WebWindow* owner) {
  OpenDialogOptions options;
  options.title = i18n_t("openFile.title");
  options.filters = {{"Markdown (*.md; *.markdown)", "*.md;*.markdown"}, {"All Files (*.*)", "*.*"}};
  options.default_extension = "md";
  return open_file_dialog(owner, options);
}

}  // namespace quorel::platform
