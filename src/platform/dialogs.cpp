#include "platform/dialogs.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <mutex>

#include "platform/env.h"

namespace quorel::platform {

bool display_available() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    bool has_display = env_nonempty("DISPLAY") || env_nonempty("WAYLAND_DISPLAY");
    ok = has_display && gtk_init_check(nullptr, nullptr);
  });
  return ok;
}

bool warning_yes_no(const std::string& title, const std::string& message) {
  if (!display_available()) {
    std::fprintf(stderr, "%s\n%s\n", title.c_str(), message.c_str());
    return false;
  }
  GtkWidget* dlg = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_YES_NO,
                                          "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dlg), title.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dlg), TRUE);
  gtk_window_present(GTK_WINDOW(dlg));
  int answer = gtk_dialog_run(GTK_DIALOG(dlg));
  gtk_widget_destroy(dlg);
  while (gtk_events_pending()) gtk_main_iteration();
  return answer == GTK_RESPONSE_YES;
}

}  // namespace quorel::platform
