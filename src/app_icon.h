// Icons of the program: the custom application icon, its shell icon files,
// the icon references written to the registry and to shortcuts, the shortcut
// icon synchronisation, and the window icon.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace quorel {

// An 8-bit RGBA picture, rows top to bottom.
struct IconImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<unsigned char> rgba;
};

// Largest input accepted by decode_icon_image (2 MiB).
inline constexpr size_t kMaxIconFileBytes = 2097152;
// Larger images are refused as invalid before any pixels are decoded.
inline constexpr uint32_t kMaxIconImageSide = 16384;

// Folder of config.json ("." when it has no parent); holds the icon files.
std::filesystem::path app_icon_dir();
// app_icon.png in the icon folder.
std::filesystem::path custom_icon_png_path();
// Whether app_icon.png exists as a file.
bool has_custom_icon();
// _shortcut_sync.marker in the icon folder.
std::filesystem::path shortcut_sync_marker_path();

// Decodes PNG, JPEG, BMP, GIF, ICO and the other formats stb reads into RGBA,
// fitted into 256 x 256. Errors: "file too large", "empty file", "not a valid image".
Result<IconImage> decode_icon_image(std::string_view bytes);

// The ICO container with PNG frames of 16, 32, 48 and 256 pixels, the picture
// scaled to fit and centred on a transparent square. Errors: "rgba size mismatch",
// "ico frame", "encode ico".
Result<std::string> encode_multi_size_ico(std::span<const unsigned char> rgba, uint32_t width, uint32_t height);

// The picture as a PNG file. Error: "encode png".
Result<std::string> encode_icon_png(const IconImage& image);

// Replaces the shell icon files by a new "shell_icon_<unix ms>.ico" holding
// `ico`; gives its path. Error: "write shell ico".
Result<std::filesystem::path> write_shell_icon(std::string_view ico);
// The shell icon file with the largest number, or none.
std::optional<std::filesystem::path> latest_shell_icon();
// Deletes every shell icon file; failures are ignored.
void remove_shell_icons();
// Deletes app_icon.png, app_icon.ico and the shell icon files; failures are ignored.
void reset_custom_icon();

// The path of the running executable, or "quorel" when it cannot be found.
std::filesystem::path current_exe_or_default();
// "<path>,0", the path in double quotes when it holds a blank.
std::string format_icon_ref(const std::filesystem::path& path);
// The latest shell icon, else default_icon_ref().
std::string registry_icon_ref();
// The latest shell icon, else exe_icon_ref().
std::string shortcut_icon_ref();
// quorel.ico beside the executable when it exists, else the executable.
std::string default_icon_ref();
// The executable.
std::string exe_icon_ref();

// The program's desktop entry when it is installed (the counterpart of its
// shortcuts).
std::vector<std::filesystem::path> collect_app_shortcuts();
// The icon reference, then "\n" and each shortcut path.
std::string shortcut_sync_signature(const std::string& icon_ref, const std::vector<std::filesystem::path>& shortcuts);
// Records a successful shortcut update; failures are ignored.
void write_shortcut_sync_marker(const std::string& icon_ref, const std::vector<std::filesystem::path>& shortcuts);
// Whether the marker is missing or differs from the current signature.
bool shortcut_sync_due();

// Writes the program's icon (the custom one when it decodes, else the
// built-in one) at every size of the desktop's icon theme.
Status write_desktop_icons();

// Gives the desktop entry the current icon (its icon files in the theme)
// when the entry is installed. Never fails towards the caller; the marker is
// written only on success.
void apply_shell_icon(const std::string& registry_ref, const std::string& shortcut_ref);
// apply_shell_icon(registry_icon_ref(), shortcut_icon_ref()).
void sync_shortcut_icons();

// Start-up refresh, when a custom icon exists: rebuilds a missing shell icon
// from app_icon.png, then starts the detached "shell-icon-sync" thread when
// the desktop entry's icon is out of step. Errors are ignored.
void refresh_custom_shell_icon();
// Waits (at most ten seconds) for the "shell-icon-sync" threads still
// running, which write files; every exit path calls it.
void wait_for_shell_icon_sync();

// The built-in program icon as ICO bytes (also served when no custom icon exists).
std::string_view builtin_icon_ico();
// Checks a picture for use as a window icon. Error: "invalid icon rgba".
Result<IconImage> window_icon_from_rgba(std::vector<unsigned char> rgba, uint32_t width, uint32_t height);
// The window icon: app_icon.png when it decodes, else the built-in icon.
IconImage load_window_icon();

}  // namespace quorel
