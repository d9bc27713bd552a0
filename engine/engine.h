/*
 * Markdown engine: public interface.
 *
 * An event-driven Markdown parser (one pass, callbacks, no syntax tree) and an
 * HTML renderer built on it. Plain C-compatible structs and function pointers;
 * the engine keeps no state between calls and is reentrant.
 *
 * Sizes and offsets are unsigned 32-bit; lines end at "\n", "\r\n" or "\r".
 */
#ifndef QUOREL_ENGINE_H
#define QUOREL_ENGINE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Parser flags. */
#define PF_COLLAPSE_WHITESPACE 0x0001u
#define PF_LOOSE_ATX_HEADINGS 0x0002u
#define PF_URL_AUTOLINKS 0x0004u
#define PF_EMAIL_AUTOLINKS 0x0008u
#define PF_NO_INDENTED_CODE 0x0010u
#define PF_NO_HTML_BLOCKS 0x0020u
#define PF_NO_HTML_SPANS 0x0040u
#define PF_TABLES 0x0100u
#define PF_STRIKETHROUGH 0x0200u
#define PF_WWW_AUTOLINKS 0x0400u
#define PF_TASK_LISTS 0x0800u
#define PF_MATH 0x1000u
#define PF_WIKI_LINKS 0x2000u
#define PF_UNDERLINE 0x4000u
#define PF_HARD_SOFT_BREAKS 0x8000u
#define PF_FRONT_MATTER 0x10000u
#define PF_COMPONENTS 0x20000u
#define PF_ATTRIBUTES 0x40000u
#define PF_ALERTS 0x80000u
#define PF_HIGHLIGHT 0x100000u

/* Render flags (engine_render_html only). */
#define RF_DEBUG 0x0001u
#define RF_VERBATIM_ENTITIES 0x0002u
#define RF_SKIP_BOM 0x0004u
#define RF_FULL_DOCUMENT 0x0008u
#define RF_CODE_MAP 0x0010u
#define RF_SOURCE_LINES 0x0020u
#define RF_REPAIR_INPUT 0x0100u

typedef enum BlockKind {
  BLOCK_DOCUMENT = 0,
  BLOCK_QUOTE = 1,
  BLOCK_UL = 2,
  BLOCK_OL = 3,
  BLOCK_LI = 4,
  BLOCK_HR = 5,
  BLOCK_H = 6,
  BLOCK_CODE = 7,
  BLOCK_HTML = 8,
  BLOCK_P = 9,
  BLOCK_TABLE = 10,
  BLOCK_THEAD = 11,
  BLOCK_TBODY = 12,
  BLOCK_TR = 13,
  BLOCK_TH = 14,
  BLOCK_TD = 15,
  BLOCK_FRONT_MATTER = 16,
  BLOCK_COMPONENT = 17,
  BLOCK_SLOT = 18,
  BLOCK_ALERT = 19
} BlockKind;

typedef enum SpanKind {
  SPAN_EM = 0,
  SPAN_STRONG = 1,
  SPAN_A = 2,
  SPAN_IMG = 3,
  SPAN_CODE = 4,
  SPAN_DEL = 5,
  SPAN_MATH_INLINE = 6,
  SPAN_MATH_DISPLAY = 7,
  SPAN_WIKILINK = 8,
  SPAN_U = 9,
  SPAN_COMPONENT = 10,
  SPAN_ATTRIBUTE = 11,
  SPAN_MARK = 12
} SpanKind;

typedef enum TextKind {
  TEXT_NORMAL = 0,
  TEXT_NUL = 1,
  TEXT_BR = 2,
  TEXT_SOFTBR = 3,
  TEXT_ENTITY = 4,
  TEXT_CODE = 5,
  TEXT_HTML = 6,
  TEXT_MATH = 7
} TextKind;

/* Text that may hold escapes and entities, cut into pieces of kind
 * TEXT_NORMAL, TEXT_NUL or TEXT_ENTITY. piece_offsets has piece count + 1
 * entries, the last equal to size. */
typedef struct TextAttribute {
  const char* text;
  uint32_t size;
  const TextKind* piece_kinds;
  const uint32_t* piece_offsets;
} TextAttribute;

typedef struct BlockUlDetail {
  int is_tight;
  char mark; /* '-', '+' or '*' */
} BlockUlDetail;

typedef struct BlockOlDetail {
  uint32_t start;
  int is_tight;
  char mark_delimiter; /* '.' or ')' */
} BlockOlDetail;

typedef struct BlockLiDetail {
  int is_task;
  char task_mark; /* ' ', 'x' or 'X' */
  uint32_t task_mark_offset;
} BlockLiDetail;

typedef struct BlockHDetail {
  uint32_t level; /* 1..6 */
} BlockHDetail;

typedef struct BlockCodeDetail {
  TextAttribute info;
  TextAttribute lang;
  char fence_char; /* 0 for indented code */
  TextAttribute file_name;
  const char* meta; /* owned, NUL-terminated; NULL when empty */
  uint32_t meta_size;
  const uint32_t* highlight_lines;
  uint32_t highlight_line_count;
} BlockCodeDetail;

typedef struct BlockTableDetail {
  uint32_t col_count;
  uint32_t head_row_count; /* always 1 */
  uint32_t body_row_count;
} BlockTableDetail;

typedef struct BlockTdDetail {
  uint32_t align; /* 0 default, 1 left, 2 center, 3 right */
} BlockTdDetail;

typedef struct BlockComponentDetail {
  TextAttribute name;
  const char* attr_text;
  uint32_t attr_size;
  const char* title;
  uint32_t title_size;
} BlockComponentDetail;

typedef struct BlockSlotDetail {
  TextAttribute name;
} BlockSlotDetail;

typedef struct BlockAlertDetail {
  TextAttribute kind;
} BlockAlertDetail;

/* Emphasis, strong, code span, strikethrough, underline, highlight and
 * attribute spans: passed only when an attribute block follows the span. */
typedef struct SpanAttrDetail {
  const char* attr_text;
  uint32_t attr_size;
} SpanAttrDetail;

typedef struct SpanADetail {
  TextAttribute href;
  TextAttribute title; /* title.text NULL when there is none */
  const char* attr_text; /* NULL when none */
  uint32_t attr_size;
  int is_autolink;
} SpanADetail;

typedef SpanADetail SpanImgDetail;

typedef struct SpanWikilinkDetail {
  TextAttribute target;
} SpanWikilinkDetail;

typedef struct SpanComponentDetail {
  TextAttribute name;
  const char* attr_text;
  uint32_t attr_size;
} SpanComponentDetail;

/* A block's source lines: 1-based, both inclusive. Leaf blocks run from
 * their first to their last line (fences, setext underlines and front matter
 * delimiters included; reference definitions and trailing blank lines of
 * indented code excluded); containers from their opening line to the last
 * non-blank line they hold. The document has 0 and 0. */
typedef struct BlockLines {
  uint32_t first;
  uint32_t last;
} BlockLines;

typedef struct EngineParser {
  uint32_t abi_version; /* must be 0 */
  uint32_t flags;       /* PF_* */
  int (*enter_block)(BlockKind kind, void* detail, void* userdata);
  int (*leave_block)(BlockKind kind, void* detail, void* userdata);
  int (*enter_span)(SpanKind kind, void* detail, void* userdata);
  int (*leave_span)(SpanKind kind, void* detail, void* userdata);
  int (*text)(TextKind kind, const char* text, uint32_t size, void* userdata);
  void (*debug)(const char* message, void* userdata); /* may be NULL */
  void* reserved; /* always NULL */
  /* May be NULL. When set, the engine stores the lines of the block there
   * right before each enter_block and leave_block call. */
  BlockLines* block_lines;
} EngineParser;

typedef struct HtmlRenderOptions {
  const char* title;      /* may be NULL */
  const char* stylesheet; /* may be NULL */
} HtmlRenderOptions;

typedef void (*EngineOutputFn)(const char* text, uint32_t size, void* userdata);

/* 0 on success; -1 when abi_version is not 0, the input is too large or
 * memory runs out; otherwise the nonzero value a callback returned. */
int engine_parse(const char* text, uint32_t size, const EngineParser* parser, void* userdata);

int engine_render_html(const char* text, uint32_t size, EngineOutputFn output, void* userdata,
                       uint32_t parser_flags, uint32_t render_flags, const HtmlRenderOptions* options);

int engine_render_html_no_options(const char* text, uint32_t size, EngineOutputFn output,
                                  void* userdata, uint32_t parser_flags, uint32_t render_flags);

/* For callers holding a size_t length: refuses 4 GiB or more with -1 (and the
 * message "Input too large." with RF_DEBUG) instead of truncating. */
int engine_render_html_checked(const char* text, size_t size, EngineOutputFn output,
                               void* userdata, uint32_t parser_flags, uint32_t render_flags,
                               const HtmlRenderOptions* options);

#ifdef __cplusplus
}
#endif

#endif
