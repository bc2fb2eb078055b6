// Test tool: drags files onto the screen as a user would from a file manager. It opens a small
// drag source window at the screen's right edge, then moves the pointer with XTest from it to
// the given point, pressing and releasing the first button, and ends once the drop is done.
//
//   tazu_drag_files <x> <y> <file>...
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Filled by main before the window is shown; the drag-data-get handler hands out pointers into
// these strings.
std::vector<std::string> uris;
int targetX = 0;
int targetY = 0;
// Counts the ticks of drive and so selects what the next tick does.
int step = 0;
// Set by drag-end, which GTK also sends for a drag that failed: it means the drag is over, not
// that it was accepted.
bool dropped = false;

// Screen -1 means the one the pointer is on. The flush sends the request now instead of leaving it
// in Xlib's buffer.
void move(Display* display, int x, int y) {
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XFlush(display);
}

// Makes one small move per 20 ms tick and returns, so the GTK loop can answer the drag protocol in
// between. Step 0 goes to the source, 1 presses, 2 to 31 travel, 34 releases, and after that it
// waits for the drag to end, until step 91 at the latest.
gboolean drive(gpointer source) {
  Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  int x = 0;
  int y = 0;
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(source)), &x, &y);
  // The window is 80 by 80, so an offset of 40 is its middle.
  const int startX = x + 40;
  const int startY = y + 40;
  constexpr int kSteps = 30;
  if (step == 0) {
    move(display, startX, startY);
  } else if (step == 1) {
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XFlush(display);
  } else if (step <= kSteps + 1) {
    // i runs from 1 to 30, so the last move lands exactly on the target. From 1000 to 400, i = 15
    // gives 1000 - 600 * 15 / 30 = 700.
    const int i = step - 1;
    move(display, startX + (targetX - startX) * i / kSteps, startY + (targetY - startY) * i / kSteps);
  } else if (step == kSteps + 4) {
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XFlush(display);
  } else if (step > kSteps + 60 || dropped) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  ++step;
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  // Counted after gtk_init, which takes its own options out of argv.
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <x> <y> <file>...\n", argv[0]);
    return 2;
  }
  targetX = std::atoi(argv[1]);
  targetY = std::atoi(argv[2]);
  for (int i = 3; i < argc; ++i) {
    char* uri = g_filename_to_uri(argv[i], nullptr, nullptr);
    // A relative path gives no URI and is left out; g_free accepts the null.
    if (uri != nullptr) uris.emplace_back(uri);
    g_free(uri);
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 80, 80);
  GdkRectangle screen{};
  gdk_monitor_get_geometry(gdk_display_get_primary_monitor(gdk_display_get_default()), &screen);
  gtk_window_move(GTK_WINDOW(window), screen.width - 100, 20);
  GtkWidget* source = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), source);
  gtk_drag_source_set(source, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
  gtk_drag_source_add_uri_targets(source);
  g_signal_connect(source, "drag-data-get",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
                     // GTK wants a null-terminated array and makes its own copy, so the list may
                     // go when the handler returns.
                     std::vector<char*> list;
                     for (auto& uri : uris) list.push_back(uri.data());
                     list.push_back(nullptr);
                     gtk_selection_data_set_uris(data, list.data());
                   }),
                   nullptr);
  g_signal_connect(source, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer) { dropped = true; }),
                   nullptr);
  gtk_widget_show_all(window);
  // The wait of 500 ms gives the window time to appear and be placed before drive reads its
  // origin.
  g_timeout_add(500, [](gpointer widget) -> gboolean {
    g_timeout_add(20, drive, widget);
    return G_SOURCE_REMOVE;
  }, source);
  gtk_main();
  return dropped ? 0 : 1;
}
