// Placeholder so the core library is never empty; the application context lives here.
namespace tazu {
const char* productVersion() { return "0.1.2"; }
}  // namespace tazu
