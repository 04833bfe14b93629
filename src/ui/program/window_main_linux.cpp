// The window program on Linux: a GTK window holding a WebKitGTK web view, started by the main
// program only in window mode, so that nothing else it does ever loads GTK or WebKit.
//
//   kelva-zozure-window --title TEXT --width PIXELS --height PIXELS --data-dir FOLDER
//
// The size is the window's at 96 DPI; the program scales it to the display it finds. Once the
// window is made it writes "ready\n" on descriptor 3, then reads the page's address (one line) on
// standard input, so that the secret path never shows in the process list, and runs until the user
// closes the window. Exit 0 after a normal close, 3 when no window can be made (no display), 2 on
// a refused command line.
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "ui/shell/shell.h"

namespace {

constexpr int kNoWindow = 3;
constexpr int kRefused = 2;
constexpr int kStatusFd = 3;

struct Args {
  std::string title;
  unsigned width = 0;
  unsigned height = 0;
  std::string dataDir;
};

bool parseArgs(int argc, char** argv, Args& a) {
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view k = argv[i];
    std::string v = argv[i + 1];
    if (k == "--title") {
      a.title = v;
    } else if (k == "--width" || k == "--height") {
      char* end = nullptr;
      unsigned long n = std::strtoul(v.c_str(), &end, 10);
      if (end == v.c_str() || *end != '\0' || n == 0 || n > 100000) return false;
      (k == "--width" ? a.width : a.height) = static_cast<unsigned>(n);
    } else if (k == "--data-dir") {
      a.dataDir = v;
    } else {
      return false;
    }
  }
  return argc % 2 == 1 && a.width > 0 && a.height > 0 && !a.dataDir.empty();
}

GdkMonitor* primaryMonitor() {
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

// The page is a static document with a few scripts: no 3D, media, plug-ins or caches are needed,
// and drawing without accelerated compositing saves the web process most of its memory.
void lightSettings(WebKitSettings* s) {
  webkit_settings_set_enable_developer_extras(s, FALSE);
  webkit_settings_set_hardware_acceleration_policy(s, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_webgl(s, FALSE);
  webkit_settings_set_enable_webaudio(s, FALSE);
  webkit_settings_set_enable_media(s, FALSE);
  webkit_settings_set_enable_mediasource(s, FALSE);
  webkit_settings_set_enable_media_stream(s, FALSE);
  webkit_settings_set_enable_encrypted_media(s, FALSE);
  webkit_settings_set_enable_webrtc(s, FALSE);
  webkit_settings_set_enable_page_cache(s, FALSE);
  webkit_settings_set_enable_smooth_scrolling(s, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(s, FALSE);
}

class Window {
 public:
  explicit Window(const Args& a) {
    // The profile lives in the data folder; the page is on the loopback, so no proxy is ever used
    // for it (WebKit would otherwise send even 127.0.0.1 through http_proxy).
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", a.dataDir.c_str(), "base-cache-directory", a.dataDir.c_str(), nullptr);
    webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    g_signal_connect(context, "download-started", G_CALLBACK(downloadStarted), nullptr);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
    g_object_unref(context);
    lightSettings(webkit_web_view_get_settings(view_));
    g_signal_connect(view_, "context-menu", G_CALLBACK(suppressContextMenu), nullptr);

    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, a.title.c_str());
    // The size comes at 96 DPI. GTK sizes windows in logical pixels, so the monitor's integer scale
    // factor stands for the DPI (96 per unit) and the screen is measured in physical pixels; the
    // scaled size is then given back in logical pixels.
    GdkMonitor* m = primaryMonitor();
    int scale = m != nullptr ? std::max(1, gdk_monitor_get_scale_factor(m)) : 1;
    std::optional<ui::ScreenSize> screen;
    if (m != nullptr) {
      GdkRectangle r{};
      gdk_monitor_get_geometry(m, &r);
      screen = ui::ScreenSize{static_cast<unsigned>(r.width * scale), static_cast<unsigned>(r.height * scale)};
    }
    auto [w, h] = ui::scaledWindowSize(a.width, a.height, static_cast<unsigned>(96 * scale), screen);
    gtk_window_set_default_size(window_, static_cast<gint>(w) / scale, static_cast<gint>(h) / scale);
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                       static_cast<Window*>(self)->window_ = nullptr;
                       gtk_main_quit();
                     }),
                     this);
    // Keep the keyboard focus on the web view while the window has it.
    gtk_widget_grab_focus(GTK_WIDGET(view_));
  }

  ~Window() {
    if (window_ != nullptr) gtk_widget_destroy(GTK_WIDGET(window_));
    // Let GTK finish tearing the web view down before the caller removes the data folder.
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  }

  void run(const std::string& url) {
    webkit_web_view_load_uri(view_, url.c_str());
    gtk_widget_show_all(GTK_WIDGET(window_));
    gtk_main();
  }

 private:
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  // The window belongs to the program that started it: it goes when that program goes (and one
  // gone before this line leaves an empty standard input, so no window is shown).
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  Args a;
  if (!parseArgs(argc, argv, a)) {
    std::cerr << "usage: kelva-zozure-window --title TEXT --width PIXELS --height PIXELS --data-dir FOLDER\n";
    return kRefused;
  }
  if (!gtk_init_check(nullptr, nullptr)) return kNoWindow;
  std::string url;
  {
    Window window(a);
    static constexpr char ready[] = "ready\n";
    if (write(kStatusFd, ready, sizeof ready - 1) != static_cast<ssize_t>(sizeof ready - 1)) return kNoWindow;
    close(kStatusFd);
    if (!std::getline(std::cin, url) || url.empty()) return kNoWindow;
    window.run(url);
  }
  return 0;
}
