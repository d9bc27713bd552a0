#include "watcher.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>

#include "config.h"
#include "i18n.h"
#include "library.h"
#include "page_assembly.h"
#include "platform/env.h"
#include "renderer.h"
#include "server/server_state.h"
#include "text_util.h"

namespace fs = std::filesystem;

namespace quorel {

namespace {

std::string local_time_hms() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
  return buf;
}

std::string lf_only(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

// Stores the HTML unless the document was switched meanwhile; the path stays
// read-locked across the store so a switch cannot slip in between.
bool store_if_current(ServerState& state, const fs::path& path, std::string html) {
  return state.md_file->read([&](const fs::path& current) {
    if (current != path) return false;
    state.html.set(std::move(html));
    return true;
  });
}

bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::equivalent(a, b, ec) && !ec) return true;
  std::error_code ec1, ec2;
  fs::path ca = fs::weakly_canonical(a, ec1), cb = fs::weakly_canonical(b, ec2);
  return !ec1 && !ec2 && ca == cb;
}

void write_html_output(const fs::path& out, const fs::path& md_file, const std::string& html,
                       const std::string& time) {
  // An output path naming the document itself would overwrite it on every save.
  if (same_file(out, md_file)) return;
  std::string page = compose_page(html, false, true, "{}");
  {
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    if (file) file.write(page.data(), static_cast<std::streamsize>(page.size()));
  }
  write_stderr("[" + time + "] 已输出 HTML: " + path_to_text(out) + "\n");
}

}  // namespace

const char* file_change_kind_name(FileChangeKind kind) {
  switch (kind) {
    case FileChangeKind::Markdown: return "Markdown";
    case FileChangeKind::Image: return "Image";
    case FileChangeKind::CustomCss: return "CustomCss";
  }
  return "Markdown";
}

bool is_watched_image_extension(const fs::path& path) {
  std::string ext = path.extension().string();
  if (ext.size() < 2) return false;
  ext.erase(0, 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  static const std::array<const char*, 6> kExts = {"png", "jpg", "jpeg", "gif", "svg", "webp"};
  return std::any_of(kExts.begin(), kExts.end(), [&](const char* e) { return ext == e; });
}

// ---- channel ----

bool ChangeChannel::send(FileChangeKind kind) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    queue_.push_back(kind);
  }
  ready_.notify_one();
  return true;
}

std::optional<FileChangeKind> ChangeChannel::receive() {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [&] { return closed_ || !queue_.empty(); });
  if (queue_.empty()) return std::nullopt;
  FileChangeKind k = queue_.front();
  queue_.pop_front();
  return k;
}

std::optional<FileChangeKind> ChangeChannel::try_receive() {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) return std::nullopt;
  FileChangeKind k = queue_.front();
  queue_.pop_front();
  return k;
}

void ChangeChannel::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

// ---- notifier ----

fs::path canonical_folder(const fs::path& folder) {
  std::error_code ec;
  fs::path c = fs::canonical(folder, ec);
  if (ec) {
    c = fs::absolute(folder, ec).lexically_normal();
    if (ec) c = folder.lexically_normal();
  }
  if (c.filename().empty() && c.has_relative_path()) c = c.parent_path();
  return c;
}

class FileWatcher::Impl {
 public:
  Impl(int fd, int stop_read, int stop_write, Callback cb)
      : fd_(fd), stop_read_(stop_read), stop_write_(stop_write), callback_(std::move(cb)) {}

  ~Impl() {
    char b = 1;
    (void)!::write(stop_write_, &b, 1);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
    ::close(stop_read_);
    ::close(stop_write_);
  }

  void start() { thread_ = std::thread([this] { run(); }); }

  Status watch(const fs::path& folder) {
    fs::path dir = canonical_folder(folder);
    constexpr std::uint32_t mask =
        IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;
    std::lock_guard lock(mutex_);
    int wd = ::inotify_add_watch(fd_, dir.c_str(), mask);
    if (wd < 0) return make_error(path_to_text(dir) + ": " + std::strerror(errno));
    auto it = watches_.find(wd);
    if (it != watches_.end()) {
      ++it->second.uses;
    } else {
      watches_[wd] = Watch{dir, 1};
    }
    return {};
  }

  Status unwatch(const fs::path& folder) {
    fs::path dir = canonical_folder(folder);
    std::lock_guard lock(mutex_);
    auto it = std::find_if(watches_.begin(), watches_.end(), [&](const auto& w) { return w.second.dir == dir; });
    if (it == watches_.end()) return make_error(path_to_text(dir) + ": not watched");
    if (--it->second.uses > 0) return {};
    int wd = it->first;
    watches_.erase(it);
    if (::inotify_rm_watch(fd_, wd) != 0) return make_error(path_to_text(dir) + ": " + std::strerror(errno));
    return {};
  }

  int use_count(const fs::path& folder) const {
    fs::path dir = canonical_folder(folder);
    std::lock_guard lock(mutex_);
    for (const auto& [wd, w] : watches_)
      if (w.dir == dir) return w.uses;
    return 0;
  }

 private:
  struct Watch {
    fs::path dir;
    int uses = 0;
  };

  void run() {
    alignas(inotify_event) char buf[64 * 1024];
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_read_, POLLIN, 0}};
      int n = ::poll(fds, 2, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        callback_(WatchNotification{std::nullopt, std::strerror(errno)});
        return;
      }
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      ssize_t len = ::read(fd_, buf, sizeof buf);
      if (len < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        callback_(WatchNotification{std::nullopt, std::strerror(errno)});
        return;
      }
      for (ssize_t off = 0; off + static_cast<ssize_t>(sizeof(inotify_event)) <= len;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
        off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        deliver(*ev);
      }
    }
  }

  void deliver(const inotify_event& ev) {
    if (ev.mask & IN_Q_OVERFLOW) {
      callback_(WatchNotification{std::nullopt, "event queue overflow"});
      return;
    }
    fs::path dir;
    {
      std::lock_guard lock(mutex_);
      auto it = watches_.find(ev.wd);
      if (it == watches_.end()) return;
      if (ev.mask & IN_IGNORED) {
        watches_.erase(it);  // the folder went away
        return;
      }
      dir = it->second.dir;
    }
    WatchEvent event;
    if (ev.mask & (IN_CREATE | IN_MOVED_TO)) event.kind = WatchEvent::Kind::Create;
    else if (ev.mask & (IN_DELETE | IN_MOVED_FROM)) event.kind = WatchEvent::Kind::Remove;
    else if (ev.mask & (IN_MODIFY | IN_ATTRIB)) event.kind = WatchEvent::Kind::Modify;
    else event.kind = WatchEvent::Kind::Other;
    std::size_t name_len = ev.len ? ::strnlen(ev.name, ev.len) : 0;
    event.paths.push_back(name_len ? dir / std::string(ev.name, name_len) : dir);
    callback_(WatchNotification{std::move(event), {}});
  }

  int fd_;
  int stop_read_;
  int stop_write_;
  Callback callback_;
  mutable std::mutex mutex_;
  std::map<int, Watch> watches_;
  std::thread thread_;
};

FileWatcher::FileWatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FileWatcher::~FileWatcher() = default;

Result<std::unique_ptr<FileWatcher>> FileWatcher::create(Callback callback) {
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return make_error(std::string("inotify: ") + std::strerror(errno));
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(fd);
    return make_error(std::string("pipe: ") + std::strerror(e));
  }
  auto impl = std::make_unique<Impl>(fd, pipe_fds[0], pipe_fds[1], std::move(callback));
  impl->start();
  return std::unique_ptr<FileWatcher>(new FileWatcher(std::move(impl)));
}

Status FileWatcher::watch(const fs::path& folder) { return impl_->watch(folder); }
Status FileWatcher::unwatch(const fs::path& folder) { return impl_->unwatch(folder); }
int FileWatcher::use_count(const fs::path& folder) const { return impl_->use_count(folder); }

// ---- classification ----

std::optional<fs::path> watched_config_dir() {
  fs::path css = custom_css_path();
  if (!css.has_parent_path()) return std::nullopt;
  return canonical_folder(css.parent_path());
}

std::optional<FileChangeKind> classify_watch_event(const WatchNotification& note, const fs::path& md_file,
                                                   const std::optional<fs::path>& config_dir) {
  if (!note.event) return std::nullopt;
  const WatchEvent& ev = *note.event;
  if (ev.kind != WatchEvent::Kind::Create && ev.kind != WatchEvent::Kind::Modify &&
      ev.kind != WatchEvent::Kind::Remove)
    return std::nullopt;
  std::optional<fs::path> doc_dir;
  if (md_file.has_parent_path()) doc_dir = md_file.parent_path();
  std::string doc_name = md_file.filename().string();

  auto in_doc_dir = [&](const fs::path& p) { return doc_dir && p.parent_path() == *doc_dir; };
  bool markdown = !doc_name.empty() && std::any_of(ev.paths.begin(), ev.paths.end(), [&](const fs::path& p) {
    return in_doc_dir(p) && p.filename().string() == doc_name;
  });
  bool image = std::any_of(ev.paths.begin(), ev.paths.end(),
                           [&](const fs::path& p) { return in_doc_dir(p) && is_watched_image_extension(p); });
  bool css = config_dir && std::any_of(ev.paths.begin(), ev.paths.end(), [&](const fs::path& p) {
               return p.parent_path() == *config_dir && p.filename() == "custom.css";
             });
  if (css) return FileChangeKind::CustomCss;
  if (markdown) return FileChangeKind::Markdown;
  if (image) return FileChangeKind::Image;
  return std::nullopt;
}

void on_watch_event(const WatchNotification& note, ChangeChannel& channel, const std::optional<fs::path>& config_dir,
                    const ServerState& state) {
  fs::path md_file = state.current_md_file();
  auto kind = classify_watch_event(note, md_file, config_dir);
  if (!kind) return;
  switch (*kind) {
    case FileChangeKind::CustomCss: write_stderr("[监视] 自定义 CSS 变化，触发换装\n"); break;
    case FileChangeKind::Markdown: write_stderr("[监视] Markdown 文件变化，触发更新\n"); break;
    case FileChangeKind::Image: write_stderr("[监视] 图片文件变化，触发刷新\n"); break;
  }
  channel.send(*kind);
}

// ---- watcher task and refresh ----

void watcher_task(ChangeChannel& channel, const std::shared_ptr<ServerState>& state) {
  write_stderr("[监视] 文件监视器已启动\n");
  for (;;) {
    auto first = channel.receive();
    if (!first) {
      write_stderr("[监视] 文件监视器已停止\n");
      return;
    }
    write_stderr(std::string("[监视] 收到文件变化: ") + file_change_kind_name(*first) + "\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<FileChangeKind> batch{*first};
    while (auto more = channel.try_receive()) {
      write_stderr("[监视] 合并额外文件变化事件\n");
      if (std::find(batch.begin(), batch.end(), *more) == batch.end()) batch.push_back(*more);
    }
    for (FileChangeKind kind : batch) {
      switch (kind) {
        case FileChangeKind::Markdown:
          write_stderr("[监视] 触发 Markdown 更新\n");
          refresh_preview(*state);
          break;
        case FileChangeKind::Image:
          write_stderr("[监视] 触发图片刷新\n");
          state->send_event("reload");
          break;
        case FileChangeKind::CustomCss:
          write_stderr("[监视] 触发自定义 CSS 换装\n");
          state->send_event("custom-css");
          break;
      }
    }
  }
}

std::string render_error_page(std::string_view title, std::string_view error) {
  return "<!DOCTYPE html>\n<html><head><meta charset=\"UTF-8\"></head>\n<body style=\"color:red; padding:40px;\">\n"
         "  <h1>" +
         escape_html_text(title) + "</h1>\n  <pre>" + escape_html_text(error) + "</pre>\n</body></html>";
}

void refresh_preview(ServerState& state) {
  std::string time = local_time_hms();
  fs::path path = state.current_md_file();
  write_stdout("[" + time + "] 渲染: " + path_to_text(path) + "\n");
  bool saved = state.editor_saved.exchange(false);

  std::string error;
  auto text = read_text_fallback(path);
  if (!text) {
    error = "无法读取文件: " + path_to_text(path);
  } else {
    bool unchanged = state.live_edit.write([&](std::optional<LiveEdit>& live) {
      if (!live || live->path != path) return false;
      bool same = lf_only(live->content) == lf_only(*text);
      live.reset();
      return same;
    });
    auto html = render_markdown(*text);
    if (html) {
      // The rendering moves into the state; it is copied only for an HTML output file.
      auto out = state.html_output.get();
      if (!store_if_current(state, path, out ? std::string(*html) : std::move(*html))) return;
      if (out) write_html_output(*out, path, *html, time);
      if (!unchanged) state.send_event(saved ? "preview-update" : "reload");
      return;
    }
    error = html.error();
  }
  write_stderr("渲染失败: " + error + "\n");
  if (!store_if_current(state, path, render_error_page(i18n_t("render.error"), error))) return;
  state.send_event(saved ? "preview-update" : "reload");
}

void initial_render(ServerState& state) { refresh_preview(state); }

void rerender_task(const std::shared_ptr<ServerState>& state) {
  std::thread([state] { refresh_preview(*state); }).detach();
}

std::optional<fs::path> html_output_path(const fs::path& md_file) {
  if (auto out = platform::env_nonempty("MD_HTML_OUTPUT")) return fs::path(*out);
  if (platform::env_get("MD_HTML") == std::optional<std::string>("1")) {
    fs::path p = md_file;
    p.replace_extension("html");
    return p;
  }
  return std::nullopt;
}

void rewatch_for_switch(WatcherHandle& handle, const fs::path& old_md_file, const fs::path& new_md_file) {
  std::lock_guard lock(handle.mutex);
  if (!handle.watcher) return;
  fs::path old_dir = canonical_folder(old_md_file.parent_path());
  fs::path new_dir = canonical_folder(new_md_file.parent_path());
  if (old_dir == new_dir) return;
  (void)handle.watcher->unwatch(old_dir);
  (void)handle.watcher->watch(new_dir);
}

}  // namespace quorel
