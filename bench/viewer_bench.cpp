// The viewer end to end through the real binary (no display): from process
// start to the first answered GET /, `quorel --help` to its exit beside an
// empty program (the floor: process creation alone), and from a save of a
// 1 MB document to its "reload" event on /_events (the watcher's 100 ms
// merge pause included).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_docs.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// An isolated per-user root and one viewer process on a document in it.
class ViewerProcess {
 public:
  ViewerProcess(const fs::path& root, const fs::path& doc, int port) : root_(root), port_(port) {
    std::vector<std::string> env_s;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      for (const char* drop : {"DISPLAY=", "WAYLAND_DISPLAY=", "APPDATA=", "LOCALAPPDATA=", "HOME=", "XDG_",
                               "PORT=", "MD_HTML", "USERPROFILE="})
        if (kv.rfind(drop, 0) == 0) kv.clear();
      if (!kv.empty()) env_s.push_back(kv);
    }
    env_s.push_back("APPDATA=" + (root / "roaming").string());
    env_s.push_back("LOCALAPPDATA=" + (root / "local").string());
    env_s.push_back("HOME=" + (root / "home").string());
    env_s.push_back("XDG_RUNTIME_DIR=" + (root / "run").string());
    env_s.push_back("QUOREL_REGISTRY_FILE=" + (root / "registry.json").string());
    env_s.push_back("PORT=" + std::to_string(port));
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string bin = QUOREL_BIN, arg = doc.string();
    char* argv[] = {bin.data(), arg.data(), nullptr};
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    int rc = posix_spawn(&pid_, bin.c_str(), &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    out_ = out[0];
    if (rc != 0) throw std::runtime_error("cannot start quorel");
  }
  ~ViewerProcess() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    close(out_);
  }
  // Waits for the banner's address with the page key, then asks for the page
  // as a user's browser would: GET / answered with 200.
  bool wait_for_page(std::chrono::milliseconds timeout) const {
    auto deadline = Clock::now() + timeout;
    std::string banner, key;
    while (key.empty()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buf[4096];
      ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) return false;
      banner.append(buf, static_cast<size_t>(n));
      auto at = banner.find("/?key=");
      if (at == std::string::npos) continue;
      auto end = banner.find_first_not_of("0123456789abcdef", at + 6);
      if (end != std::string::npos) key = banner.substr(at + 6, end - at - 6);
    }
    httplib::Client c("127.0.0.1", port_);
    auto r = c.Get("/?key=" + key);
    return r && r->status == 200;
  }
  int port() const { return port_; }

 private:
  fs::path root_;
  pid_t pid_ = -1;
  int out_ = -1;
  int port_;
};

// GET /_events over a raw socket, waiting for a given event text.
class EventStream {
 public:
  explicit EventStream(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("connect");
    std::string req = "GET /_events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    send(fd_, req.data(), req.size(), MSG_NOSIGNAL);
    if (!wait_for("connected", 5s)) throw std::runtime_error("no event stream");
  }
  ~EventStream() { close(fd_); }
  bool wait_for(const std::string& text, std::chrono::milliseconds timeout) {
    const std::string needle = "data: " + text + "\n";
    auto deadline = Clock::now() + timeout;
    for (;;) {
      if (auto pos = buffer_.find(needle); pos != std::string::npos) {
        buffer_.erase(0, pos + needle.size());
        return true;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buf[4096];
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return false;
      buffer_.append(buf, static_cast<size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  std::string buffer_;
};

struct TempRoot {
  fs::path path;
  TempRoot() {
    std::string tmpl = (fs::temp_directory_path() / "quorel-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    path = tmpl;
  }
  ~TempRoot() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

void BM_StartToFirstPage(benchmark::State& state) {
  TempRoot root;
  fs::path doc = root.path / "docs" / "doc.md";
  write_file(doc, bench_docs::mixed_document(10 * 1024));
  // The first start in a new per-user folder does its one-time set-up; the
  // starts measured are the ones after it.
  {
    ViewerProcess first(root.path, doc, free_port());
    if (!first.wait_for_page(20s)) {
      state.SkipWithError("the viewer did not answer");
      return;
    }
  }
  for (auto _ : state) {
    auto started = Clock::now();
    ViewerProcess viewer(root.path, doc, free_port());
    if (!viewer.wait_for_page(20s)) {
      state.SkipWithError("the viewer did not answer");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
  }
}
BENCHMARK(BM_StartToFirstPage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// Runs a program to its exit, its output dropped.
bool run_to_exit(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  return rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_StartEmptyProgram(benchmark::State& state) {
  for (auto _ : state) {
    if (!run_to_exit({"/bin/true"})) state.SkipWithError("/bin/true failed");
  }
}
BENCHMARK(BM_StartEmptyProgram)->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_StartHelp(benchmark::State& state) {
  for (auto _ : state) {
    if (!run_to_exit({QUOREL_BIN, "--help"})) state.SkipWithError("quorel --help failed");
  }
}
BENCHMARK(BM_StartHelp)->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_SaveToReload1MB(benchmark::State& state) {
  TempRoot root;
  fs::path doc = root.path / "docs" / "doc.md";
  const std::string body = bench_docs::mixed_document(1024 * 1024);
  write_file(doc, body);
  ViewerProcess viewer(root.path, doc, free_port());
  if (!viewer.wait_for_page(20s)) {
    state.SkipWithError("the viewer did not answer");
    return;
  }
  EventStream events(viewer.port());
  int n = 0;
  for (auto _ : state) {
    // Saved as editors do: a sibling written, then renamed over the document.
    std::string text = body + "\nsave " + std::to_string(++n) + "\n";
    write_file(root.path / "docs" / ".doc.md.swp", text);
    auto started = Clock::now();
    fs::rename(root.path / "docs" / ".doc.md.swp", doc);
    if (!events.wait_for("reload", 20s)) {
      state.SkipWithError("no reload event");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
    std::this_thread::sleep_for(200ms);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_SaveToReload1MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
