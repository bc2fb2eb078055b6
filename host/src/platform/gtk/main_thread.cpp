/*
 * Runs a callable once on GLib's default main context, from a heap copy that the source frees.
 */
#include "platform/gtk/main_thread.hpp"

#include <glib.h>

namespace tazu::desktop {

void GlibMainThread::postToLoop(std::function<void()> work) {
  using Work = std::function<void()>;
  GSource* source = g_idle_source_new();
  // At an idle source's usual priority, posted work would wait behind redraws.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<Work*>(data))();
        return G_SOURCE_REMOVE;
      },
      new Work(std::move(work)), [](gpointer data) { delete static_cast<Work*>(data); });
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

}  // namespace tazu::desktop
