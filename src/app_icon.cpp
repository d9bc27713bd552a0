#include "app_icon.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <numbers>
#include <system_error>
#include <thread>

#include "config.h"
#include "file_replace.h"
#include "page_embed.h"
#include "platform/desktop_entry.h"
#include "platform/env.h"
#include "platform/process.h"
#include "platform/shell.h"

namespace quorel {
namespace fs = std::filesystem;

namespace {



constexpr const char* kShellIconPrefix = "shell_icon_";
constexpr const char* kShellIconSuffix = ".ico";
constexpr uint32_t kFittedSide = 256;
constexpr uint32_t kIcoSizes[] = {16, 32, 48, 256};

// How long process exit waits for a running sync.
constexpr std::chrono::seconds kExitWait{10};

// ---- small helpers ----

uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
void put16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
void set32(std::string& buf, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) buf[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The file's bytes, at most `limit` of them; none when it cannot be read.
std::optional<std::string> read_bytes(const fs::path& path, size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string out;
  char buf[65536];
  while (out.size() < limit) {
    in.read(buf, static_cast<std::streamsize>(std::min(sizeof buf, limit - out.size())));
    out.append(buf, static_cast<size_t>(in.gcount()));
    if (!in) break;
  }
  if (in.bad()) return std::nullopt;
  return out;
}

// side * scale rounded half up, at least 1.
uint32_t scaled_side(uint32_t side, double scale) {
  double v = std::floor(static_cast<double>(side) * scale + 0.5);
  return v < 1 ? 1 : static_cast<uint32_t>(v);
}

// ---- Lanczos resampling (radius 3), separable ----

double lanczos3(double x) {
  x = std::fabs(x);
  if (x < 1e-9) return 1.0;
  if (x >= 3.0) return 0.0;
  const double px = std::numbers::pi * x;
  return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

struct Taps {
  size_t first = 0;
  std::vector<float> weights;
};

std::vector<Taps> lanczos_taps(uint32_t src, uint32_t dst) {
  const double ratio = static_cast<double>(src) / dst;
  const double stretch = std::max(ratio, 1.0);
  const double support = 3.0 * stretch;
  std::vector<Taps> out(dst);
  for (uint32_t x = 0; x < dst; ++x) {
    const double center = (x + 0.5) * ratio;
    auto left = static_cast<long>(std::floor(center - support));
    auto right = static_cast<long>(std::ceil(center + support));
    left = std::max(left, 0L);
    right = std::min(right, static_cast<long>(src));
    Taps& t = out[x];
    t.first = static_cast<size_t>(left);
    double sum = 0;
    std::vector<double> w;
    for (long i = left; i < right; ++i) {
      double v = lanczos3((static_cast<double>(i) + 0.5 - center) / stretch);
      w.push_back(v);
      sum += v;
    }
    if (w.empty() || std::fabs(sum) < 1e-12) {
      // Cannot happen for src >= 1; fall back to the nearest pixel.
      t.first = std::min(static_cast<size_t>(center), static_cast<size_t>(src - 1));
      t.weights = {1.0f};
      continue;
    }
    for (double v : w) t.weights.push_back(static_cast<float>(v / sum));
  }
  return out;
}

unsigned char to_u8(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<unsigned char>(std::lround(v));
}

std::vector<unsigned char> resize_lanczos3(const unsigned char* src, uint32_t sw, uint32_t sh, uint32_t dw,
                                           uint32_t dh) {
  const auto hx = lanczos_taps(sw, dw);
  const auto vy = lanczos_taps(sh, dh);
  // Horizontal pass: sh rows of dw pixels.
  std::vector<float> mid(static_cast<size_t>(sh) * dw * 4);
  for (uint32_t y = 0; y < sh; ++y) {
    const unsigned char* row = src + static_cast<size_t>(y) * sw * 4;
    float* out = mid.data() + static_cast<size_t>(y) * dw * 4;
    for (uint32_t x = 0; x < dw; ++x) {
      const Taps& t = hx[x];
      float acc[4] = {0, 0, 0, 0};
      for (size_t k = 0; k < t.weights.size(); ++k) {
        const unsigned char* p = row + (t.first + k) * 4;
        for (int c = 0; c < 4; ++c) acc[c] += t.weights[k] * p[c];
      }
      for (int c = 0; c < 4; ++c) out[x * 4 + static_cast<size_t>(c)] = acc[c];
    }
  }
  // Vertical pass.
  std::vector<unsigned char> dst(static_cast<size_t>(dw) * dh * 4);
  for (uint32_t y = 0; y < dh; ++y) {
    const Taps& t = vy[y];
    unsigned char* out = dst.data() + static_cast<size_t>(y) * dw * 4;
    for (size_t i = 0; i < static_cast<size_t>(dw) * 4; ++i) {
      float acc = 0;
      for (size_t k = 0; k < t.weights.size(); ++k) acc += t.weights[k] * mid[(t.first + k) * dw * 4 + i];
      out[i] = to_u8(acc);
    }
  }
  return dst;
}

// ---- decoding ----

Error invalid_image() { return make_error("not a valid image"); }

bool side_ok(int v) { return v > 0 && static_cast<uint32_t>(v) <= kMaxIconImageSide; }

// Any format stb reads, to 8-bit RGBA.
Result<IconImage> decode_with_stb(std::string_view bytes) {
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  const int len = static_cast<int>(bytes.size());
  int w = 0, h = 0, comp = 0;
  if (!stbi_info_from_memory(data, len, &w, &h, &comp) || !side_ok(w) || !side_ok(h)) return invalid_image();

  IconImage img;
  const auto count = [&] { return static_cast<size_t>(w) * static_cast<size_t>(h) * 4; };
  if (stbi_is_hdr_from_memory(data, len)) {
    float* px = stbi_loadf_from_memory(data, len, &w, &h, &comp, 4);
    if (!px) return invalid_image();
    if (side_ok(w) && side_ok(h)) {
      img.rgba.resize(count());
      for (size_t i = 0; i < img.rgba.size(); ++i) {
        float v = std::clamp(px[i], 0.0f, 1.0f) * 255.0f;
        img.rgba[i] = static_cast<unsigned char>(std::lround(v));
      }
    }
    stbi_image_free(px);
  } else if (stbi_is_16_bit_from_memory(data, len)) {
    stbi_us* px = stbi_load_16_from_memory(data, len, &w, &h, &comp, 4);
    if (!px) return invalid_image();
    if (side_ok(w) && side_ok(h)) {
      img.rgba.resize(count());
      for (size_t i = 0; i < img.rgba.size(); ++i) img.rgba[i] = static_cast<unsigned char>((px[i] + 128u) / 257u);
    }
    stbi_image_free(px);
  } else {
    stbi_uc* px = stbi_load_from_memory(data, len, &w, &h, &comp, 4);
    if (!px) return invalid_image();
    if (side_ok(w) && side_ok(h)) img.rgba.assign(px, px + count());
    stbi_image_free(px);
  }
  if (img.rgba.empty()) return invalid_image();
  img.width = static_cast<uint32_t>(w);
  img.height = static_cast<uint32_t>(h);
  return img;
}

bool is_png(std::string_view b) { return b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8); }

bool is_ico(std::string_view b) {
  return b.size() >= 6 && b[0] == 0 && b[1] == 0 && b[2] == 1 && b[3] == 0 &&
         le16(reinterpret_cast<const unsigned char*>(b.data()) + 4) > 0;
}

// A device-independent bitmap of an icon entry: the colour bitmap (stored at
// double height) followed by the 1-bit transparency mask.
Result<IconImage> decode_ico_dib(std::string_view dib) {
  const auto* d = reinterpret_cast<const unsigned char*>(dib.data());
  if (dib.size() < 40) return invalid_image();
  const uint32_t header = le32(d);
  if (header < 40 || header > dib.size()) return invalid_image();
  const auto width = static_cast<int32_t>(le32(d + 4));
  const auto stored_height = static_cast<int32_t>(le32(d + 8));
  const uint16_t bpp = le16(d + 14);
  const uint32_t compression = le32(d + 16);
  const uint32_t colors_used = le32(d + 32);
  if (width <= 0 || stored_height == 0 || stored_height == INT32_MIN) return invalid_image();
  const bool top_down = stored_height < 0;
  const int32_t height = (top_down ? -stored_height : stored_height) / 2;
  if (!side_ok(width) || !side_ok(height)) return invalid_image();
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return invalid_image();

  uint64_t palette = 0;
  if (bpp <= 8) palette = colors_used ? colors_used : (1u << bpp);
  else palette = colors_used;
  const uint64_t masks = (compression == 3 && header == 40) ? 12 : 0;
  const uint64_t color_offset = header + masks + palette * 4;
  const uint64_t color_stride = (static_cast<uint64_t>(width) * bpp + 31) / 32 * 4;
  const uint64_t mask_offset = color_offset + color_stride * static_cast<uint64_t>(height);
  if (color_offset > dib.size()) return invalid_image();

  // As a BMP file: a file header in front and the true height.
  std::string bmp = "BM";
  put32(bmp, static_cast<uint32_t>(14 + dib.size()));
  put32(bmp, 0);
  put32(bmp, static_cast<uint32_t>(14 + color_offset));
  const size_t header_at = bmp.size();
  bmp.append(dib);
  set32(bmp, header_at + 8, static_cast<uint32_t>(top_down ? -height : height));
  auto img = decode_with_stb(bmp);
  if (!img) return img;
  if (img->width != static_cast<uint32_t>(width) || img->height != static_cast<uint32_t>(height))
    return invalid_image();

  bool opaque = true;
  for (size_t i = 3; i < img->rgba.size(); i += 4) opaque = opaque && img->rgba[i] == 255;
  const uint64_t mask_stride = (static_cast<uint64_t>(width) + 31) / 32 * 4;
  if ((bpp < 32 || opaque) && mask_offset + mask_stride * static_cast<uint64_t>(height) <= dib.size()) {
    for (int32_t row = 0; row < height; ++row) {
      const unsigned char* bits = d + mask_offset + mask_stride * static_cast<uint64_t>(row);
      const int32_t y = top_down ? row : height - 1 - row;
      for (int32_t x = 0; x < width; ++x)
        if (bits[x / 8] & (0x80 >> (x % 8)))
          img->rgba[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4 + 3] = 0;
    }
  }
  return img;
}

// The largest picture of an ICO file (more bits per pixel on a tie).
Result<IconImage> decode_ico(std::string_view bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  const uint16_t count = le16(b + 4);
  if (6 + static_cast<size_t>(count) * 16 > bytes.size()) return invalid_image();
  std::optional<std::string_view> best;
  uint64_t best_key = 0;
  for (uint16_t i = 0; i < count; ++i) {
    const unsigned char* e = b + 6 + static_cast<size_t>(i) * 16;
    const uint32_t w = e[0] ? e[0] : 256, h = e[1] ? e[1] : 256;
    const uint32_t size = le32(e + 8), offset = le32(e + 12);
    if (size == 0 || offset > bytes.size() || size > bytes.size() - offset) continue;
    const uint64_t key = (static_cast<uint64_t>(w) * h << 16) | le16(e + 6);
    if (!best || key > best_key) {
      best = bytes.substr(offset, size);
      best_key = key;
    }
  }
  if (!best) return invalid_image();
  if (is_png(*best)) return decode_with_stb(*best);
  return decode_ico_dib(*best);
}

Result<std::string> png_bytes(const unsigned char* rgba, uint32_t width, uint32_t height) {
  std::string out;
  auto sink = [](void* ctx, void* data, int size) {
    static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), static_cast<size_t>(size));
  };
  if (!stbi_write_png_to_func(sink, &out, static_cast<int>(width), static_cast<int>(height), 4, rgba,
                              static_cast<int>(width * 4)) ||
      out.empty())
    return make_error("encode png");
  return out;
}

// ---- shell icon files ----

// The picture scaled to fit a transparent side x side square, centred, as PNG.
Result<std::string> square_png(std::span<const unsigned char> rgba, uint32_t width, uint32_t height, uint32_t side) {
  const double scale = static_cast<double>(side) / std::max(width, height);
  const uint32_t w = std::min(scaled_side(width, scale), side), h = std::min(scaled_side(height, scale), side);
  const auto picture = resize_lanczos3(rgba.data(), width, height, w, h);
  std::vector<unsigned char> canvas(static_cast<size_t>(side) * side * 4, 0);
  const uint32_t left = (side - w) / 2, top = (side - h) / 2;
  for (uint32_t y = 0; y < h; ++y)
    std::memcpy(&canvas[((top + y) * static_cast<size_t>(side) + left) * 4], &picture[static_cast<size_t>(y) * w * 4],
                static_cast<size_t>(w) * 4);
  return png_bytes(canvas.data(), side, side);
}

bool is_shell_icon_name(const std::string& name) {
  const size_t p = std::strlen(kShellIconPrefix), s = std::strlen(kShellIconSuffix);
  return name.size() >= p + s && name.compare(0, p, kShellIconPrefix) == 0 &&
         name.compare(name.size() - s, s, kShellIconSuffix) == 0;
}

// The number in a shell icon name; 0 when it is not a decimal number below 2^128.
unsigned __int128 shell_icon_stamp(const std::string& name) {
  std::string_view digits(name);
  digits.remove_prefix(std::strlen(kShellIconPrefix));
  digits.remove_suffix(std::strlen(kShellIconSuffix));
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty()) return 0;
  const auto max = ~static_cast<unsigned __int128>(0);
  unsigned __int128 v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    const unsigned d = static_cast<unsigned>(c - '0');
    if (v > (max - d) / 10) return 0;
    v = v * 10 + d;
  }
  return v;
}

uint64_t unix_millis() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  return ms.count() < 0 ? 0 : static_cast<uint64_t>(ms.count());
}

// One icon update at a time in this process.
std::mutex& apply_mutex() {
  static auto* m = new std::mutex;
  return *m;
}

// Start-up sync threads still running, which process exit waits for (bounded).
struct SyncThreads {
  std::mutex m;
  std::condition_variable cv;
  int running = 0;
};

SyncThreads& sync_threads() {
  static auto* s = new SyncThreads;
  return *s;
}

void wait_for_sync_threads() {
  auto& s = sync_threads();
  std::unique_lock<std::mutex> lock(s.m);
  s.cv.wait_for(lock, kExitWait, [&] { return s.running == 0; });
}

void start_sync_thread() {
  static std::once_flag once;
  std::call_once(once, [] { std::atexit(wait_for_sync_threads); });
  auto& s = sync_threads();
  {
    std::lock_guard<std::mutex> lock(s.m);
    ++s.running;
  }
  try {
    std::thread([] {
      pthread_setname_np(pthread_self(), "shell-icon-sync");
      try {
        sync_shortcut_icons();
      } catch (...) {
      }
      auto& st = sync_threads();
      {
        std::lock_guard<std::mutex> lock(st.m);
        --st.running;
      }
      st.cv.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    std::lock_guard<std::mutex> lock(s.m);
    --s.running;
  }
}

[[noreturn]] void builtin_icon_failure(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

// ---- folders and files ----

fs::path app_icon_dir() {
  fs::path parent = config_path().parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

fs::path custom_icon_png_path() { return app_icon_dir() / "app_icon.png"; }

bool has_custom_icon() {
  std::error_code ec;
  return fs::is_regular_file(custom_icon_png_path(), ec);
}

fs::path shortcut_sync_marker_path() { return app_icon_dir() / "_shortcut_sync.marker"; }

// ---- images ----

Result<IconImage> decode_icon_image(std::string_view bytes) {
  if (bytes.size() > kMaxIconFileBytes) return make_error("file too large");
  if (bytes.empty()) return make_error("empty file");
  auto img = is_ico(bytes) ? decode_ico(bytes) : decode_with_stb(bytes);
  if (!img) return img;
  if (img->width > kFittedSide || img->height > kFittedSide) {
    const double scale = static_cast<double>(kFittedSide) / std::max(img->width, img->height);
    const uint32_t w = scaled_side(img->width, scale), h = scaled_side(img->height, scale);
    img->rgba = resize_lanczos3(img->rgba.data(), img->width, img->height, w, h);
    img->width = w;
    img->height = h;
  }
  return img;
}

Result<std::string> encode_multi_size_ico(std::span<const unsigned char> rgba, uint32_t width, uint32_t height) {
  if (width == 0 || height == 0 || rgba.size() != static_cast<uint64_t>(width) * height * 4)
    return make_error("rgba size mismatch");
  std::vector<std::string> frames;
  for (uint32_t side : kIcoSizes) {
    auto png = square_png(rgba, width, height, side);
    if (!png) return make_error("ico frame");
    frames.push_back(std::move(*png));
  }

  std::string out;
  put16(out, 0);
  put16(out, 1);
  put16(out, static_cast<uint32_t>(frames.size()));
  uint64_t offset = 6 + 16 * frames.size();
  for (size_t i = 0; i < frames.size(); ++i) {
    const uint32_t side = kIcoSizes[i];
    if (offset + frames[i].size() > UINT32_MAX) return make_error("encode ico");
    out.push_back(static_cast<char>(side >= 256 ? 0 : side));
    out.push_back(static_cast<char>(side >= 256 ? 0 : side));
    out.push_back(0);
    out.push_back(0);
    put16(out, 0);
    put16(out, 32);
    put32(out, static_cast<uint32_t>(frames[i].size()));
    put32(out, static_cast<uint32_t>(offset));
    offset += frames[i].size();
  }
  for (const auto& f : frames) out += f;
  return out;
}

Result<std::string> encode_icon_png(const IconImage& image) {
  if (image.width == 0 || image.height == 0 ||
      image.rgba.size() != static_cast<uint64_t>(image.width) * image.height * 4)
    return make_error("encode png");
  return png_bytes(image.rgba.data(), image.width, image.height);
}

// ---- shell icon files ----

Result<fs::path> write_shell_icon(std::string_view ico) {
  remove_shell_icons();
  const fs::path dir = app_icon_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  const fs::path path = dir / (kShellIconPrefix + std::to_string(unix_millis()) + kShellIconSuffix);
  if (replace_file(path, ico)) return path;
  return make_error("write shell ico");
}

std::optional<fs::path> latest_shell_icon() {
  std::error_code ec;
  fs::directory_iterator it(app_icon_dir(), ec);
  if (ec) return std::nullopt;
  std::optional<fs::path> best;
  unsigned __int128 best_stamp = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    std::error_code tec;
    if (!is_shell_icon_name(name) || !it->is_regular_file(tec) || it->is_symlink(tec)) continue;
    const auto stamp = shell_icon_stamp(name);
    if (!best || stamp > best_stamp) {
      best = it->path();
      best_stamp = stamp;
    }
  }
  return best;
}

void remove_shell_icons() {
  std::error_code ec;
  std::vector<fs::path> doomed;
  for (fs::directory_iterator it(app_icon_dir(), ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    if (is_shell_icon_name(it->path().filename().string())) doomed.push_back(it->path());
  for (const auto& p : doomed) fs::remove(p, ec);
}

void reset_custom_icon() {
  std::error_code ec;
  fs::remove(custom_icon_png_path(), ec);
  fs::remove(app_icon_dir() / "app_icon.ico", ec);
  remove_shell_icons();
}

// ---- icon references ----

fs::path current_exe_or_default() {
  auto exe = platform::current_executable();
  return exe ? *exe : fs::path("quorel");
}

std::string format_icon_ref(const fs::path& path) {
  std::string s = path.string();
  if (s.find(' ') != std::string::npos) s = "\"" + s + "\"";
  return s + ",0";
}

std::string exe_icon_ref() { return format_icon_ref(current_exe_or_default()); }

std::string default_icon_ref() {
  const fs::path exe = current_exe_or_default();
  const fs::path beside = exe.parent_path() / "quorel.ico";
  std::error_code ec;
  if (fs::exists(beside, ec)) return format_icon_ref(beside);
  return format_icon_ref(exe);
}

std::string registry_icon_ref() {
  if (auto latest = latest_shell_icon()) return format_icon_ref(*latest);
  return default_icon_ref();
}

std::string shortcut_icon_ref() {
  if (auto latest = latest_shell_icon()) return format_icon_ref(*latest);
  return exe_icon_ref();
}

// ---- the desktop entry's icon ----

std::vector<fs::path> collect_app_shortcuts() {
  std::vector<fs::path> out;
  const fs::path entry = platform::desktop_entry_path();
  std::error_code ec;
  if (!entry.empty() && fs::is_regular_file(entry, ec)) out.push_back(entry);
  return out;
}

std::string shortcut_sync_signature(const std::string& icon_ref, const std::vector<fs::path>& shortcuts) {
  std::string s = icon_ref;
  for (const auto& p : shortcuts) s += "\n" + p.string();
  return s;
}

void write_shortcut_sync_marker(const std::string& icon_ref, const std::vector<fs::path>& shortcuts) {
  std::error_code ec;
  fs::create_directories(app_icon_dir(), ec);
  (void)replace_file(shortcut_sync_marker_path(), shortcut_sync_signature(icon_ref, shortcuts));
}

bool shortcut_sync_due() {
  const std::string signature = shortcut_sync_signature(shortcut_icon_ref(), collect_app_shortcuts());
  auto marker = read_bytes(shortcut_sync_marker_path(), signature.size() + 1);
  return !marker || *marker != signature;
}

Status write_desktop_icons() {
  IconImage image;
  if (auto png = read_bytes(custom_icon_png_path(), kMaxIconFileBytes + 1))
    if (auto custom = decode_icon_image(*png)) image = std::move(*custom);
  if (image.rgba.empty()) {
    auto builtin = decode_icon_image(builtin_icon_ico());
    if (!builtin) return make_error(builtin.error());
    image = std::move(*builtin);
  }
  for (unsigned side : platform::DESKTOP_ICON_SIZES) {
    auto png = square_png(image.rgba, image.width, image.height, side);
    if (!png) return make_error("encode png");
    if (Status st = platform::write_desktop_file(platform::desktop_icon_path(side), *png); !st) return st;
  }
  return Status::success();
}

void apply_shell_icon(const std::string& /*registry_ref*/, const std::string& shortcut_ref) {
  std::lock_guard<std::mutex> guard(apply_mutex());
  // The desktop entry names its icon by theme name; new files under that
  // name are what changes it.
  const auto entries = collect_app_shortcuts();
  bool ok = true;
  if (!entries.empty()) {
    ok = static_cast<bool>(write_desktop_icons());
    platform::refresh_desktop_caches();
  }
  if (ok) write_shortcut_sync_marker(shortcut_ref, entries);
  platform::shell_change_notify();
}

void sync_shortcut_icons() { apply_shell_icon(registry_icon_ref(), shortcut_icon_ref()); }

void wait_for_shell_icon_sync() { wait_for_sync_threads(); }

void refresh_custom_shell_icon() {
  if (!has_custom_icon()) return;
  if (!latest_shell_icon()) {
    // Rebuild the shell icon from app_icon.png; any failure leaves it missing.
    if (auto png = read_bytes(custom_icon_png_path(), kMaxIconFileBytes + 1)) {
      if (auto img = decode_icon_image(*png)) {
        if (auto ico = encode_multi_size_ico(img->rgba, img->width, img->height)) {
          std::error_code ec;
          fs::create_directories(app_icon_dir(), ec);
          (void)write_shell_icon(*ico);
        }
      }
    }
  }
  if (shortcut_sync_due()) start_sync_thread();
}

// ---- window icon ----

std::string_view builtin_icon_ico() { return embedded::page_app_icon_ico(); }

Result<IconImage> window_icon_from_rgba(std::vector<unsigned char> rgba, uint32_t width, uint32_t height) {
  if (width == 0 || height == 0 || rgba.size() % 4 != 0 || rgba.size() / 4 != static_cast<uint64_t>(width) * height)
    return make_error("invalid icon rgba");
  return IconImage{width, height, std::move(rgba)};
}

IconImage load_window_icon() {
  if (auto png = read_bytes(custom_icon_png_path(), kMaxIconFileBytes + 1)) {
    if (auto img = decode_icon_image(*png)) {
      if (auto icon = window_icon_from_rgba(std::move(img->rgba), img->width, img->height)) return std::move(*icon);
    }
  }
  auto builtin = decode_icon_image(builtin_icon_ico());
  if (!builtin) builtin_icon_failure("builtin icon.ico");
  auto icon = window_icon_from_rgba(std::move(builtin->rgba), builtin->width, builtin->height);
  if (!icon) builtin_icon_failure("builtin icon rgba");
  return std::move(*icon);
}

}  // namespace quorel
