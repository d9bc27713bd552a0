#include "app_icon.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <tuple>

#include <gtest/gtest.h>

#include "platform/desktop_entry.h"
#include "support/headless_viewer.h"
#include "support/test_support.h"

namespace quorel {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;


// ---- image fixtures ----

using Painter = std::function<void(uint32_t x, uint32_t y, unsigned char* px)>;

IconImage paint(uint32_t w, uint32_t h, const Painter& fn) {
  IconImage img{w, h, std::vector<unsigned char>(static_cast<size_t>(w) * h * 4)};
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) fn(x, y, &img.rgba[(static_cast<size_t>(y) * w + x) * 4]);
  return img;
}

IconImage solid(uint32_t w, uint32_t h, unsigned char r, unsigned char g, unsigned char b, unsigned char a = 255) {
  return paint(w, h, [&](uint32_t, uint32_t, unsigned char* p) {
    p[0] = r;
    p[1] = g;
    p[2] = b;
    p[3] = a;
  });
}

void sink(void* ctx, void* data, int size) {
  static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

std::string png_of(const IconImage& img) {
  std::string out;
  stbi_write_png_to_func(sink, &out, static_cast<int>(img.width), static_cast<int>(img.height), 4, img.rgba.data(),
                         static_cast<int>(img.width * 4));
  return out;
}

std::string png_gray(uint32_t w, uint32_t h, unsigned char v) {
  std::vector<unsigned char> px(static_cast<size_t>(w) * h, v);
  std::string out;
  stbi_write_png_to_func(sink, &out, static_cast<int>(w), static_cast<int>(h), 1, px.data(), static_cast<int>(w));
  return out;
}

std::string bmp_rgb(uint32_t w, uint32_t h, unsigned char r, unsigned char g, unsigned char b) {
  std::vector<unsigned char> px;
  for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) px.insert(px.end(), {r, g, b});
  std::string out;
  stbi_write_bmp_to_func(sink, &out, static_cast<int>(w), static_cast<int>(h), 3, px.data());
  return out;
}

void be32(std::string& s, uint32_t v) {
  for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void le16(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void le32(std::string& s, uint32_t v) {
  le16(s, v & 0xFFFF);
  le16(s, v >> 16);
}

uint32_t crc32(std::string_view data) {
  uint32_t c = 0xFFFFFFFF;
  for (unsigned char b : data) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

// A 16-bit grey PNG whose samples all equal `v` (stored deflate blocks).
std::string png_gray16(uint32_t w, uint32_t h, uint16_t v) {
  std::string raw;
  for (uint32_t y = 0; y < h; ++y) {
    raw.push_back(0);
    for (uint32_t x = 0; x < w; ++x) {
      raw.push_back(static_cast<char>(v >> 8));
      raw.push_back(static_cast<char>(v & 0xFF));
    }
  }
  std::string z = "\x78\x01";
  z.push_back(1);
  le16(z, static_cast<uint32_t>(raw.size()));
  le16(z, static_cast<uint32_t>(~raw.size() & 0xFFFF));
  z += raw;
  uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  be32(z, (b << 16) | a);
  auto chunk = [](std::string& out, const char* kind, const std::string& data) {
    be32(out, static_cast<uint32_t>(data.size()));
    std::string body = std::string(kind) + data;
    out += body;
    be32(out, crc32(body));
  };
  std::string ihdr;
  be32(ihdr, w);
  be32(ihdr, h);
  ihdr += std::string("\x10\x00\x00\x00\x00", 5);
  std::string out("\x89PNG\r\n\x1a\n", 8);
  chunk(out, "IHDR", ihdr);
  chunk(out, "IDAT", z);
  chunk(out, "IEND", "");
  return out;
}

// ICO container around ready-made entries (width byte, height byte, bpp, data).
struct RawEntry {
  uint8_t w, h;
  uint16_t bpp;
  std::string data;
};
std::string ico_of(const std::vector<RawEntry>& entries) {
  std::string out;
  le16(out, 0);
  le16(out, 1);
  le16(out, static_cast<uint32_t>(entries.size()));
  uint32_t offset = static_cast<uint32_t>(6 + 16 * entries.size());
  for (const auto& e : entries) {
    out.push_back(static_cast<char>(e.w));
    out.push_back(static_cast<char>(e.h));
    out.push_back(0);
    out.push_back(0);
    le16(out, 1);
    le16(out, e.bpp);
    le32(out, static_cast<uint32_t>(e.data.size()));
    le32(out, offset);
    offset += static_cast<uint32_t>(e.data.size());
  }
  for (const auto& e : entries) out += e.data;
  return out;
}

struct IcoEntry {
  unsigned width, height, colors, reserved, planes, bpp;
  uint32_t size, offset;
};

uint32_t rd16(const std::string& s, size_t at) {
  return static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8);
}
uint32_t rd32(const std::string& s, size_t at) { return rd16(s, at) | (rd16(s, at + 2) << 16); }

// Parses the ICO header and directory; fails the test on a malformed header.
std::vector<IcoEntry> parse_ico(const std::string& ico) {
  EXPECT_GE(ico.size(), 6u);
  EXPECT_EQ(rd16(ico, 0), 0u);
  EXPECT_EQ(rd16(ico, 2), 1u);
  std::vector<IcoEntry> out;
  const uint32_t n = rd16(ico, 4);
  for (uint32_t i = 0; i < n; ++i) {
    size_t at = 6 + 16 * i;
    out.push_back({static_cast<unsigned char>(ico[at]), static_cast<unsigned char>(ico[at + 1]),
                   static_cast<unsigned char>(ico[at + 2]), static_cast<unsigned char>(ico[at + 3]),
                   rd16(ico, at + 4), rd16(ico, at + 6), rd32(ico, at + 8), rd32(ico, at + 12)});
  }
  return out;
}

struct Decoded {
  int w = 0, h = 0;
  std::vector<unsigned char> px;
  const unsigned char* at(int x, int y) const { return &px[(static_cast<size_t>(y) * w + x) * 4]; }
};

Decoded stb_decode(std::string_view bytes) {
  Decoded d;
  int comp = 0;
  stbi_uc* p = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()),
                                     &d.w, &d.h, &comp, 4);
  if (!p) return d;
  d.px.assign(p, p + static_cast<size_t>(d.w) * d.h * 4);
  stbi_image_free(p);
  return d;
}

// Checks the four frames of a shell icon; gives the decoded frames by size.
std::vector<Decoded> check_shell_ico(const std::string& ico) {
  auto entries = parse_ico(ico);
  EXPECT_EQ(entries.size(), 4u);
  if (entries.size() != 4) return {};
  const unsigned sizes[] = {16, 32, 48, 256};
  std::vector<Decoded> frames;
  uint32_t expected_offset = 70;
  for (size_t i = 0; i < 4; ++i) {
    const auto& e = entries[i];
    SCOPED_TRACE("frame " + std::to_string(sizes[i]));
    EXPECT_EQ(e.width, sizes[i] % 256);
    EXPECT_EQ(e.height, sizes[i] % 256);
    EXPECT_EQ(e.colors, 0u);
    EXPECT_EQ(e.reserved, 0u);
    EXPECT_EQ(e.planes, 0u);
    EXPECT_EQ(e.bpp, 32u);
    EXPECT_EQ(e.offset, expected_offset);
    expected_offset += e.size;
    EXPECT_LE(static_cast<size_t>(e.offset) + e.size, ico.size());
    std::string data = ico.substr(e.offset, e.size);
    EXPECT_EQ(data.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    Decoded d = stb_decode(data);
    EXPECT_EQ(d.w, static_cast<int>(sizes[i]));
    EXPECT_EQ(d.h, static_cast<int>(sizes[i]));
    frames.push_back(std::move(d));
  }
  EXPECT_EQ(expected_offset, ico.size());
  return frames;
}

// ---- fixture ----

class AppIconTest : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv appdata{"APPDATA", (dir / "roaming").string()};
  ScopedEnv local{"LOCALAPPDATA", (dir / "local").string()};
  ScopedEnv profile{"USERPROFILE", std::nullopt};
  ScopedEnv home{"HOME", (dir / "home").string()};
  ScopedEnv data_home{"XDG_DATA_HOME", (dir / "home/.local/share").string()};
  ScopedEnv config_home{"XDG_CONFIG_HOME", (dir / "home/.config").string()};
  ScopedEnv notify{"QUOREL_SHELL_NOTIFY_LOG", (dir / "notify.log").string()};

  fs::path icon_dir() const { return dir / "roaming" / "quorel"; }
  fs::path entry() const { return dir / "home/.local/share/applications/quorel.desktop"; }

  // The colour of the centre pixel of the theme icon of that size.
  static std::vector<unsigned char> theme_icon_centre(unsigned side) {
    Decoded d = stb_decode(read_file(platform::desktop_icon_path(side)));
    if (d.w != static_cast<int>(side) || d.h != static_cast<int>(side)) return {};
    const size_t at = (static_cast<size_t>(side / 2) * side + side / 2) * 4;
    return {d.px.begin() + static_cast<std::ptrdiff_t>(at), d.px.begin() + static_cast<std::ptrdiff_t>(at) + 4};
  }
};

// ---- decoding and the ICO container ----

TEST_F(AppIconTest, WideImageIsFittedAndCentredInEveryFrame) {
  auto img = decode_icon_image(png_of(solid(512, 256, 200, 30, 40)));
  ASSERT_TRUE(img) << img.error();
  EXPECT_EQ(img->width, 256u);
  EXPECT_EQ(img->height, 128u);
  EXPECT_EQ(img->rgba[0], 200);
  EXPECT_EQ(img->rgba[3], 255);

  auto ico = encode_multi_size_ico(img->rgba, img->width, img->height);
  ASSERT_TRUE(ico) << ico.error();
  auto frames = check_shell_ico(*ico);
  ASSERT_EQ(frames.size(), 4u);
  for (const auto& f : frames) {
    SCOPED_TRACE("size " + std::to_string(f.w));
    const int top = f.h / 4, bottom = top + f.h / 2;  // the picture is S x S/2
    for (int y = 0; y < f.h; ++y) {
      const bool inside = y >= top && y < bottom;
      for (int x : {0, f.w / 2, f.w - 1}) {
        const unsigned char* p = f.at(x, y);
        EXPECT_EQ(p[3], inside ? 255 : 0) << "x=" << x << " y=" << y;
        if (inside) {
          EXPECT_EQ(p[0], 200);
        }
      }
    }
  }
}

TEST_F(AppIconTest, SmallImageIsKeptAndScaledUpIntoFrames) {
  // A tall 10 x 20 picture: left half red, right half blue.
  auto source = paint(10, 20, [](uint32_t x, uint32_t, unsigned char* p) {
    p[0] = x < 5 ? 255 : 0;
    p[1] = 0;
    p[2] = x < 5 ? 0 : 255;
    p[3] = 255;
  });
  auto img = decode_icon_image(png_of(source));
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 10u);
  EXPECT_EQ(img->height, 20u);
  EXPECT_EQ(img->rgba, source.rgba);

  auto ico = encode_multi_size_ico(img->rgba, img->width, img->height);
  ASSERT_TRUE(ico);
  auto frames = check_shell_ico(*ico);
  ASSERT_EQ(frames.size(), 4u);
  const Decoded& f = frames[3];  // 256: a 128 x 256 picture from x = 64
  EXPECT_EQ(f.at(63, 128)[3], 0);
  EXPECT_EQ(f.at(64, 128)[3], 255);
  EXPECT_EQ(f.at(191, 128)[3], 255);
  EXPECT_EQ(f.at(192, 128)[3], 0);
  EXPECT_EQ(f.at(70, 10)[0], 255);
  EXPECT_EQ(f.at(185, 10)[2], 255);
}

TEST_F(AppIconTest, DecodesTheUsualFormatsToRgba) {
  struct Case {
    const char* name;
    std::string bytes;
    uint32_t w, h;
    unsigned char r, g, b, a;
  };
  // A 2 x 2 24-bit icon bitmap with its mask hiding the bottom-left pixel.
  std::string dib;
  le32(dib, 40);
  le32(dib, 2);
  le32(dib, 4);  // double height: colour rows and mask rows
  le16(dib, 1);
  le16(dib, 24);
  le32(dib, 0);
  le32(dib, 0);
  le32(dib, 0);
  le32(dib, 0);
  le32(dib, 0);
  le32(dib, 0);
  for (int row = 0; row < 2; ++row) dib += std::string("\x30\x20\x10\x30\x20\x10\0\0", 8);  // B G R, padded
  dib += std::string("\x80\0\0\0", 4);  // mask, bottom row first: x = 0 hidden
  dib += std::string("\0\0\0\0", 4);
  const std::string dib_ico = ico_of({{2, 2, 24, dib}});

  const std::vector<Case> cases = {
      {"png", png_of(solid(3, 2, 1, 2, 3, 4)), 3, 2, 1, 2, 3, 4},
      {"grey png", png_gray(4, 4, 77), 4, 4, 77, 77, 77, 255},
      {"16-bit png", png_gray16(2, 2, 0x00FF), 2, 2, 1, 1, 1, 255},
      {"bmp", bmp_rgb(5, 3, 9, 8, 7), 5, 3, 9, 8, 7, 255},
      {"ico with png entries", ico_of({{16, 16, 32, png_of(solid(16, 16, 1, 1, 1))},
                                       {0, 0, 32, png_of(solid(256, 256, 5, 6, 7))},
                                       {32, 32, 32, png_of(solid(32, 32, 2, 2, 2))}}),
       256, 256, 5, 6, 7, 255},
      {"ico with a bitmap entry", dib_ico, 2, 2, 0x10, 0x20, 0x30, 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto img = decode_icon_image(c.bytes);
    ASSERT_TRUE(img) << img.error();
    EXPECT_EQ(img->width, c.w);
    EXPECT_EQ(img->height, c.h);
    ASSERT_EQ(img->rgba.size(), static_cast<size_t>(c.w) * c.h * 4);
    // The top-right pixel.
    const unsigned char* p = &img->rgba[(c.w - 1) * 4];
    EXPECT_EQ(p[0], c.r);
    EXPECT_EQ(p[1], c.g);
    EXPECT_EQ(p[2], c.b);
    EXPECT_EQ(p[3], c.a);
  }
  auto masked = decode_icon_image(dib_ico);
  ASSERT_TRUE(masked);
  EXPECT_EQ(masked->rgba[(1 * 2 + 0) * 4 + 3], 0);    // bottom-left hidden
  EXPECT_EQ(masked->rgba[(1 * 2 + 1) * 4 + 3], 255);  // bottom-right shown
}

TEST_F(AppIconTest, RefusesTooLargeEmptyInvalidAndOversizedImages) {
  std::string good = png_of(solid(4, 4, 1, 2, 3));
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"3 MB", std::string(3 * 1024 * 1024, 'x'), "file too large"},
      {"one byte over 2 MiB", std::string(2097153, '\0'), "file too large"},
      {"empty", "", "empty file"},
      {"text", "hello, not a picture", "not a valid image"},
      {"truncated png", good.substr(0, good.size() / 2), "not a valid image"},
      {"too wide", png_of(solid(16385, 1, 0, 0, 0)), "not a valid image"},
      {"too tall", png_of(solid(1, 16385, 0, 0, 0)), "not a valid image"},
      {"ico entry past the end", ico_of({{16, 16, 32, good}}).substr(0, 30), "not a valid image"},
      {"ico without entries", std::string("\0\0\1\0\0\0", 6), "not a valid image"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto img = decode_icon_image(c.bytes);
    ASSERT_FALSE(img);
    EXPECT_EQ(img.error(), c.error);
  }
  // The largest side accepted, fitted to 256 with the short side kept at 1.
  auto edge = decode_icon_image(png_of(solid(16384, 1, 9, 9, 9)));
  ASSERT_TRUE(edge) << edge.error();
  EXPECT_EQ(edge->width, 256u);
  EXPECT_EQ(edge->height, 1u);
  EXPECT_EQ(edge->rgba[0], 9);
}

TEST_F(AppIconTest, EncodeRefusesMismatchedBuffers) {
  std::vector<unsigned char> px(4 * 4 * 4 - 1);
  for (auto [w, h] : std::initializer_list<std::pair<uint32_t, uint32_t>>{{4, 4}, {0, 0}, {0, 4}}) {
    auto r = encode_multi_size_ico(px, w, h);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "rgba size mismatch");
  }
  std::vector<unsigned char> empty;
  EXPECT_EQ(encode_multi_size_ico(empty, 0, 0).error(), "rgba size mismatch");
}

// ---- icon files ----

TEST_F(AppIconTest, ShellIconFilesAreReplacedAndTheLargestNumberWins) {
  EXPECT_EQ(app_icon_dir(), icon_dir());
  EXPECT_EQ(custom_icon_png_path(), icon_dir() / "app_icon.png");
  EXPECT_EQ(shortcut_sync_marker_path(), icon_dir() / "_shortcut_sync.marker");
  EXPECT_FALSE(latest_shell_icon());  // no folder yet

  auto first = write_shell_icon("one");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->parent_path(), icon_dir());
  const std::string name = first->filename().string();
  ASSERT_TRUE(name.starts_with("shell_icon_") && name.ends_with(".ico")) << name;
  EXPECT_GT(std::stoull(name.substr(11, name.size() - 15)), 1600000000000ull);
  EXPECT_EQ(read_file(*first), "one");
  EXPECT_EQ(latest_shell_icon(), *first);

  auto second = write_shell_icon("two");
  ASSERT_TRUE(second);
  EXPECT_EQ(read_file(*second), "two");
  size_t count = 0;
  for (const auto& e : fs::directory_iterator(icon_dir())) count += e.path().filename().string().starts_with("shell_");
  EXPECT_EQ(count, 1u);

  // Several files (a crash between writes): the largest number, "+" allowed,
  // junk and numbers past 128 bits count as 0.
  remove_shell_icons();
  for (const char* n : {"shell_icon_99.ico", "shell_icon_+100.ico", "shell_icon_abc.ico",
                        "shell_icon_999999999999999999999999999999999999999999.ico", "shell_icon_.ico"})
    write_file(icon_dir() / n, "x");
  fs::create_directory(icon_dir() / "shell_icon_500.ico");  // not a file
  EXPECT_EQ(latest_shell_icon(), icon_dir() / "shell_icon_+100.ico");

  write_file(icon_dir() / "app_icon.png", "png");
  write_file(icon_dir() / "app_icon.ico", "ico");
  write_file(icon_dir() / "_shortcut_sync.marker", "m");
  EXPECT_TRUE(has_custom_icon());
  reset_custom_icon();
  EXPECT_FALSE(has_custom_icon());
  EXPECT_FALSE(fs::exists(icon_dir() / "app_icon.ico"));
  EXPECT_FALSE(fs::exists(icon_dir() / "shell_icon_99.ico"));
  EXPECT_FALSE(latest_shell_icon());
  EXPECT_TRUE(fs::exists(icon_dir() / "_shortcut_sync.marker"));
}

TEST_F(AppIconTest, IconReferences) {
  EXPECT_EQ(format_icon_ref("/opt/q/quorel.ico"), "/opt/q/quorel.ico,0");
  EXPECT_EQ(format_icon_ref("/home/a b/quorel.ico"), "\"/home/a b/quorel.ico\",0");

  const std::string exe = format_icon_ref(current_exe_or_default());
  EXPECT_EQ(exe_icon_ref(), exe);
  EXPECT_EQ(default_icon_ref(), exe);  // no quorel.ico beside the test program
  EXPECT_EQ(registry_icon_ref(), exe);
  EXPECT_EQ(shortcut_icon_ref(), exe);

  ScopedEnv spaced{"APPDATA", (dir / "with space").string()};
  auto ico = write_shell_icon("x");
  ASSERT_TRUE(ico);
  const std::string expected = "\"" + ico->string() + "\",0";
  EXPECT_EQ(registry_icon_ref(), expected);
  EXPECT_EQ(shortcut_icon_ref(), expected);
}

// ---- the desktop entry's icon ----

TEST_F(AppIconTest, TheDesktopEntryIsTheProgramsShortcut) {
  EXPECT_TRUE(collect_app_shortcuts().empty());
  write_file(entry(), "[Desktop Entry]\n");
  EXPECT_EQ(collect_app_shortcuts(), std::vector<fs::path>{entry()});
  EXPECT_EQ(shortcut_sync_signature("ref,0", collect_app_shortcuts()), "ref,0\n" + entry().string());
  EXPECT_EQ(shortcut_sync_signature("ref,0", {}), "ref,0");
}

TEST_F(AppIconTest, MarkerFollowsIconAndEntryChanges) {
  EXPECT_TRUE(shortcut_sync_due());  // no marker
  write_shortcut_sync_marker(shortcut_icon_ref(), collect_app_shortcuts());
  EXPECT_EQ(read_file(shortcut_sync_marker_path()), shortcut_icon_ref());
  EXPECT_FALSE(shortcut_sync_due());

  write_file(entry(), "[Desktop Entry]\n");
  EXPECT_TRUE(shortcut_sync_due());
  write_shortcut_sync_marker(shortcut_icon_ref(), collect_app_shortcuts());
  EXPECT_FALSE(shortcut_sync_due());

  ASSERT_TRUE(write_shell_icon("new icon"));
  EXPECT_TRUE(shortcut_sync_due());
}

TEST_F(AppIconTest, SyncGivesTheDesktopEntryTheCustomIconAndResetTheBuiltInOne) {
  // Without the entry there is nothing to change: only the marker.
  apply_shell_icon("reg-ref,0", "lnk-ref,0");
  EXPECT_EQ(read_file(shortcut_sync_marker_path()), "lnk-ref,0");
  EXPECT_FALSE(fs::exists(platform::desktop_icon_path(48)));

  write_file(entry(), "[Desktop Entry]\n");
  write_file(custom_icon_png_path(), png_of(solid(40, 40, 200, 10, 20)));
  auto ico = write_shell_icon("icon");
  ASSERT_TRUE(ico);
  sync_shortcut_icons();
  for (unsigned side : platform::DESKTOP_ICON_SIZES)
    EXPECT_EQ(theme_icon_centre(side), (std::vector<unsigned char>{200, 10, 20, 255})) << side;
  EXPECT_EQ(read_file(shortcut_sync_marker_path()), shortcut_sync_signature(ico->string() + ",0", {entry()}));
  EXPECT_FALSE(shortcut_sync_due());
  EXPECT_NE(read_file(dir / "notify.log"), "");

  // Reset: the built-in picture comes back under the same theme name.
  reset_custom_icon();
  apply_shell_icon(default_icon_ref(), exe_icon_ref());
  auto builtin = decode_icon_image(builtin_icon_ico());
  ASSERT_TRUE(builtin);
  ASSERT_EQ(builtin->width, 256u);
  const size_t centre = (128 * 256 + 128) * 4;
  EXPECT_EQ(theme_icon_centre(256), std::vector<unsigned char>(builtin->rgba.begin() + centre,
                                                               builtin->rgba.begin() + centre + 4));
  EXPECT_EQ(read_file(shortcut_sync_marker_path()), shortcut_sync_signature(exe_icon_ref(), {entry()}));
}

// ---- window icon ----

TEST_F(AppIconTest, WindowIconPrefersTheCustomPicture) {
  IconImage builtin = load_window_icon();
  EXPECT_EQ(builtin.width, 256u);
  EXPECT_EQ(builtin.height, 256u);
  EXPECT_FALSE(builtin_icon_ico().empty());

  write_file(custom_icon_png_path(), png_of(solid(40, 20, 1, 2, 3)));
  IconImage custom = load_window_icon();
  EXPECT_EQ(custom.width, 40u);
  EXPECT_EQ(custom.height, 20u);
  EXPECT_EQ(custom.rgba[2], 3);

  write_file(custom_icon_png_path(), "broken");
  EXPECT_EQ(load_window_icon().rgba, builtin.rgba);

  EXPECT_TRUE(window_icon_from_rgba(std::vector<unsigned char>(8), 2, 1));
  for (auto [size, w, h] :
       std::initializer_list<std::tuple<size_t, uint32_t, uint32_t>>{{8, 0, 2}, {8, 2, 0}, {7, 2, 1}, {12, 2, 1}}) {
    auto r = window_icon_from_rgba(std::vector<unsigned char>(size), w, h);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "invalid icon rgba");
  }
}

// ---- start-up ----

TEST_F(AppIconTest, StartUpRebuildsTheShellIconAndSyncsOnceUntilInStep) {
  write_file(custom_icon_png_path(), png_of(solid(64, 64, 10, 20, 30)));
  write_file(entry(), "[Desktop Entry]\n");
  auto env = test::isolated_env(dir.path());
  env["QUOREL_SHELL_NOTIFY_LOG"] = (dir / "notify.log").string();

  test::RunOptions opts;
  opts.env = env;
  auto first = test::run_quorel({"-x"}, opts);
  EXPECT_EQ(first.exit_code, 1) << first.err;
  auto ico = latest_shell_icon();
  ASSERT_TRUE(ico);
  check_shell_ico(read_file(*ico));
  EXPECT_EQ(theme_icon_centre(48), (std::vector<unsigned char>{10, 20, 30, 255}));
  EXPECT_EQ(read_file(shortcut_sync_marker_path()), shortcut_sync_signature(ico->string() + ",0", {entry()}));

  // In step now: the next start writes nothing and keeps the icon file.
  fs::remove(platform::desktop_icon_path(48));
  auto second = test::run_quorel({"-x"}, opts);
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_FALSE(fs::exists(platform::desktop_icon_path(48)));
  EXPECT_EQ(latest_shell_icon(), ico);

  // A maintenance switch skips the refresh; a missing marker stays missing.
  fs::remove(shortcut_sync_marker_path());
  auto help = test::run_quorel({"--help"}, opts);
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_FALSE(fs::exists(platform::desktop_icon_path(48)));
  EXPECT_FALSE(fs::exists(shortcut_sync_marker_path()));

  // Without a custom icon nothing happens either.
  fs::remove(custom_icon_png_path());
  auto plain = test::run_quorel({"-x"}, opts);
  EXPECT_EQ(plain.exit_code, 1);
  EXPECT_FALSE(fs::exists(platform::desktop_icon_path(48)));
}

TEST_F(AppIconTest, ExitWaitsForTheIconUpdate) {
  // A desktop-database tool that takes its time, run by the update after it writes the icons.
  fs::create_directories(dir / "bin");
  write_file(dir / "bin" / "update-desktop-database",
             "#!/bin/sh\n"
             "sleep 1.5\n"
             "touch \"$FAKE_TOOL_DONE\"\n");
  fs::permissions(dir / "bin" / "update-desktop-database", fs::perms::owner_all);
  write_file(custom_icon_png_path(), png_of(solid(64, 64, 10, 20, 30)));
  write_file(entry(), "[Desktop Entry]\n");
  write_file(dir / "docs" / "doc.md", "# Doc\n");

  test::RunOptions opts;
  opts.env = test::headless_env(dir.path());
  opts.env["PATH"] = (dir / "bin").string() + ":/usr/bin:/bin";
  opts.env["FAKE_TOOL_DONE"] = (dir / "tool-done").string();
  opts.env["QUOREL_SHELL_NOTIFY_LOG"] = (dir / "notify.log").string();
  auto viewer = test::start_quorel({(dir / "docs" / "doc.md").string()}, opts);
  ASSERT_TRUE(viewer->wait_for_output("exit\n\n", std::chrono::seconds(20))) << viewer->err();
  viewer->send_signal(SIGTERM);
  EXPECT_EQ(viewer->wait_exit(std::chrono::seconds(20)), std::optional<int>(0));
  // The update ran to its end before the process did: icons, tool, marker.
  EXPECT_EQ(theme_icon_centre(48), (std::vector<unsigned char>{10, 20, 30, 255}));
  EXPECT_TRUE(fs::exists(dir / "tool-done"));
  EXPECT_TRUE(fs::exists(shortcut_sync_marker_path()));
}

}  // namespace
}  // namespace quorel
