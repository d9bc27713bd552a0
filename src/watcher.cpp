#include "watcher.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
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
#include <thread>

#include "config.h"
#include "file_replace.h"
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

// What tells a file that is being written apart from one that is settled.
struct FileStamp {
  bool ok = false;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  ino_t ino = 0;

  bool operator==(const FileStamp&) const = default;
};

FileStamp stamp_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return FileStamp{true, st.st_size, static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                   st.st_ino};
}

// Changed less than this long ago: a writer may still be at work.
constexpr auto SETTLE_TIME = std::chrono::milliseconds(50);
constexpr auto SETTLE_POLL = std::chrono::milliseconds(25);
constexpr auto SETTLE_LIMIT = std::chrono::milliseconds(1000);

bool recently_written(const FileStamp& stamp) {
  auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  // A time ahead of the clock (another machine's) says nothing about a writer.
  const auto age = now - stamp.mtime_ns;
  return age >= 0 && age < std::chrono::nanoseconds(SETTLE_TIME).count();
}

// The document's text. When the file changed during the read, or was written
// a moment before it, a writer is still at work: wait (bounded) until the file
// has been quiet a moment, and read it once more.
Result<std::string> read_settled(const fs::path& path) {
  FileStamp before = stamp_of(path);
  auto text = read_text_fallback(path);
  FileStamp after = stamp_of(path);
  if (!text || !after.ok || (before == after && !recently_written(after))) return text;
  const auto deadline = std::chrono::steady_clock::now() + SETTLE_LIMIT;
  FileStamp last = after;
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(SETTLE_POLL);
    FileStamp now = stamp_of(path);
    if (now == last && !recently_written(now)) break;
    last = now;
  }
  return read_text_fallback(path);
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
  // Opened from disk, the copy runs only its own scripts, as an export does.
  std::string page = with_static_page_policy(compose_page_with_hashes(neutralize_meta_refresh(html), false, true, "{}"));
  (void)replace_file(out, page);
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

// A watched folder that is deleted (or moved away) is waited for: the
// nearest folder above it that exists is watched until it is back, then the
// watch is re-established and its entries are reported as created. The
// parent of each watched folder is watched too, since a folder that a process
// still uses (as its working folder) reports its own deletion only when the
// last use ends.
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
    std::lock_guard lock(mutex_);
    if (auto p = pending_.find(dir); p != pending_.end()) {
      ++p->second;
      return {};
    }
    int wd = ::inotify_add_watch(fd_, dir.c_str(), kMask);
    if (wd < 0) return make_error(path_to_text(dir) + ": " + std::strerror(errno));
    add_use(wd, dir, 1);
    refresh_guards();
    return {};
  }

  Status unwatch(const fs::path& folder) {
    fs::path dir = canonical_folder(folder);
    std::vector<WatchNotification> none;
    std::lock_guard lock(mutex_);
    if (auto p = pending_.find(dir); p != pending_.end()) {
      if (--p->second <= 0) {
        pending_.erase(p);
        rearm_pending(none);
      }
      return {};
    }
    auto it = std::find_if(watches_.begin(), watches_.end(), [&](const auto& w) { return w.second.dir == dir; });
    if (it == watches_.end()) return make_error(path_to_text(dir) + ": not watched");
    if (--it->second.uses > 0) return {};
    int wd = it->first;
    watches_.erase(it);
    refresh_guards();
    release(wd);
    return {};
  }

  int use_count(const fs::path& folder) const {
    fs::path dir = canonical_folder(folder);
    std::lock_guard lock(mutex_);
    if (auto p = pending_.find(dir); p != pending_.end()) return p->second;
    for (const auto& [wd, w] : watches_)
      if (w.dir == dir) return w.uses;
    return 0;
  }

 private:
  static constexpr std::uint32_t kMask = IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                         IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
  static constexpr std::uint32_t kGone = IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF;
  // Added to what a folder's watch already reports: a parent only needs its entries' removal.
  static constexpr std::uint32_t kGuardMask =
      IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_MASK_ADD;

  struct Watch {
    fs::path dir;
    int uses = 0;
  };

  void add_use(int wd, const fs::path& dir, int uses) {
    auto it = watches_.find(wd);
    if (it != watches_.end()) {
      it->second.uses += uses;
    } else {
      watches_[wd] = Watch{dir, uses};
    }
  }

  // Drops the kernel's watch unless it serves another purpose.
  void release(int wd) {
    if (!watches_.contains(wd) && !ancestors_.contains(wd) && !guards_.contains(wd)) (void)::inotify_rm_watch(fd_, wd);
  }

  // Watches the parent of every watched folder, for its deletion.
  void refresh_guards() {
    std::map<int, fs::path> wanted;
    for (const auto& [wd, w] : watches_) {
      fs::path parent = w.dir.parent_path();
      if (parent.empty() || parent == w.dir) continue;
      int pwd = ::inotify_add_watch(fd_, parent.c_str(), kGuardMask);
      if (pwd >= 0) wanted[pwd] = parent;
    }
    std::map<int, fs::path> old = std::move(guards_);
    guards_ = std::move(wanted);
    for (const auto& [wd, dir] : old) release(wd);
  }

  // The watched folder is gone: wait for it to come back.
  void lose(std::map<int, Watch>::iterator it) {
    int wd = it->first;
    pending_[it->second.dir] += it->second.uses;
    watches_.erase(it);
    release(wd);
  }

  // Whether the folder below `ancestor` on the way to `target` exists.
  static bool next_step_exists(const fs::path& ancestor, const fs::path& target) {
    fs::path step = ancestor;
    auto a = ancestor.begin();
    auto t = target.begin();
    for (; a != ancestor.end() && t != target.end(); ++a, ++t) {
    }
    if (t == target.end()) return false;
    step /= *t;
    std::error_code ec;
    return fs::is_directory(step, ec);
  }

  // Tries every folder that is waited for; the ones that are back are watched
  // again (their entries go to `out` as created), the others get a watch on
  // their nearest existing ancestor. Called with the mutex held.
  void rearm_pending(std::vector<WatchNotification>& out) {
    std::map<int, fs::path> wanted;
    auto back = [&](const fs::path& dir, int uses) {
      int wd = ::inotify_add_watch(fd_, dir.c_str(), kMask);
      if (wd < 0) return false;
      add_use(wd, dir, uses);
      std::error_code ec;
      for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        WatchEvent event;
        event.kind = WatchEvent::Kind::Create;
        event.paths.push_back(dir / it->path().filename());
        out.push_back(WatchNotification{std::move(event), {}});
      }
      return true;
    };
    for (auto p = pending_.begin(); p != pending_.end();) {
      if (back(p->first, p->second)) {
        p = pending_.erase(p);
        continue;
      }
      bool is_back = false;
      for (int tries = 0; tries < 16 && !is_back; ++tries) {
        fs::path watched;
        for (fs::path up = p->first.parent_path(); !up.empty(); up = up.parent_path()) {
          int wd = ::inotify_add_watch(fd_, up.c_str(), kMask);
          if (wd >= 0) {
            wanted[wd] = up;
            watched = up;
            break;
          }
          if (up == up.parent_path()) break;
        }
        // It may have come back before the ancestor was watched.
        is_back = back(p->first, p->second);
        // A folder made below the ancestor before its watch was set is never
        // reported by it: look again from there.
        if (is_back || watched.empty() || !next_step_exists(watched, p->first)) break;
      }
      if (is_back) {
        p = pending_.erase(p);
        continue;
      }
      ++p;
    }
    std::map<int, fs::path> old = std::move(ancestors_);
    ancestors_ = std::move(wanted);
    refresh_guards();
    for (const auto& [wd, dir] : old) release(wd);
  }

  // While a folder is waited for, it is also looked for now and then: a folder
  // that comes back while its ancestors are still being deleted and watched
  // can slip between two watches.
  static constexpr int kRecheckMs = 500;

  void recheck_pending() {
    std::vector<WatchNotification> out;
    {
      std::lock_guard lock(mutex_);
      if (pending_.empty()) return;
      rearm_pending(out);
    }
    for (const auto& note : out) callback_(note);
  }

  bool waiting_for_folders() const {
    std::lock_guard lock(mutex_);
    return !pending_.empty();
  }

  void run() {
    alignas(inotify_event) char buf[64 * 1024];
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_read_, POLLIN, 0}};
      int n = ::poll(fds, 2, waiting_for_folders() ? kRecheckMs : -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        callback_(WatchNotification{std::nullopt, std::strerror(errno)});
        return;
      }
      if (n == 0) {
        recheck_pending();
        continue;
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
    std::vector<WatchNotification> out;
    {
      std::lock_guard lock(mutex_);
      bool rearm = false;
      const bool ancestor = ancestors_.contains(ev.wd);
      const bool guard = guards_.contains(ev.wd);
      if (auto it = watches_.find(ev.wd); it != watches_.end()) {
        if (ev.mask & kGone) {
          if (ev.mask & IN_IGNORED) {
            pending_[it->second.dir] += it->second.uses;
            watches_.erase(it);
          } else {
            lose(it);
          }
          rearm = true;
        } else {
          out.push_back(notification_for(ev, it->second.dir));
        }
      }
      if (guard && (ev.mask & (IN_DELETE | IN_MOVED_FROM)) && (ev.mask & IN_ISDIR) && ev.len) {
        const fs::path gone = guards_.at(ev.wd) / std::string(ev.name, ::strnlen(ev.name, ev.len));
        auto it = std::find_if(watches_.begin(), watches_.end(), [&](const auto& w) { return w.second.dir == gone; });
        if (it != watches_.end()) {
          lose(it);
          rearm = true;
        }
      }
      if (ancestor) {
        if (ev.mask & kGone) {
          ancestors_.erase(ev.wd);
          if (!(ev.mask & IN_IGNORED)) release(ev.wd);
          rearm = true;
        } else if ((ev.mask & (IN_CREATE | IN_MOVED_TO)) && (ev.mask & IN_ISDIR)) {
          rearm = true;
        }
      }
      if (guard && (ev.mask & kGone)) rearm = true;
      if (rearm) rearm_pending(out);
    }
    for (const auto& note : out) callback_(note);
  }

  static WatchNotification notification_for(const inotify_event& ev, const fs::path& dir) {
    WatchEvent event;
    if (ev.mask & (IN_CREATE | IN_MOVED_TO)) event.kind = WatchEvent::Kind::Create;
    else if (ev.mask & (IN_DELETE | IN_MOVED_FROM)) event.kind = WatchEvent::Kind::Remove;
    else if (ev.mask & (IN_MODIFY | IN_ATTRIB)) event.kind = WatchEvent::Kind::Modify;
    else event.kind = WatchEvent::Kind::Other;
    std::size_t name_len = ev.len ? ::strnlen(ev.name, ev.len) : 0;
    event.paths.push_back(name_len ? dir / std::string(ev.name, name_len) : dir);
    return WatchNotification{std::move(event), {}};
  }

  int fd_;
  int stop_read_;
  int stop_write_;
  Callback callback_;
  mutable std::mutex mutex_;
  std::map<int, Watch> watches_;
  // Folders waited for (gone for now), with their uses.
  std::map<fs::path, int> pending_;
  // Watches on the nearest existing ancestors of the pending folders.
  std::map<int, fs::path> ancestors_;
  // Watches on the parents of the watched folders.
  std::map<int, fs::path> guards_;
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

namespace {

// The document read and rendered, before anything is stored or sent.
struct Rendering {
  fs::path path;
  Result<std::string> text;
  std::optional<Result<std::string>> html;  // when the text was read
  FileStamp stamp;                          // of the file after the read
};

Rendering render_current(ServerState& state) {
  fs::path path = state.current_md_file();
  auto text = read_settled(path);
  FileStamp stamp = stamp_of(path);
  std::optional<Result<std::string>> html;
  if (text) html = render_markdown(*text);
  return Rendering{std::move(path), std::move(text), std::move(html), stamp};
}

void apply_rendering(ServerState& state, Rendering r) {
  std::string time = local_time_hms();
  const fs::path& path = r.path;
  write_stdout("[" + time + "] 渲染: " + path_to_text(path) + "\n");
  bool saved = state.editor_saved.exchange(false);

  std::string error;
  if (!r.text) {
    error = "无法读取文件: " + path_to_text(path);
  } else {
    const std::string& text = *r.text;
    bool unchanged = state.live_edit.write([&](std::optional<LiveEdit>& live) {
      if (!live || live->path != path) return false;
      bool same = lf_only(live->content) == lf_only(text);
      live.reset();
      return same;
    });
    auto& html = *r.html;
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

constexpr auto MERGE_PAUSE = std::chrono::milliseconds(100);

// Adds what waits in the channel to the batch, in order of first arrival;
// true when a document change was among it.
bool merge_waiting(ChangeChannel& channel, std::vector<FileChangeKind>& batch) {
  bool markdown = false;
  while (auto more = channel.try_receive()) {
    write_stderr("[监视] 合并额外文件变化事件\n");
    markdown = markdown || *more == FileChangeKind::Markdown;
    if (std::find(batch.begin(), batch.end(), *more) == batch.end()) batch.push_back(*more);
  }
  return markdown;
}

}  // namespace

void watcher_task(ChangeChannel& channel, const std::shared_ptr<ServerState>& state,
                  const std::function<void()>& after_early_render) {
  write_stderr("[监视] 文件监视器已启动\n");
  for (;;) {
    auto first = channel.receive();
    if (!first) {
      write_stderr("[监视] 文件监视器已停止\n");
      return;
    }
    const auto pause_end = std::chrono::steady_clock::now() + MERGE_PAUSE;
    write_stderr(std::string("[监视] 收到文件变化: ") + file_change_kind_name(*first) + "\n");
    std::vector<FileChangeKind> batch{*first};
    // A document that has been quiet for the settle time is read and rendered
    // during the rest of the pause; the rendering is used when no change came
    // after the read and the file is still as read.
    std::optional<Rendering> early;
    if (*first == FileChangeKind::Markdown) {
      std::this_thread::sleep_for(SETTLE_TIME);
      merge_waiting(channel, batch);
      early = render_current(*state);
      if (after_early_render) after_early_render();
    }
    std::this_thread::sleep_until(pause_end);
    if (merge_waiting(channel, batch) || (early && stamp_of(early->path) != early->stamp)) early.reset();
    for (FileChangeKind kind : batch) {
      switch (kind) {
        case FileChangeKind::Markdown:
          write_stderr("[监视] 触发 Markdown 更新\n");
          if (early && early->path == state->current_md_file()) {
            apply_rendering(*state, std::move(*early));
          } else {
            refresh_preview(*state);
          }
          early.reset();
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

void refresh_preview(ServerState& state) { apply_rendering(state, render_current(state)); }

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
