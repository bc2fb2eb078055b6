/*
 * Runs one GTK window with a WebKitGTK view for the shared runtime shell. makeWindow builds the
 * window and starts the page load, and run turns the main loop until the window's destroy signal
 * reaches windowClosed. Requests on the app scheme are looked up on a worker thread and finished
 * on the main one; requests on the bridge scheme are gathered with their body, passed to
 * receiveBridgeRequest and finished through a SchemeCall. The window's pointers turn null when it
 * is destroyed, so the shell's methods test them before use.
 */
#include "platform/gtk/desktop_shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <utility>

#include "platform/desktop_shell.hpp"
#include "platform/gtk/bridge_wire.hpp"
#include "platform/gtk/gobject_ptr.hpp"

namespace tazu::desktop {
namespace {

/// Finishes a request with bytes, status and headers. Main thread only.
void finishRequest(WebKitURISchemeRequest* request, std::vector<std::uint8_t> bytes, int status, const char* reason,
                   const char* contentType, const std::vector<std::pair<std::string, std::string>>& headers) {
  // The size is read before the move, which leaves the vector empty. The bytes are not copied: the
  // GBytes points into the heap vector and deletes it when its last user lets go.
  const gsize size = bytes.size();
  auto* owned = new std::vector<std::uint8_t>(std::move(bytes));
  GBytesPtr body(g_bytes_new_with_free_func(owned->data(), owned->size(),
                                            [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); },
                                            owned));
  auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(body.get()));
  auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), reason);
  webkit_uri_scheme_response_set_content_type(response.get(), contentType);
  SoupMessageHeaders* soupHeaders = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The type goes into the header list as well as onto the response. SchemeCall::answer takes
  // Content-Type out of the host's headers first, so it is not listed twice.
  soup_message_headers_append(soupHeaders, "Content-Type", contentType);
  for (const auto& [name, value] : headers) soup_message_headers_append(soupHeaders, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), soupHeaders);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void failRequest(WebKitURISchemeRequest* request, const char* message) {
  // Each failure sent through here carries the same not-found code; only the message differs. The
  // finish call does not take the error over, so it is freed here.
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

bool requestIsForLocalHost(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return false;
  const char* host = g_uri_get_host(parsed);
  // The port is -1 when the URI names none, so localhost in any letter case passes and
  // localhost:80 does not. The host text belongs to the parsed URI, so the test must come before
  // the unref.
  const bool local = host != nullptr && g_ascii_strcasecmp(host, "localhost") == 0 && g_uri_get_port(parsed) == -1;
  g_uri_unref(parsed);
  return local;
}

/// True when the machine has a GPU the web view can draw with: a DRM render node. Without one,
/// the system's OpenGL is a software rasteriser, and compositing through it costs the web
/// process far more time and memory than WebKit's own drawing (on a long PDF, frames took
/// twice as long and the process held 700 MB instead of 400 MB).
bool hasGpuRenderNode() {
  std::error_code error;
  // A missing or unreadable folder sets the error code instead of throwing, and the loop body
  // never runs. A listing that breaks off before a match also counts as no GPU.
  std::filesystem::directory_iterator entry("/dev/dri", error);
  for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
    if (entry->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

/// True for a drag from another program that carries files; drags inside the page stay the page's.
bool offersFiles(GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context) != nullptr) return false;  // a drag inside this process
  const GdkAtom uriList = gdk_atom_intern_static_string("text/uri-list");
  for (GList* target = gdk_drag_context_list_targets(context); target != nullptr; target = target->next) {
    if (GDK_POINTER_TO_ATOM(target->data) == uriList) return true;
  }
  return false;
}

}  // namespace

/// A bridge call of the page, held until the host's reply finishes it. Dropped unanswered,
/// it lets go of the request, which then fails in the page, which has gone.
class SchemeCall final : public runtime::HeldCall {
 public:
  explicit SchemeCall(WebKitURISchemeRequest* request) : request_(GObjectPtr<WebKitURISchemeRequest>::retain(request)) {}
  void answer(int status, const std::string& reason, const runtime::HttpHeaders& headers,
              std::vector<std::uint8_t> body) override {
    // finishRequest takes the type apart from the other headers, so it is picked out here by its
    // exact spelling. Without one the reply goes out as text/plain; with two the last one wins.
    std::string type = "text/plain";
    runtime::HttpHeaders others;
    for (const auto& [name, value] : headers) {
      if (name == "Content-Type") {
        type = value;
      } else {
        others.emplace_back(name, value);
      }
    }
    finishRequest(request_.get(), std::move(body), status, reason.c_str(), type.c_str(), others);
  }

 private:
  GObjectPtr<WebKitURISchemeRequest> request_;
};

// The window's state and the steps that build it. Its address is given to GTK and WebKit as
// callback data, so the object must stay in place and outlive its widgets. toplevel and view hold
// no reference of their own; the destroy handler sets both to null.
struct GtkShell::Window {
  GtkShell& shell;
  WindowOptions options;
  WebViewOptions web;
  GObjectPtr<WebKitWebContext> context;
  GObjectPtr<WebKitUserContentManager> content;
  GObjectPtr<GdkPixbuf> icon;
  GtkWidget* toplevel = nullptr;  // a toplevel: GTK holds it until it is destroyed
  WebKitWebView* view = nullptr;
  std::shared_ptr<Window*> lifeline = std::make_shared<Window*>(this);  // weak handles for other threads
  bool dropRequested = false;
  double dropX = 0;
  double dropY = 0;

  Window(GtkShell& owner, WindowOptions windowOptions, WebViewOptions webOptions)
      : shell(owner), options(std::move(windowOptions)), web(std::move(webOptions)) {}

  void create(const std::string& pageUrl);
  void destroy();
  void makeContext();
  void registerSchemes();
  void allowAutomation();
  void makeStartupScript();
  void makeTopLevel();
  void makeWebView();
  void connectViewSignals();
  void acceptFileDrops();
  void serveApp(WebKitURISchemeRequest* request);
  void serveBridge(WebKitURISchemeRequest* request);
  void dispatchCall(WebKitURISchemeRequest* request, BridgeHttpRequest http);
  bool decidePolicy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
};

/// Builds the window in steps: the web context with its data folder, the app's two URL
/// schemes, the start-up script, the top-level window, the web view, its signals and the
/// drops of files from other programs; then loads the page and shows the window.
void GtkShell::Window::create(const std::string& pageUrl) {
  // The order matters. The view takes its context and content manager when it is constructed, so
  // both must be ready by then, with schemes and script in place. The signals are connected before
  // the load so that the first navigation already passes decidePolicy and reports its start.
  makeContext();
  registerSchemes();
  if (web.allowAutomation) allowAutomation();
  makeStartupScript();
  makeTopLevel();
  makeWebView();
  connectViewSignals();
  acceptFileDrops();
  // The new view has only a floating reference; adding it to the window makes the window its
  // owner, so destroying the window lets the view go too.
  gtk_container_add(GTK_CONTAINER(toplevel), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, pageUrl.c_str());
  if (options.visible) {
    gtk_widget_show_all(toplevel);
    gtk_window_present(GTK_WINDOW(toplevel));
  }
  gtk_widget_grab_focus(GTK_WIDGET(view));
}

/// The web context, keeping its persistent data in the data folder.
void GtkShell::Window::makeContext() {
  std::error_code error;
  std::filesystem::create_directories(web.dataFolder, error);
  if (error || !std::filesystem::is_directory(web.dataFolder)) {
    throw WindowError("could not create the web view data folder " + web.dataFolder.string() + ": " +
                      (error ? error.message() : "not a folder"));
  }

  const std::string dataFolder = web.dataFolder.string();
  const std::string cacheFolder = (web.dataFolder / "cache").string();
  auto manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
      "base-data-directory", dataFolder.c_str(), "base-cache-directory", cacheFolder.c_str(), nullptr));
  context = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
  if (!context) throw WindowError("could not create the web view's context");
}

/// The app origin and the bridge, each a secure scheme of its own.
void GtkShell::Window::registerSchemes() {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
  for (const std::string_view scheme : {kAppScheme, kBridgeScheme}) {
    const std::string name(scheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
  }
  webkit_web_context_register_uri_scheme(
      context.get(), std::string(kAppScheme).c_str(),
      [](WebKitURISchemeRequest* request, gpointer data) { static_cast<Window*>(data)->serveApp(request); }, this,
      nullptr);
  webkit_web_context_register_uri_scheme(
      context.get(), std::string(kBridgeScheme).c_str(),
      [](WebKitURISchemeRequest* request, gpointer data) { static_cast<Window*>(data)->serveBridge(request); }, this,
      nullptr);
}

/// Lets the automation driver of the end-to-end tests steer this window's view.
void GtkShell::Window::allowAutomation() {
  webkit_web_context_set_automation_allowed(context.get(), TRUE);
  // The view does not exist yet at this point, so the inner handler reads it only when the driver
  // asks for one. It returns the window's own view instead of making another, which is why
  // makeWebView marks that view as controlled by automation.
  g_signal_connect(context.get(), "automation-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                     auto* owner = static_cast<Window*>(data);
                     WebKitApplicationInfo* info = webkit_application_info_new();
                     webkit_application_info_set_name(info, owner->options.title.c_str());
                     webkit_automation_session_set_application_info(session, info);
                     webkit_application_info_unref(info);
                     g_signal_connect(session, "create-web-view",
                                      G_CALLBACK(+[](WebKitAutomationSession*, gpointer shellWindow) -> WebKitWebView* {
                                        return static_cast<Window*>(shellWindow)->view;
                                      }),
                                      data);
                   }),
                   this);
}

/// The start-up script, on pages of the app origin only.
void GtkShell::Window::makeStartupScript() {
  content = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  if (!web.initScript.empty()) {
    const std::string pattern = std::string(kAppOrigin) + "/*";
    const char* allow[] = {pattern.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(web.initScript.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content.get(), script);
    webkit_user_script_unref(script);
  }
}

/// The top-level window: title, size, limits, icon; its end ends the shell's run.
void GtkShell::Window::makeTopLevel() {
  toplevel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(toplevel), options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(toplevel), static_cast<int>(options.width), static_cast<int>(options.height));
  gtk_window_set_resizable(GTK_WINDOW(toplevel), options.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(GTK_WINDOW(toplevel), options.decorated ? TRUE : FALSE);
  // One limit is enough to set the hint. A minWidth of 800 with no minHeight gives a minimum of
  // 800 by 0, which leaves the height free.
  if (options.minWidth || options.minHeight) {
    GdkGeometry geometry{};
    geometry.min_width = static_cast<int>(options.minWidth.value_or(0));
    geometry.min_height = static_cast<int>(options.minHeight.value_or(0));
    gtk_window_set_geometry_hints(GTK_WINDOW(toplevel), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  if (options.iconRgba != nullptr && options.iconWidth > 0 && options.iconHeight > 0) {
    // The pixbuf points at the caller's RGBA bytes without copying them and has no release
    // function, so the buffer must live as long as the icon. A row is four bytes a pixel: 32
    // pixels make a stride of 128.
    icon = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_data(options.iconRgba, GDK_COLORSPACE_RGB, TRUE, 8,
                                                                 options.iconWidth, options.iconHeight,
                                                                 options.iconWidth * 4, nullptr, nullptr));
    gtk_window_set_icon(GTK_WINDOW(toplevel), icon.get());
  }
  g_signal_connect(toplevel, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     // The pointers are cleared before the shell hears of it, so whatever
                     // windowClosed sets off already finds no window.
                     auto* owner = static_cast<Window*>(data);
                     owner->toplevel = nullptr;
                     owner->view = nullptr;
                     owner->shell.windowClosed();
                   }),
                   this);
}

/// The web view and its settings.
void GtkShell::Window::makeWebView() {
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "user-content-manager",
                                      content.get(), "is-controlled-by-automation",
                                      web.allowAutomation ? TRUE : FALSE, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_html5_local_storage(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  if (!hasGpuRenderNode()) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  if (web.echoConsole) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
}

/// Navigation, new windows, closing, page loads, the web process's end and pinch zoom.
void GtkShell::Window::connectViewSignals() {
  g_signal_connect(view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer data) -> gboolean {
                     return static_cast<Window*>(data)->decidePolicy(decision, type) ? TRUE : FALSE;
                   }),
                   this);
  g_signal_connect(view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;  // no second window; _blank links were sent to the browser
                   }),
                   nullptr);
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                     auto* owner = static_cast<Window*>(data);
                     if (owner->toplevel != nullptr) gtk_widget_destroy(owner->toplevel);
                   }),
                   this);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     auto* owner = static_cast<Window*>(data);
                     if (event == WEBKIT_LOAD_STARTED) owner->shell.pageStarting();
                     if (event == WEBKIT_LOAD_COMMITTED) owner->shell.pageCommitted();
                   }),
                   this);
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
                     auto* owner = static_cast<Window*>(data);
                     std::fprintf(stderr, "tazu: the web view's process ended (%s)\n",
                                  reason == WEBKIT_WEB_PROCESS_CRASHED                  ? "crashed"
                                  : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "out of memory"
                                                                                        : "ended");
                     owner->shell.webProcessEnded();
                   }),
                   this);
  // The web view zooms on its own only on a touchpad pinch: swallow it.
  g_signal_connect(view, "event", G_CALLBACK(+[](GtkWidget*, GdkEvent* event, gpointer) -> gboolean {
                     return event->type == GDK_TOUCHPAD_PINCH ? TRUE : FALSE;
                   }),
                   nullptr);
}

/// Files dragged in from outside are the host's: the page never sees them.
void GtkShell::Window::acceptFileDrops() {
  // A file drop passes through these signals in turn. drag-motion accepts it as a copy, drag-drop
  // notes the point and asks for the URI list, and drag-data-received gets the list and calls
  // onFilesDropped. These handlers run before the view's own, so returning TRUE, or stopping the
  // emission where the signal has no result, keeps WebKit from acting on the drag too.
  g_signal_connect(view, "drag-motion",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext* drag, int, int, guint time, gpointer) -> gboolean {
                     if (!offersFiles(drag)) return FALSE;
                     gdk_drag_status(drag, GDK_ACTION_COPY, time);
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(view, "drag-leave", G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* drag, guint, gpointer) {
                     // GTK sends drag-leave before a drop as well as when the pointer leaves. The
                     // view was never told of this drag, so it must not see its end either.
                     if (offersFiles(drag)) g_signal_stop_emission_by_name(widget, "drag-leave");
                   }),
                   nullptr);
  g_signal_connect(view, "drag-drop",
                   G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* drag, int x, int y, guint time,
                                  gpointer data) -> gboolean {
                     if (!offersFiles(drag)) return FALSE;
                     auto* owner = static_cast<Window*>(data);
                     // gtk_drag_get_data only asks; the data comes later in drag-data-received.
                     // The flag marks that delivery as ours, and the point is kept because the
                     // later handler ignores the coordinates it gets.
                     owner->dropRequested = true;
                     owner->dropX = x;
                     owner->dropY = y;
                     gtk_drag_get_data(widget, drag, gdk_atom_intern_static_string("text/uri-list"), time);
                     return TRUE;
                   }),
                   this);
  g_signal_connect(view, "drag-data-received",
                   G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* drag, int, int, GtkSelectionData* selection,
                                  guint, guint time, gpointer data) {
                     auto* owner = static_cast<Window*>(data);
                     // Reads and clears the flag in one step. When it was not set, this handler
                     // did not ask for the data, so the delivery is left to the view's own
                     // handler.
                     if (!std::exchange(owner->dropRequested, false)) return;
                     g_signal_stop_emission_by_name(widget, "drag-data-received");
                     const guchar* raw = gtk_selection_data_get_data(selection);
                     const int length = gtk_selection_data_get_length(selection);
                     std::vector<std::string> paths;
                     if (raw != nullptr && length > 0) {
                       paths = filePathsFromUriList(
                           std::string_view(reinterpret_cast<const char*>(raw), static_cast<std::size_t>(length)));
                     }
                     // The drop is finished before the callback runs, so the source program does
                     // not wait for the host. A list without local files counts as a failed drop;
                     // the FALSE after that tells the source not to delete anything.
                     gtk_drag_finish(drag, paths.empty() ? FALSE : TRUE, FALSE, time);
                     if (!paths.empty() && owner->web.onFilesDropped) {
                       owner->web.onFilesDropped(paths, owner->dropX, owner->dropY);
                     }
                   }),
                   this);
}

void GtkShell::Window::destroy() {
  // Destroying the widget runs the destroy handler at once, which clears toplevel, so a window
  // that has already closed is skipped here. Dropping the lifeline makes body reads still under
  // way end without touching this object.
  if (toplevel != nullptr) gtk_widget_destroy(toplevel);
  lifeline.reset();
}

void GtkShell::Window::serveApp(WebKitURISchemeRequest* request) {
  if (!requestIsForLocalHost(request)) return failRequest(request, "unknown host");
  struct Job {
    AssetServer serve;
    std::string path;
    std::optional<ServedFile> file;
  };
  // The job holds its own AssetServer and path, so neither the worker nor the callback touches the
  // Window. The task frees the job.
  auto* job = new Job{web.serveAsset, webkit_uri_scheme_request_get_path(request), std::nullopt};
  // The task keeps the request alive as its source object and runs this callback back on the main
  // thread. The file is empty when the server had nothing for the path or none was set; both end
  // as not found.
  GTask* task = g_task_new(
      request, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        auto* finished = static_cast<Job*>(g_task_get_task_data(G_TASK(result)));
        auto* schemeRequest = WEBKIT_URI_SCHEME_REQUEST(source);
        if (!finished->file) return failRequest(schemeRequest, "not found");
        finishRequest(schemeRequest, std::move(finished->file->bytes), 200, "OK", finished->file->contentType.c_str(),
                      {});
      },
      nullptr);
  g_task_set_task_data(task, job, [](gpointer data) { delete static_cast<Job*>(data); });
  g_task_run_in_thread(task, [](GTask* running, gpointer, gpointer data, GCancellable*) {
    auto* work = static_cast<Job*>(data);
    // This runs on a worker thread, so serveAsset must bear calls from several threads at once.
    // The TRUE only signals the end; the result travels in the job.
    if (work->serve) work->file = work->serve(work->path);
    g_task_return_boolean(running, TRUE);
  });
  g_object_unref(task);
}

void GtkShell::Window::serveBridge(WebKitURISchemeRequest* request) {
  BridgeHttpRequest http;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  http.method = method != nullptr ? method : "GET";
  http.path = webkit_uri_scheme_request_get_path(request);
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer data) {
          // Names are stored in lower case because HTTP header names ignore case, so a lookup
          // needs one spelling only. A name that comes twice keeps its last value.
          GCharPtr lower(g_ascii_strdown(name, -1));
          static_cast<std::map<std::string, std::string>*>(data)->insert_or_assign(lower.get(), value);
        },
        &http.headers);
  }
  if (!requestIsForLocalHost(request)) return failRequest(request, "unknown host");

  auto body = GObjectPtr<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
  if (!body) return dispatchCall(request, std::move(http));

  // Read the whole body without blocking the loop, then hand the call on.
  struct Reading {
    std::weak_ptr<Window*> window;
    GObjectPtr<WebKitURISchemeRequest> request;
    BridgeHttpRequest http;
  };
  // The reading keeps its own reference to the request but only a weak handle to the window, which
  // may be gone when the body is complete. The callback takes it into a unique_ptr, which frees it
  // on each way out.
  auto* reading = new Reading{lifeline, GObjectPtr<WebKitURISchemeRequest>::retain(request), std::move(http)};
  GOutputStream* sink = g_memory_output_stream_new_resizable();
  // Closing the sink at the end is required: the bytes can be stolen from a memory stream only
  // once it is closed.
  g_output_stream_splice_async(
      sink, body.get(),
      static_cast<GOutputStreamSpliceFlags>(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE | G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
      G_PRIORITY_DEFAULT, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Reading> done(static_cast<Reading*>(data));
        auto sinkStream = GObjectPtr<GOutputStream>::adopt(G_OUTPUT_STREAM(source));
        GErrorSlot error;
        const gssize size = g_output_stream_splice_finish(sinkStream.get(), result, error.out());
        const auto alive = done->window.lock();
        // The window is gone, and with it the page that asked, so the request is released
        // unanswered.
        if (!alive) return;
        if (size < 0) return failRequest(done->request.get(), error.message());
        GBytesPtr bytes(g_memory_output_stream_steal_as_bytes(G_MEMORY_OUTPUT_STREAM(sinkStream.get())));
        gsize length = 0;
        const auto* start = static_cast<const std::uint8_t*>(g_bytes_get_data(bytes.get(), &length));
        if (start != nullptr) done->http.body.assign(start, start + length);
        (*alive)->dispatchCall(done->request.get(), std::move(done->http));
      },
      reading);
}

void GtkShell::Window::dispatchCall(WebKitURISchemeRequest* request, BridgeHttpRequest http) {
  shell.receiveBridgeRequest(std::move(http), std::make_unique<SchemeCall>(request));
}

bool GtkShell::Window::decidePolicy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  // This test must come first: a response decision is not a navigation decision, so the cast below
  // would be wrong for it. False leaves the decision to WebKit; true says it was made here.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return false;  // WebKit's own handling
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string target = uri != nullptr ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // A link meant for a new window (target "_blank"): web addresses go to the system's browser.
    webkit_policy_decision_ignore(decision);
    shell.openLink(target);
    return true;
  }
  // The window shows the app origin and nothing else.
  if (shell.allowsNavigation(target)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return true;
}

// ---------------------------------------------------------------------------------------------

GtkShell::GtkShell() : runtime::DesktopShell({std::string(kAppOrigin), std::string(kBridgeEndpoint)}) {
  // gtk_init_check reports a missing display by its result, where gtk_init would end the process,
  // so the caller gets an exception it can handle.
  if (gtk_init_check(nullptr, nullptr) == FALSE) {
    throw std::runtime_error("could not open the display");
  }
  g_set_application_name("Tazu");
}

GtkShell::~GtkShell() {
  // The destroy handler uses the Window and then, through windowClosed, the dialogs and loop_, so
  // the Window is freed only after destroy and the loop is released last. With a window still
  // open, windowGone is called again on that way and must bear it.
  windowGone();
  if (window_) window_->destroy();
  window_.reset();
  if (loop_ != nullptr) g_main_loop_unref(loop_);
}

void GtkShell::makeWindow(const WindowOptions& window, const std::string& pageUrl) {
  // window_ is set only after create has succeeded. If create throws, the shell keeps no
  // half-built window; while it runs, the methods below behave as if there were none.
  auto created = std::make_unique<Window>(*this, window, webOptions());
  created->create(pageUrl);
  window_ = std::move(created);
  dialogs_.setParent(GTK_WINDOW(window_->toplevel));
}

void GtkShell::run() {
  // A window that closed before the loop started has already called windowClosed with no loop to
  // quit, so nothing would be left to end one started now.
  if (!window_ || window_->toplevel == nullptr) return;
  loop_ = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop_);
  // Work queued while the window closed still runs once, so that a dialog asked for just
  // then answers "cancelled" instead of leaving its caller waiting.
  for (int turn = 0; turn < 100 && g_main_context_pending(nullptr) != FALSE; ++turn) {
    g_main_context_iteration(nullptr, FALSE);
  }
}

// Reached from the top-level window's destroy handler. The dialogs lose their parent before they
// are closed, since that window is being torn down; loop_ is null when run has not started.
void GtkShell::windowClosed() {
  windowGone();
  dialogs_.setParent(nullptr);
  dialogs_.closeAll();
  if (loop_ != nullptr) g_main_loop_quit(loop_);
}

void GtkShell::close() {
  // This only asks for the close, as the title bar's button would; the window goes away later in
  // the main loop.
  if (window_ && window_->toplevel != nullptr) gtk_window_close(GTK_WINDOW(window_->toplevel));
}

void GtkShell::loadUrl(const std::string& url) {
  if (window_ && window_->view != nullptr) webkit_web_view_load_uri(window_->view, url.c_str());
}

void GtkShell::runScript(const std::string& script) {
  if (window_ && window_->view != nullptr) {
    // The -1 lets WebKit read the script up to its closing NUL. No callback is given, so the
    // script's result and errors are not reported back.
    webkit_web_view_evaluate_javascript(window_->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
}

std::string GtkShell::currentUrl() const {
  const char* uri = window_ && window_->view != nullptr ? webkit_web_view_get_uri(window_->view) : nullptr;
  return uri != nullptr ? uri : "";
}

// Bridge bodies always arrive through WebKitGTK's scheme handler: the page never needs the
// message channel here, and nothing posts to it.
void GtkShell::postWebMessage(const std::string&) {}

void GtkShell::openInBrowser(const std::string& url) {
  GErrorSlot error;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, error.out())) {
    std::fprintf(stderr, "tazu: could not open %s: %s\n", url.c_str(), error.message());
  }
}

GtkWindow* GtkShell::window() const {
  // Null before makeWindow and after the window has closed, even though window_ itself lives on
  // until the shell ends.
  return window_ && window_->toplevel != nullptr ? GTK_WINDOW(window_->toplevel) : nullptr;
}

WebKitWebView* GtkShell::webView() const { return window_ ? window_->view : nullptr; }

std::unique_ptr<runtime::DesktopShell> makeDesktopShell() { return std::make_unique<GtkShell>(); }

// Nothing to settle before GTK starts.
void prepareProcess() {}

}  // namespace tazu::desktop
