// Local image files read to answer a request or to embed in an export: the
// file reached through every link must itself be an image (its own name and
// its first bytes), a regular file outside the kernel's virtual folders, and
// not larger than MAX_SERVED_FILE_BYTES.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorel {

// The most bytes read from one file to answer one request.
inline constexpr std::size_t MAX_SERVED_FILE_BYTES = 64 * 1024 * 1024;
inline constexpr const char* FILE_TOO_LARGE_TEXT = "file larger than 64 MiB";

// The lower-case image extensions with their content types: png, jpg, jpeg,
// gif, svg, webp, bmp, ico, and avif when `with_avif`.
const char* image_type_for_extension(std::string_view lower_ext, bool with_avif);

// Whether `bytes` begin the way a file of that content type begins.
bool image_bytes_match(std::string_view type, std::string_view bytes);

struct LocalImage {
  std::filesystem::path target;  // canonical: every link resolved
  std::string type;              // from the target's own name
  std::string bytes;
};

enum class ImageRead { Ok, Refused, TooLarge };

// Reads the image at `path` (links followed to the end) into `out`.
// Refused: missing, not a regular file, under /proc, /sys or /dev, a target
// name without an image extension, or first bytes of another kind.
ImageRead read_local_image(const std::filesystem::path& path, bool with_avif, LocalImage& out);

}  // namespace quorel
