// engine_parse: checks the descriptor, builds the parse context (inline
// trigger table, code indentation, reference expansion budget), runs the block
// pass and its emission, and turns errors into the documented results.
#include <new>

#include "engine_internal.h"

namespace engine {

static void build_triggers(Ctx& ctx) {
  u8* t = ctx.trig;
  for (const char* c = "!&*;<>[\\]_`"; *c; c++) t[(u8)*c] = 1;
  t[0] = 1;
  t[(u8)'\n'] = 1;
  u32 f = ctx.flags;
  if (f & PF_STRIKETHROUGH) t[(u8)'~'] = 1;
  if (f & PF_MATH) t[(u8)'$'] = 1;
  if (f & PF_HIGHLIGHT) t[(u8)'='] = 1;
  if (f & PF_EMAIL_AUTOLINKS) t[(u8)'@'] = 1;
  if (f & (PF_URL_AUTOLINKS | PF_COMPONENTS)) t[(u8)':'] = 1;
  if (f & PF_WWW_AUTOLINKS) t[(u8)'.'] = 1;
  if (f & (PF_TABLES | PF_WIKI_LINKS)) t[(u8)'|'] = 1;
  if (f & PF_COLLAPSE_WHITESPACE) {
    t[(u8)' '] = 1;
    t[(u8)'\t'] = 1;
    t[(u8)'\v'] = 1;
    t[(u8)'\f'] = 1;
  }
}

}  // namespace engine

using namespace engine;

extern "C" int engine_parse(const char* text, uint32_t size, const EngineParser* parser, void* userdata) {
  if (!parser) return -1;
  if (parser->abi_version != 0) {
    if (parser->debug) parser->debug("Unsupported abi_version.", userdata);
    return -1;
  }
  if (!text) size = 0;
  try {
    Ctx ctx;
    ctx.text = text ? text : "";
    ctx.size = size;
    ctx.parser = *parser;
    ctx.userdata = userdata;
    ctx.flags = parser->flags;
    build_triggers(ctx);
    ctx.code_indent = (ctx.flags & PF_NO_INDENTED_CODE) ? UINT32_MAX : 4;
    ctx.ends_with_newline = size > 0 && (text[size - 1] == '\n' || text[size - 1] == '\r');
    u64 budget = (u64)size * 16;
    ctx.budget = budget < 1048576 ? budget : 1048576;
    return block_parse_document(ctx);
  } catch (const Abort& a) {
    return a.code;
  } catch (const std::bad_alloc&) {
    if (parser->debug) parser->debug("malloc() failed.", userdata);
    return -1;
  }
}
