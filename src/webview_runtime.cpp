#include "webview_runtime.h"

#include "explorer.h"
#include "i18n.h"
#include "platform/dialogs.h"
#include "platform/env.h"

namespace quorel {
namespace {

constexpr const char* kClientKey = "Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr const char* kClientKeyWow =
    "SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
// Where the runtime can be downloaded; the host is a setting.
constexpr const char* kDefaultDownloadHost = "https://go.microsoft.com";

// A test can force the missing-runtime path.
bool forced_missing() {
  auto v = platform::test_hook_env("QUOREL_TEST_NO_WEBVIEW");
  return v && *v == "1";
}

// The web view here is WebKitGTK, which the window module beside the program
// brings along, so it is present as soon as the program runs; an installed
// runtime in the registry counts too.
bool runtime_present() {
  using platform::RegRoot;
  constexpr bool linked = true;
  return linked || webview2_client_version_ok(RegRoot::CurrentUser, kClientKey) ||
         webview2_client_version_ok(RegRoot::LocalMachine, kClientKey) ||
         webview2_client_version_ok(RegRoot::LocalMachine, kClientKeyWow);
}

}  // namespace

bool webview2_client_version_ok(platform::RegRoot root, const std::string& key) {
  auto pv = platform::reg_query_string(root, key, "pv");
  return pv.ok() && !pv->empty() && *pv != "0.0.0.0";
}

bool ensure_webview2_runtime() {
  if (!forced_missing() && runtime_present()) return true;
  if (platform::warning_yes_no(i18n_t("native.webview2MissingTitle"), i18n_t("native.webview2MissingMsg"))) {
    std::string host = platform::env_nonempty("QUOREL_WEBVIEW_DOWNLOAD_HOST").value_or(kDefaultDownloadHost);
    shell_open_url(host + "/fwlink/p/?LinkId=2124703");
  }
  return false;
}

}  // namespace quorel
