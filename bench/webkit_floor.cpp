// The least a WebKitGTK window costs on this computer: a window with one web
// view set up as Inkhaven's window sets up its own (an ephemeral context, the
// document-viewer cache model, drawing on the processor, GTK kept off GLX and
// the window's process off EGL), showing a page of one line. It prints the
// same "painted N ms after" line as the program does with
// INKHAVEN_TRACE_START, so bench/page_window.mjs can start it in the same way
// and set its memory beside the program's: what the program's window holds
// above this is the page and the App. Its arguments are ignored.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

const auto kStarted = std::chrono::steady_clock::now();

void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  // The page's first frame after it loaded, as the program waits for its own.
  webkit_web_view_call_async_javascript_function(
      view, "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));", -1, nullptr, nullptr,
      nullptr, nullptr,
      [](GObject*, GAsyncResult*, gpointer) {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - kStarted);
        std::fprintf(stderr, "webkit_floor: painted %lld ms after the start\n", static_cast<long long>(ms.count()));
      },
      nullptr);
}

}  // namespace

int main() {
  setenv("GDK_GL", "disable", 1);
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "webkit_floor: no display\n");
    return 1;
  }
  unsetenv("GDK_GL");
  setenv("__EGL_VENDOR_LIBRARY_FILENAMES", "/dev/null", 1);
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  unsetenv("__EGL_VENDOR_LIBRARY_FILENAMES");
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(view, "<!doctype html><p>Inkhaven</p>", "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
