#pragma once
// Helpers for tests that drive GTK and the web view by hand: turn the main loop until
// something happens, run script in the page.

#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace tazu::desktop::testing {

/// Turns the GLib main loop until `done` holds or the time is up; returns `done()`.
inline bool pumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(15000)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const guint tick = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  return done();
}

inline void pumpFor(std::chrono::milliseconds span) {
  const auto until = std::chrono::steady_clock::now() + span;
  pumpUntil([&] { return std::chrono::steady_clock::now() >= until; }, span + std::chrono::milliseconds(100));
}

/// Runs `body` as the body of an async function in the page and returns its result as
/// JSON text, or "error: <message>" when it throws.
inline std::string runScript(WebKitWebView* view, const std::string& body) {
  struct Outcome {
    bool done = false;
    std::string text;
  };
  auto outcome = std::make_shared<Outcome>();  // outlives a call that timed out
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Outcome>> holder(static_cast<std::shared_ptr<Outcome>*>(data));
        Outcome* out = holder->get();
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value == nullptr) {
          out->text = std::string("error: ") + (error != nullptr ? error->message : "?");
          if (error != nullptr) g_error_free(error);
        } else {
          char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
          out->text = json != nullptr ? json : "undefined";
          g_free(json);
          g_object_unref(value);
        }
        out->done = true;
      },
      new std::shared_ptr<Outcome>(outcome));
  if (!pumpUntil([&] { return outcome->done; })) return "error: timed out";
  return outcome->text;
}

}  // namespace tazu::desktop::testing
