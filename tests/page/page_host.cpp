// Serves the viewer router over one document for the page tests.
//
//   quorel_page_host --doc PATH [--html FILE] [--maximized]
//   quorel_page_host --welcome
//
// The rendered HTML comes from FILE, else from rendering the document. Prints
// "listening PORT TOKEN" once serving. Commands on standard input, each
// answered by "ok": "html FILE" (new rendered HTML), "doc PATH" (another
// document), "maximized 0|1". Exits at the end of its input.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>

#include "renderer.h"
#include "server/http_server.h"
#include "server/listener.h"
#include "server/routers.h"
#include "server/server_state.h"
#include "server/session_token.h"

using namespace quorel;

namespace {

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  std::string doc, html;
  bool have_html = false;
  bool maximized = false, welcome = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--doc" && i + 1 < argc) doc = argv[++i];
    else if (a == "--html" && i + 1 < argc) html = read_all(argv[++i]), have_html = true;
    else if (a == "--maximized") maximized = true;
    else if (a == "--welcome") welcome = true;
    else {
      std::fprintf(stderr, "unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  if (welcome) {
    std::string token = generate_session_token();
    auto router = build_welcome_router(token);
    auto listener = bind_listener(0);
    if (!listener) return 1;
    std::printf("listening %u %s\n", static_cast<unsigned>(listener->port()), token.c_str());
    std::fflush(stdout);
    std::thread([l = std::move(*listener), router]() mutable { welcome_server_task(std::move(l), router); }).detach();
    std::string line;
    while (std::getline(std::cin, line)) std::printf("ok\n");
    std::_Exit(0);
  }
  if (doc.empty()) {
    std::fprintf(stderr, "--doc is required\n");
    return 2;
  }

  if (!have_html) {
    auto rendered = render_markdown(read_all(doc));
    if (!rendered) {
      std::fprintf(stderr, "render failed: %s\n", rendered.error().c_str());
      return 1;
    }
    html = std::move(*rendered);
  }
  auto state = std::make_shared<ServerState>(generate_session_token(), make_shared_path(doc), html,
                                             std::nullopt, maximized);
  auto router = build_viewer_router(state);
  auto listener = bind_listener(0);
  if (!listener) {
    std::fprintf(stderr, "bind failed: %s\n", listener.error().c_str());
    return 1;
  }
  state->port = listener->port();
  std::printf("listening %u %s\n", static_cast<unsigned>(listener->port()), state->token.c_str());
  std::fflush(stdout);
  std::thread([l = std::move(*listener), router]() mutable { viewer_server_task(std::move(l), router); }).detach();

  std::string line;
  while (std::getline(std::cin, line)) {
    std::string cmd = line.substr(0, line.find(' '));
    std::string arg = line.size() > cmd.size() ? line.substr(cmd.size() + 1) : "";
    if (cmd == "html") state->html.set(read_all(arg));
    else if (cmd == "doc") state->md_file->set(arg);
    else if (cmd == "maximized") state->window_maximized = arg == "1";
    std::printf("ok\n");
    std::fflush(stdout);
  }
  std::_Exit(0);
}
