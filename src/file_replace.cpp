#include "file_replace.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "text_util.h"

namespace quorel {
namespace fs = std::filesystem;

namespace {

// More links than this in a row count as a loop, as the kernel's own limit.
constexpr int MAX_LINK_HOPS = 40;
// The marker between a hidden sibling's file name and its writer's process id.
constexpr std::string_view STRAY_MARK = ".quorel-";
constexpr std::string_view STRAY_SUFFIX = ".tmp";

std::string errno_text(int err) { return std::error_code(err, std::system_category()).message(); }

Status failure(int err) { return make_error(errno_text(err)); }

// The file a write to `path` lands in: symbolic links followed to their end,
// dangling ones included.
fs::path link_target(fs::path path) {
  for (int hop = 0; hop < MAX_LINK_HOPS; ++hop) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec))) break;
    fs::path next = fs::read_symlink(path, ec);
    if (ec) break;
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return path;
}

// The process's umask, read without changing it (other threads may be creating files).
mode_t current_umask() {
  static const mode_t mask = [] {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    }
    return static_cast<mode_t>(022);
  }();
  return mask;
}

int write_at(int fd, std::string_view bytes, off_t offset) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

bool read_exact(int fd, std::string& out, std::size_t size) {
  out.resize(size);
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd, out.data() + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void sync_folder(const fs::path& folder) {
  int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  (void)::fsync(dir);
  ::close(dir);
}

// Makes sure `size` bytes fit in the file before its content is touched. The
// reservation keeps the file's size; a failed one gives its blocks back.
int reserve_space(int fd, off_t old_size, std::size_t size) {
  if (size == 0) return 0;
  if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0) return 0;
  int err = errno;
  if (err == EOPNOTSUPP || err == ENOSYS) {
    // No reservation on this file system: the free space must cover the growth.
    struct statvfs vfs {};
    if (::fstatvfs(fd, &vfs) != 0) return 0;
    const unsigned long long growth = size > static_cast<std::size_t>(old_size) ? size - old_size : 0;
    const unsigned long long free_bytes = static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize;
    return free_bytes > growth + 65536 ? 0 : ENOSPC;
  }
  (void)::ftruncate(fd, old_size);
  return err;
}

std::mutex& journal_mutex() {
  static auto* m = new std::mutex;
  return *m;
}

fs::path& journal_folder() {
  static auto* folder = new fs::path;
  return *folder;
}

constexpr std::string_view JOURNAL_SUFFIX = ".rewrite";

// The copy that lets a rewrite of `target` cut short be completed later:
// "{path}\n{dev} {ino}\n" and the new content. Empty when there is no journal.
fs::path write_journal(const fs::path& target, const struct stat& st, std::string_view bytes) {
  fs::path folder;
  {
    std::lock_guard lock(journal_mutex());
    folder = journal_folder();
  }
  if (folder.empty()) return {};
  std::error_code ec;
  fs::create_directories(folder, ec);
  fs::path entry = folder / (std::to_string(st.st_dev) + "-" + std::to_string(st.st_ino) + "." +
                             std::to_string(::getpid()) + std::string(JOURNAL_SUFFIX));
  std::string text = fs::absolute(target, ec).string() + "\n" + std::to_string(st.st_dev) + " " +
                     std::to_string(st.st_ino) + "\n";
  text.append(bytes);
  // Best effort: without the copy the rewrite still cannot lose the old content to a full disk.
  if (!replace_file(entry, text)) return {};
  return entry;
}

Status rewrite_in_place_unjournaled(const fs::path& target, std::string_view bytes, bool journal);

}  // namespace

void set_rewrite_journal_folder(const fs::path& folder) {
  std::lock_guard lock(journal_mutex());
  journal_folder() = folder;
}

void finish_interrupted_rewrites() {
  fs::path folder;
  {
    std::lock_guard lock(journal_mutex());
    folder = journal_folder();
  }
  if (folder.empty()) return;
  std::error_code ec;
  std::vector<std::pair<fs::file_time_type, fs::path>> entries;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.ends_with(JOURNAL_SUFFIX)) continue;
    // "{dev}-{ino}.{pid}.rewrite": a writer still running finishes its own.
    std::string stem = name.substr(0, name.size() - JOURNAL_SUFFIX.size());
    auto dot = stem.rfind('.');
    if (dot == std::string::npos) continue;
    std::string digits = stem.substr(dot + 1);
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = static_cast<pid_t>(std::stol(digits));
    if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno == EPERM) continue;
    std::error_code tec;
    entries.emplace_back(fs::last_write_time(it->path(), tec), it->path());
  }
  // Oldest first: of two for one file, the newer content stays.
  std::sort(entries.begin(), entries.end());
  for (const auto& [time, entry] : entries) {
    auto text = read_file_bytes(entry);
    if (text) {
      auto first = text->find('\n');
      auto second = first == std::string::npos ? std::string::npos : text->find('\n', first + 1);
      if (second != std::string::npos) {
        const fs::path target = text->substr(0, first);
        const std::string ids = text->substr(first + 1, second - first - 1);
        struct stat st {};
        // Only the very file the copy was made for.
        if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ids == std::to_string(st.st_dev) + " " + std::to_string(st.st_ino)) {
          (void)rewrite_in_place_unjournaled(target, std::string_view(*text).substr(second + 1), false);
        }
      }
    }
    fs::remove(entry, ec);
  }
}

namespace {

// Rewrites the file itself, for when its name cannot be replaced. The old
// content is read first and written back should the new one fail half-way.
Status rewrite_in_place(const fs::path& target, std::string_view bytes) {
  return rewrite_in_place_unjournaled(target, bytes, true);
}

Status rewrite_in_place_unjournaled(const fs::path& target, std::string_view bytes, bool journal) {
  int fd = ::open(target.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return failure(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return failure(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  }
  std::string before;
  if (!read_exact(fd, before, static_cast<std::size_t>(st.st_size))) {
    int err = errno ? errno : EIO;
    ::close(fd);
    return failure(err);
  }
  if (int err = reserve_space(fd, st.st_size, bytes.size())) {
    ::close(fd);
    return failure(err);
  }
  const fs::path entry = journal ? write_journal(target, st, bytes) : fs::path();
  auto drop_entry = [&] {
    std::error_code ec;
    if (!entry.empty()) fs::remove(entry, ec);
  };
  int err = write_at(fd, bytes, 0);
  if (!err && ::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) err = errno;
  if (!err && ::fsync(fd) != 0) err = errno;
  if (err) {
    // Put the old content back: its blocks were the file's a moment ago.
    (void)write_at(fd, before, 0);
    (void)::ftruncate(fd, static_cast<off_t>(before.size()));
    (void)::fsync(fd);
    ::close(fd);
    drop_entry();
    return failure(err);
  }
  drop_entry();
  if (::close(fd) != 0) return failure(errno);
  return Status::success();
}

// Creates the sibling that is renamed over `target`; -1 with errno on failure.
int create_sibling(const fs::path& target, const ReplaceOptions& options, std::string& name) {
  if (!options.temp_extension.empty()) {
    fs::path tmp = target;
    tmp.replace_extension("." + options.temp_extension);
    name = tmp.string();
    return ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  }
  const fs::path folder = target.parent_path();
  std::string pattern = (folder / ("." + target.filename().string() + std::string(STRAY_MARK) +
                                   std::to_string(::getpid()) + "-XXXXXX" + std::string(STRAY_SUFFIX)))
                            .string();
  std::vector<char> tmpl(pattern.begin(), pattern.end());
  tmpl.push_back('\0');
  int fd = ::mkostemps(tmpl.data(), static_cast<int>(STRAY_SUFFIX.size()), O_CLOEXEC);
  if (fd >= 0) name = tmpl.data();
  return fd;
}

bool process_alive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

}  // namespace

Status replace_file(const fs::path& path, std::string_view bytes, const ReplaceOptions& options) {
  const fs::path target = link_target(path);
  struct stat old {};
  bool exists = ::stat(target.c_str(), &old) == 0;
  if (exists && options.only_if_missing) return Status::success();
  if (exists && S_ISDIR(old.st_mode)) return failure(EISDIR);
  if (exists && !S_ISREG(old.st_mode)) return make_error(target.string() + ": not a regular file");
  // Other names of a hard-linked file must keep seeing the new text.
  if (exists && old.st_nlink > 1) return rewrite_in_place(target, bytes);

  std::string tmp;
  int fd = create_sibling(target, options, tmp);
  if (fd < 0) {
    int err = errno;
    // A folder without write access: the file itself may still be writable.
    if (exists && (err == EACCES || err == EPERM)) return rewrite_in_place(target, bytes);
    return failure(err);
  }
  auto fail = [&](int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return failure(err);
  };
  if (exists) {
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) (void)::fchown(fd, old.st_uid, old.st_gid);
    if (::fchmod(fd, old.st_mode & 07777) != 0) return fail(errno);
  } else if (::fchmod(fd, options.new_mode & ~current_umask() & 07777) != 0) {
    return fail(errno);
  }
  if (int err = write_all_bytes(fd, bytes)) return fail(err);
  if (options.durable && ::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return failure(err);
  }
  const int moved = options.only_if_missing
                        ? ::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE)
                        : ::rename(tmp.c_str(), target.c_str());
  if (moved != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    if (options.only_if_missing && err == EEXIST) return Status::success();
    // A name that cannot be replaced (a mount point): the file itself can still be rewritten.
    if (exists && err == EBUSY) return rewrite_in_place(target, bytes);
    return failure(err);
  }
  if (options.durable) sync_folder(target.parent_path());
  return Status::success();
}

void remove_stray_temp_files(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  std::vector<fs::path> doomed;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (name.size() < 2 || name[0] != '.' || !name.ends_with(STRAY_SUFFIX)) continue;
    auto mark = name.rfind(STRAY_MARK);
    if (mark == std::string::npos || mark == 0) continue;
    // ".{name}.quorel-{pid}-XXXXXX.tmp"
    std::string rest = name.substr(mark + STRAY_MARK.size());
    auto dash = rest.find('-');
    if (dash == std::string::npos || dash == 0 || rest.size() != dash + 7 + STRAY_SUFFIX.size()) continue;
    std::string digits = rest.substr(0, dash);
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9) continue;
    if (process_alive(static_cast<pid_t>(std::stol(digits)))) continue;
    if (!fs::is_regular_file(fs::symlink_status(it->path(), ec))) continue;
    doomed.push_back(it->path());
  }
  for (const auto& p : doomed) fs::remove(p, ec);
}

void remove_stray_file(const fs::path& folder, const std::string& name) {
  std::error_code ec;
  const fs::path p = folder / name;
  if (fs::is_regular_file(fs::symlink_status(p, ec))) fs::remove(p, ec);
}

}  // namespace quorel
