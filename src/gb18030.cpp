#include "gb18030.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include <unicode/utf8.h>

namespace quorel {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void append_utf8(std::string& out, char32_t cp) {
  uint8_t buf[U8_MAX_LENGTH];
  int32_t n = 0;
  U8_APPEND_UNSAFE(buf, n, static_cast<UChar32>(cp));
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

bool in_range(uint8_t b, uint8_t lo, uint8_t hi) { return b >= lo && b <= hi; }

// Input bytes with room to push back bytes the decoder has to read again.
class ByteQueue {
 public:
  explicit ByteQueue(std::string_view bytes) : bytes_(bytes) {}

  bool next(uint8_t& b) {
    if (!back_.empty()) {
      b = static_cast<uint8_t>(back_.back());
      back_.pop_back();
      return true;
    }
    if (pos_ >= bytes_.size()) return false;
    b = static_cast<uint8_t>(bytes_[pos_++]);
    return true;
  }

  // Puts the bytes back so that they are read next, in the order given.
  void prepend(std::initializer_list<uint8_t> bs) {
    for (auto it = bs.end(); it != bs.begin();) back_.push_back(static_cast<char>(*--it));
  }

 private:
  std::string_view bytes_;
  std::size_t pos_ = 0;
  std::string back_;  // stack: last element is read first
};

// Calls f(sequence, code point or negative) for each code point or maximal
// ill-formed subsequence until f gives false. Long input is walked in windows
// that fit ICU's 32-bit offsets, never cutting a sequence.
template <class F>
void walk_utf8(std::string_view bytes, F&& f) {
  constexpr std::size_t kWindow = std::size_t{1} << 30;
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  std::size_t remaining = bytes.size();
  while (remaining > 0) {
    bool last = remaining <= kWindow;
    auto length = static_cast<int32_t>(last ? remaining : kWindow);
    int32_t limit = last ? length : length - U8_MAX_LENGTH;
    int32_t i = 0;
    while (i < limit) {
      int32_t start = i;
      UChar32 c;
      U8_NEXT(p, i, length, c);
      std::string_view seq(reinterpret_cast<const char*>(p + start), static_cast<std::size_t>(i - start));
      if (!f(seq, c)) return;
    }
    p += i;
    remaining -= static_cast<std::size_t>(i);
  }
}

}  // namespace

namespace gb18030_detail {

char32_t ranges_code_point(uint32_t pointer) {
  if ((pointer > 39419 && pointer < 189000) || pointer > 1237575) return 0;
  if (pointer == 7457) return 0xE7C7;
  const RangeEntry* end = kRanges + kRangeCount;
  const RangeEntry* it = std::upper_bound(
      kRanges, end, pointer, [](uint32_t p, const RangeEntry& e) { return p < e.pointer; });
  --it;  // kRanges[0] has pointer 0
  return it->code_point + (pointer - it->pointer);
}

}  // namespace gb18030_detail

std::string gb18030_decode_no_bom(std::string_view bytes) {
  using namespace gb18030_detail;
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  ByteQueue queue(bytes);
  uint8_t first = 0, second = 0, third = 0;
  uint8_t b = 0;
  for (;;) {
    if (!queue.next(b)) {
      if (first != 0 || second != 0 || third != 0) append_utf8(out, kReplacement);
      break;
    }
    if (third != 0) {
      if (!in_range(b, 0x30, 0x39)) {
        queue.prepend({second, third, b});
        first = second = third = 0;
        append_utf8(out, kReplacement);
        continue;
      }
      uint32_t pointer = (first - 0x81u) * (10 * 126 * 10) + (second - 0x30u) * (10 * 126) +
                         (third - 0x81u) * 10 + (b - 0x30u);
      first = second = third = 0;
      char32_t cp = ranges_code_point(pointer);
      append_utf8(out, cp != 0 ? cp : kReplacement);
      continue;
    }
    if (second != 0) {
      if (in_range(b, 0x81, 0xFE)) {
        third = b;
        continue;
      }
      queue.prepend({second, b});
      first = second = 0;
      append_utf8(out, kReplacement);
      continue;
    }
    if (first != 0) {
      if (in_range(b, 0x30, 0x39)) {
        second = b;
        continue;
      }
      uint8_t lead = first;
      first = 0;
      uint32_t offset = b < 0x7F ? 0x40 : 0x41;
      char32_t cp = 0;
      if (in_range(b, 0x40, 0x7E) || in_range(b, 0x80, 0xFE)) {
        uint32_t pointer = (lead - 0x81u) * 190 + (b - offset);
        if (pointer < kIndexSize) cp = kIndex[pointer];
      }
      if (cp != 0) {
        append_utf8(out, cp);
        continue;
      }
      if (b < 0x80) queue.prepend({b});
      append_utf8(out, kReplacement);
      continue;
    }
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
    } else if (b == 0x80) {
      append_utf8(out, 0x20AC);
    } else if (b != 0xFF) {
      first = b;
    } else {
      append_utf8(out, kReplacement);
    }
  }
  return out;
}

std::string utf8_decode_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  walk_utf8(bytes, [&](std::string_view seq, UChar32 c) {
    if (c < 0) {
      append_utf8(out, kReplacement);
    } else {
      out.append(seq);
    }
    return true;
  });
  return out;
}

std::string utf16_decode_lossy(std::string_view bytes, bool big_endian) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  char32_t lead_surrogate = 0;
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    auto b0 = static_cast<uint8_t>(bytes[i]), b1 = static_cast<uint8_t>(bytes[i + 1]);
    char32_t unit = big_endian ? (char32_t(b0) << 8 | b1) : (char32_t(b1) << 8 | b0);
    if (lead_surrogate != 0) {
      char32_t lead = lead_surrogate;
      lead_surrogate = 0;
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((lead - 0xD800) << 10) + (unit - 0xDC00));
        continue;
      }
      // The unpaired lead is an error; this unit is read again on its own.
      append_utf8(out, kReplacement);
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      lead_surrogate = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, unit);
    }
  }
  if (lead_surrogate != 0 || i < bytes.size()) append_utf8(out, kReplacement);
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    // ASCII, most of a document, eight bytes at a time
    if (n - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    int32_t length = static_cast<int32_t>(std::min<std::size_t>(n - i, U8_MAX_LENGTH));
    int32_t used = 0;
    UChar32 c;
    U8_NEXT(p + i, used, length, c);
    if (c < 0) return false;
    i += static_cast<std::size_t>(used);
  }
  return true;
}

std::string gb18030_decode(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return utf8_decode_lossy(bytes.substr(3));
  if (bytes.starts_with("\xFE\xFF")) return utf16_decode_lossy(bytes.substr(2), true);
  if (bytes.starts_with("\xFF\xFE")) return utf16_decode_lossy(bytes.substr(2), false);
  return gb18030_decode_no_bom(bytes);
}

}  // namespace quorel
