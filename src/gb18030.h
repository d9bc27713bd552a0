// Browser-compatible text decoders (GB18030, UTF-8, UTF-16) producing UTF-8.
// Malformed input never fails: each bad sequence becomes U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorel {

// Decodes bytes labelled GB18030: a leading byte-order mark selects UTF-8,
// UTF-16LE or UTF-16BE instead (the mark itself is dropped).
std::string gb18030_decode(std::string_view bytes);
// The GB18030 decoder alone, without looking for a byte-order mark.
std::string gb18030_decode_no_bom(std::string_view bytes);

// UTF-8 with every maximal ill-formed subsequence replaced by U+FFFD.
std::string utf8_decode_lossy(std::string_view bytes);
// UTF-16 code units in the given byte order; unpaired surrogates and an odd
// trailing byte become U+FFFD.
std::string utf16_decode_lossy(std::string_view bytes, bool big_endian);
// Well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

namespace gb18030_detail {

struct RangeEntry {
  uint32_t pointer;
  uint32_t code_point;
};

constexpr std::size_t kIndexSize = 23940;
extern const uint16_t kIndex[kIndexSize];
extern const RangeEntry kRanges[];
extern const std::size_t kRangeCount;

// Code point of a four-byte pointer, or 0 when the pointer has none.
char32_t ranges_code_point(uint32_t pointer);

}  // namespace gb18030_detail

}  // namespace quorel
