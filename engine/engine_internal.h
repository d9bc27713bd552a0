// Markdown engine internals shared by its source files: the parse context,
// callback wrappers, character classes and the scanners used by both the
// block and the inline pass.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine.h"

namespace engine {

using u8 = uint8_t;
using u32 = uint32_t;
using u64 = uint64_t;

// ---- generated tables -------------------------------------------------------
struct NamedEntity {
  const char* name;  // with '&' and ';'
  u32 cp1;
  u32 cp2;  // 0 when there is none
};
extern const uint32_t UNICODE_WHITESPACE[];
extern const unsigned UNICODE_WHITESPACE_COUNT;
extern const uint32_t UNICODE_PUNCTUATION[];
extern const unsigned UNICODE_PUNCTUATION_COUNT;
extern const uint32_t FOLD_MAP_1[];
extern const unsigned FOLD_MAP_1_COUNT;
extern const uint32_t FOLD_MAP_2[];
extern const unsigned FOLD_MAP_2_COUNT;
extern const uint32_t FOLD_MAP_3[];
extern const unsigned FOLD_MAP_3_COUNT;
extern const NamedEntity NAMED_ENTITIES[];
extern const unsigned NAMED_ENTITY_COUNT;

constexpr u32 MAX_LABEL_CHARS = 999;
constexpr u32 MAX_TABLE_COLUMNS = 128;

// ---- character classes (label.cpp) ------------------------------------------
inline bool is_blank(char c) { return c == ' ' || c == '\t'; }
inline bool is_newline(char c) { return c == '\n' || c == '\r'; }
inline bool is_ascii_alpha(char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_alnum(char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
inline bool is_ascii_punct(char c) {
  return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
}
inline bool is_hex_digit(char c) { return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

u32 utf8_decode(const char* s, size_t remaining, u32* len_out);
// Code point ending just before s[pos] (pos > start).
u32 utf8_decode_before(const char* s, size_t start, size_t pos);
bool is_unicode_whitespace(u32 cp);
bool is_unicode_punct(u32 cp);
int fold_codepoint(u32 cp, u32 out[3]);
// Next folded code points of a label; a run of white space gives one U+0020.
// Returns the count (0 at the end; trailing white space gives 0).
int label_next_folded(const char* s, size_t* pos, size_t size, u32 out[3]);
u32 label_hash(const char* s, size_t size);
int label_compare(const char* a, size_t an, const char* b, size_t bn);
size_t skip_unicode_space(const char* s, size_t pos, size_t size);
void utf8_encode(u32 cp, std::string& out);
int utf8_encode_buf(u32 cp, char out[4]);

// ---- entities (entity.cpp) ----------------------------------------------------
// At '&': returns true and the end after ';' when an entity reference starts there.
bool scan_entity(const char* s, size_t pos, size_t end, size_t* out_end);
const NamedEntity* entity_find(const char* s, size_t size);
// Decodes a scanned reference into up to two code points; returns the count
// (0 for an unknown name). Invalid numeric code points give U+FFFD.
int entity_decode(const char* s, size_t size, u32 out[2]);

// ---- link syntax scanners (refdef.cpp) ---------------------------------------
// s[pos] == '['; on success *end is after ']'.
bool scan_link_label(const char* s, size_t pos, size_t size, size_t* end);
bool scan_link_destination(const char* s, size_t pos, size_t size, size_t* dstart, size_t* dend,
                           size_t* end, bool allow_empty);
bool scan_link_title(const char* s, size_t pos, size_t size, size_t* tstart, size_t* tend, size_t* end);

// ---- parse errors ---------------------------------------------------------------
struct Abort {
  int code;
};

// ---- reference definitions (refdef.cpp) -----------------------------------------
struct ReferenceDefinition {
  u32 label_off, label_size;  // into RefTable::store
  u32 dest_off, dest_size;
  u32 title_off, title_size;
  u32 hash;
  u8 has_title;
};

struct RefTable {
  std::string store;
  std::vector<ReferenceDefinition> defs;
  std::vector<int32_t> buckets;  // index of the first definition, -1 empty
  std::vector<int32_t> chain;    // next definition in the same bucket
  void build();
  const ReferenceDefinition* find(const char* label, size_t size) const;
  bool empty() const { return defs.empty(); }
};

struct Ctx;
// Inline pass working storage, reused across the leaf blocks of one parse.
struct InlineScratch;
void inline_scratch_free(InlineScratch* s);
// Takes definitions from the start of a paragraph's text; returns the bytes consumed
// (always at a line start).
size_t block_take_refdefs(Ctx& ctx, const char* s, size_t size);

// ---- scratch arena for text attributes -------------------------------------------
struct Arena {
  std::vector<std::vector<char>> chunks;
  size_t used = 0;
  void* alloc(size_t n);
  void reset();
};

// ---- the parse context -------------------------------------------------------------
struct Ctx {
  const char* text = nullptr;
  u32 size = 0;
  EngineParser parser{};
  void* userdata = nullptr;
  u32 flags = 0;
  u8 trig[256]{};
  u32 code_indent = 4;
  bool ends_with_newline = false;
  u64 budget = 0;
  bool budget_reported = false;
  RefTable refs;
  Arena arena;
  std::string joined;  // contiguous text of a leaf block whose lines are not contiguous in the source
  InlineScratch* inline_scratch = nullptr;

  Ctx() = default;
  Ctx(const Ctx&) = delete;
  Ctx& operator=(const Ctx&) = delete;
  ~Ctx() { inline_scratch_free(inline_scratch); }

  void debug(const char* msg) {
    if (parser.debug) parser.debug(msg, userdata);
  }
  // The lines the next enter_block / leave_block reports.
  void set_lines(u32 first, u32 last) {
    if (parser.block_lines) *parser.block_lines = BlockLines{first, last};
  }
  void enter_block(BlockKind k, void* d) {
    int r = parser.enter_block(k, d, userdata);
    if (r) {
      debug("Aborted from enter_block() callback.");
      throw Abort{r};
    }
  }
  void leave_block(BlockKind k, void* d) {
    int r = parser.leave_block(k, d, userdata);
    if (r) {
      debug("Aborted from leave_block() callback.");
      throw Abort{r};
    }
  }
  void enter_span(SpanKind k, void* d) {
    int r = parser.enter_span(k, d, userdata);
    if (r) {
      debug("Aborted from enter_span() callback.");
      throw Abort{r};
    }
  }
  void leave_span(SpanKind k, void* d) {
    int r = parser.leave_span(k, d, userdata);
    if (r) {
      debug("Aborted from leave_span() callback.");
      throw Abort{r};
    }
  }
  void emit_text(TextKind k, const char* s, size_t n) {
    if (n == 0) return;
    int r = parser.text(k, s, (u32)n, userdata);
    if (r) {
      debug("Aborted from text() callback.");
      throw Abort{r};
    }
  }
};

// Builds a text attribute over raw text: backslash escapes of ASCII punctuation
// removed, entity references and NUL bytes as pieces of their own. The result
// lives in the context's arena. With `raw` the text is one normal piece.
TextAttribute make_text_attribute(Ctx& ctx, const char* s, size_t n, bool raw = false);
TextAttribute make_text_attribute_prefixed(Ctx& ctx, const char* prefix, const char* s, size_t n);

// ---- repair pre-pass (repair.cpp) ------------------------------------------------
// Hands the repaired text to sink once (not at all when it is empty); -1 when
// memory runs out.
int repair_incomplete_input(const char* text, u32 size, void (*sink)(const char*, u32, void*), void* data);

// ---- passes -------------------------------------------------------------------------
int block_parse_document(Ctx& ctx);
// Inline pass over one leaf block's contiguous text (lines joined by "\n").
void inline_process(Ctx& ctx, const char* s, size_t n);

}  // namespace engine
