// Test tool: what the display shows, without the web view's help (for when the page is gone).
//
//   tazu_screen_shot <out.png>            saves the whole screen as a PNG
//   tazu_screen_shot --compare <a> <b>    prints the share of pixels that differ (0 to 1)
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Ends the program with status 2 when the file cannot be read, so callers need no null check.
GdkPixbuf* load(const char* file) {
  GError* error = nullptr;
  GdkPixbuf* image = gdk_pixbuf_new_from_file(file, &error);
  if (image == nullptr) {
    std::fprintf(stderr, "tazu_screen_shot: %s: %s\n", file, error->message);
    std::exit(2);
  }
  return image;
}

// A different size or channel count prints 1, the largest share, and still returns 0: a difference
// is a result, not a failure.
int compare(const char* first, const char* second) {
  GdkPixbuf* a = load(first);
  GdkPixbuf* b = load(second);
  const int width = gdk_pixbuf_get_width(a);
  const int height = gdk_pixbuf_get_height(a);
  if (width != gdk_pixbuf_get_width(b) || height != gdk_pixbuf_get_height(b) ||
      gdk_pixbuf_get_n_channels(a) != gdk_pixbuf_get_n_channels(b)) {
    std::printf("1\n");
    return 0;
  }
  const int channels = gdk_pixbuf_get_n_channels(a);
  // Rows may be padded, and differently in each image, so each one is walked with its own stride.
  const int strideA = gdk_pixbuf_get_rowstride(a);
  const int strideB = gdk_pixbuf_get_rowstride(b);
  const guchar* pixelsA = gdk_pixbuf_read_pixels(a);
  const guchar* pixelsB = gdk_pixbuf_read_pixels(b);
  long differing = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Compares all channels of a pixel at once: it counts once however many of them differ, and
      // by however little.
      if (std::memcmp(pixelsA + y * strideA + x * channels, pixelsB + y * strideB + x * channels,
                      static_cast<std::size_t>(channels)) != 0) {
        ++differing;
      }
    }
  }
  // For 800 by 600 pixels with 1200 differing, this prints 0.002500.
  std::printf("%.6f\n", static_cast<double>(differing) / (static_cast<double>(width) * height));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Handled before gtk_init, so comparing two files needs no display.
  if (argc == 4 && std::strcmp(argv[1], "--compare") == 0) return compare(argv[2], argv[3]);
  if (argc != 2) {
    std::fprintf(stderr, "usage: tazu_screen_shot <out.png> | --compare <a.png> <b.png>\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot =
      gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  GError* error = nullptr;
  // The null check comes first, so a failed capture is never passed on to be saved.
  if (shot == nullptr || !gdk_pixbuf_save(shot, argv[1], "png", &error, nullptr)) {
    std::fprintf(stderr, "tazu_screen_shot: could not save %s\n", argv[1]);
    return 1;
  }
  return 0;
}
