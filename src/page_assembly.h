// The preview page: a rendered document with the embedded page modules
// spliced in, the token script, and the script hashes of the page's
// content security policy.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorel {

// The program's version ("1.0.153"), trimmed from the stored text.
std::string_view app_version_text();

// The page around `html`. live_reload adds the server-event client,
// edit_scripts the editing modules; ui_settings_json is inserted verbatim
// (the caller writes "<" as \u003c).
std::string compose_page(std::string_view html, bool live_reload, bool edit_scripts,
                         std::string_view ui_settings_json);

struct ComposedPage {
  std::string html;
  // CSP sources ('sha256-...') of every inline script element the assembly placed.
  std::vector<std::string> script_hashes;
};

// What a caller adds to the page: `head` right before the head's end (after
// the page's own pieces), `body` right before the body's end, each with the
// hashes of the script elements it holds, counted only when it is placed (a
// page without a body end gets no `body`).
struct PageExtras {
  std::string head;
  std::vector<std::string> head_hashes;
  std::string body;
  std::vector<std::string> body_hashes;
};

// The document's head ends at its first "</head>", its body at its last
// "</body>"; the page is joined once, at its full size.
ComposedPage compose_page_with_hashes(std::string_view html, bool live_reload, bool edit_scripts,
                                      std::string_view ui_settings_json, const PageExtras& extras = {});

// "<script>window.__MD_TOKEN='TOKEN';" + the fetch wrapper + "</script>".
std::string token_script(std::string_view token);

// The CSP source 'sha256-BASE64' of a script element's text as the browser
// reads it (CR LF and lone CR become LF before hashing).
std::string script_hash_source(std::string_view script_text);
// The same for a whole "<script>...</script>" element (leading and trailing
// white space around the element is ignored).
std::string script_element_hash(std::string_view element);
// "script-src 'self' HASHES...; object-src 'none'; base-uri 'none'".
std::string page_content_security_policy(const std::vector<std::string>& script_hashes);

// A static copy of the page (the HTML output file): the page's own scripts
// alone may run, as in the HTML export, by a policy meta element placed at
// the start of the head, before anything the document holds.
std::string with_static_page_policy(const ComposedPage& page);

// For single-quoted script strings: \ ' < CR LF U+2028 U+2029 escaped.
std::string escape_js_single_quoted(std::string_view text);
// Every "<" as \u003c, for JSON text inside a script element.
std::string escape_json_for_script(std::string_view json);

}  // namespace quorel
