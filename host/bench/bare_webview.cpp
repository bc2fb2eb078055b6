// The floor for the start-up benchmark: a bare WebKitGTK window of the same size that loads
// the same built page from a custom scheme, with the files read from disk into memory before
// the window opens. No host, no bridge, no decompression.
//
//   tazu_bare_webview <dist folder>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

// Keys are URL paths with a leading slash. main fills the map before the GTK loop starts, and
// serve hands out pointers into these vectors, so a stored file must not be replaced or erased
// while the loop runs.
std::map<std::string, std::vector<char>> files;

// The match is on the suffix and is case-sensitive. ".mjs" needs its own test because "x.mjs" does
// not end with ".js".
const char* typeOf(const std::string& path) {
  if (path.ends_with(".html")) return "text/html";
  if (path.ends_with(".css")) return "text/css";
  if (path.ends_with(".js") || path.ends_with(".mjs")) return "text/javascript";
  return "application/octet-stream";
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  // An unknown path gets the index page. Rewriting path itself, not only the lookup, makes typeOf
  // below answer text/html for it.
  if (path == "/" || !files.contains(path)) path = "/index.html";
  const auto& bytes = files[path];
  // The stream borrows the bytes: there is no copy and, with a null destroy function, no release.
  // WebKit may still be reading after serve returns, which works because the map has static
  // storage.
  GInputStream* stream = g_memory_input_stream_new_from_data(bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(bytes.size()), typeOf(path));
  // The request holds its own reference to the stream, so this drops only the one from creation.
  g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <dist folder>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dist(argv[1]);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    // For dist "out", the file out/assets/a.js gets the key "/assets/a.js", the form in which the
    // request path arrives.
    files["/" + entry.path().lexically_relative(dist).generic_string()] =
        std::vector<char>(std::istreambuf_iterator<char>(in), {});
  }
  gtk_init(nullptr, nullptr);
  const std::string data = std::string(g_get_user_data_dir()) + "/bare-webview";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                      "base-cache-directory", (data + "/cache").c_str(),
                                                                      nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "bare");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare");
  webkit_web_context_register_uri_scheme(context, "bare", serve, nullptr, nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 840);
  gtk_window_set_title(GTK_WINDOW(window), "bare");
  // The web context can only be given at construction, and it must be this one, since the "bare"
  // scheme is registered on no other.
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  g_object_unref(context);
  g_object_unref(manager);
  return 0;
}
