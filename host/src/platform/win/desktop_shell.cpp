#include "platform/win/desktop_shell.hpp"

namespace tazu::desktop {

namespace {

[[noreturn]] void noBackend() { throw WindowError("the window cannot be created: this build has no window backend"); }

}  // namespace

DesktopShell::DesktopShell() { noBackend(); }
DesktopShell::~DesktopShell() = default;
runtime::MainThread& DesktopShell::mainThread() { noBackend(); }
runtime::DialogPresenter& DesktopShell::dialogs() { noBackend(); }
runtime::EventSink& DesktopShell::events() { noBackend(); }
void DesktopShell::openWindow(const WindowOptions&, WebViewOptions) { noBackend(); }
void DesktopShell::run() { noBackend(); }
void DesktopShell::close() {}
void DesktopShell::reloadPage() {}

}  // namespace tazu::desktop
