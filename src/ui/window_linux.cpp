// The window host on Linux: a GTK window holding a WebKitGTK web view.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>

#include "ui/window.h"

namespace ui {
namespace {

// GTK may be initialised once per process; a failed init (no display) stays failed.
bool gtkReady() {
  static const bool ok = gtk_init_check(nullptr, nullptr);
  return ok;
}

GdkMonitor* primaryMonitor() {
  if (!gtkReady()) return nullptr;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return nullptr;
  GdkMonitor* m = gdk_display_get_primary_monitor(display);
  if (m == nullptr && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
  return m;
}

gboolean suppressContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;  // no default context menu
}

// A file the page saves ("Save the report") goes to the user's Downloads folder under the page's own
// name, replacing an earlier copy, which is where the page tells the user to look. Only the name's
// last component is used.
gboolean decideDestination(WebKitDownload* download, gchar* suggested, gpointer) {
  const gchar* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  gchar* dir = downloads != nullptr ? g_strdup(downloads) : g_build_filename(g_get_home_dir(), "Downloads", nullptr);
  gchar* base = g_path_get_basename(suggested != nullptr && *suggested != '\0' ? suggested : "download");
  if (g_strcmp0(base, ".") == 0 || g_strcmp0(base, "..") == 0 || g_strcmp0(base, G_DIR_SEPARATOR_S) == 0) {
    g_free(base);
    base = g_strdup("download");
  }
  g_mkdir_with_parents(dir, 0700);
  gchar* path = g_build_filename(dir, base, nullptr);
  gchar* uri = g_filename_to_uri(path, nullptr, nullptr);
  if (uri != nullptr) {
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri);
  }
  const bool decided = uri != nullptr;
  g_free(uri);
  g_free(path);
  g_free(base);
  g_free(dir);
  return decided;
}

void downloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(decideDestination), nullptr);
}

class GtkWindowHost final : public WindowHost {
 public:
  explicit GtkWindowHost(const WindowOptions& opts) {
    // The profile lives in the data folder; the page is on the loopback, so no proxy is ever used
    // for it (WebKit would otherwise send even 127.0.0.1 through http_proxy).
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", opts.DataDir.c_str(), "base-cache-directory", opts.DataDir.c_str(), nullptr);
    webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    g_signal_connect(context, "download-started", G_CALLBACK(downloadStarted), nullptr);

    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
    g_object_unref(context);
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    g_signal_connect(view_, "context-menu", G_CALLBACK(suppressContextMenu), nullptr);

    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, opts.Title.c_str());
    // The size comes in physical pixels; GTK wants logical ones.
    GdkMonitor* m = primaryMonitor();
    gint scale = m != nullptr ? std::max(1, gdk_monitor_get_scale_factor(m)) : 1;
    gtk_window_set_default_size(window_, static_cast<gint>(opts.Width) / scale, static_cast<gint>(opts.Height) / scale);
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                       static_cast<GtkWindowHost*>(self)->window_ = nullptr;
                       gtk_main_quit();
                     }),
                     this);
    // Keep the keyboard focus on the web view while the window has it.
    gtk_widget_grab_focus(GTK_WIDGET(view_));
  }

  ~GtkWindowHost() override {
    if (window_ != nullptr) gtk_widget_destroy(GTK_WIDGET(window_));
    // Let GTK finish tearing the web view down before the data folder is removed.
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  }

  void Navigate(const std::string& url) override { webkit_web_view_load_uri(view_, url.c_str()); }

  void Run() override {
    gtk_widget_show_all(GTK_WIDGET(window_));
    gtk_main();
  }

 private:
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

}  // namespace

std::unique_ptr<WindowHost> WindowHost::Create(const WindowOptions& opts) {
  if (!gtkReady()) return nullptr;
  return std::make_unique<GtkWindowHost>(opts);
}

// GTK sizes windows in logical pixels and scales them itself; nothing to ask for.
void makeDPIAware() {}

std::optional<unsigned> SystemDPI() {
  // GTK windows are sized in logical pixels, so the logical size is what the caller scales: the
  // monitor's integer scale factor stands for the DPI (96 per unit).
  GdkMonitor* m = primaryMonitor();
  if (m == nullptr) return std::nullopt;
  return static_cast<unsigned>(96 * std::max(1, gdk_monitor_get_scale_factor(m)));
}

std::optional<ScreenSize> ScreenMetrics() {
  GdkMonitor* m = primaryMonitor();
  if (m == nullptr) return std::nullopt;
  GdkRectangle r{};
  gdk_monitor_get_geometry(m, &r);
  int scale = std::max(1, gdk_monitor_get_scale_factor(m));
  return ScreenSize{static_cast<unsigned>(r.width * scale), static_cast<unsigned>(r.height * scale)};
}

}  // namespace ui
