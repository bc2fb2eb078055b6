// Start-up probe: starts a program N times with fresh home and data folders and measures,
// from the moment before exec, when its window first shows the page as it finally looks,
// and the resident memory of the program and the processes it started (the web view's).
//
//   tazu_paint_probe <runs> <label> <program> [args...]
//
// The first, unmeasured, run waits for the picture to settle and keeps it as the reference;
// a measured run has painted when three sampled rows of the window match the reference.
// Needs an X display with no window manager (Xvfb): the window then opens at 0,0.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 1280;
constexpr int kHeight = 840;
const int kRows[] = {12, kHeight / 2, kHeight - 12};

using Picture = std::vector<unsigned long>;

Picture grab(Display* display) {
  Picture picture;
  const Window root = DefaultRootWindow(display);
  for (const int row : kRows) {
    XImage* image = XGetImage(display, root, 0, row, kWidth, 1, AllPlanes, ZPixmap);
    for (int x = 0; x < kWidth; ++x) picture.push_back(image != nullptr ? XGetPixel(image, x, 0) : 0);
    if (image != nullptr) XDestroyImage(image);
  }
  return picture;
}

bool matches(const Picture& a, const Picture& b) {
  if (a.size() != b.size()) return false;
  std::size_t same = 0;
  for (std::size_t i = 0; i < a.size(); ++i) same += a[i] == b[i] ? 1 : 0;
  return same * 1000 >= a.size() * 995;  // 99.5%: a text caret or antialiasing may differ
}

/// Resident kilobytes of `root` and of all its descendants, split by process name.
std::map<std::string, long> residentTree(pid_t root) {
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, std::string> name;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string file = entry.path().filename();
    if (file.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    const pid_t pid = std::stoi(file);
    parent[pid] = ppid;
    name[pid] = line.substr(open + 1, close - open - 1);
  }
  std::map<std::string, long> kilobytes;
  for (const auto& [pid, ppid] : parent) {
    pid_t walk = pid;
    while (walk > 1 && walk != root) walk = parent.contains(walk) ? parent[walk] : 0;
    if (walk != root) continue;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmRSS:", 0) == 0) kilobytes[name[pid]] += std::atol(line.c_str() + 6);
    }
  }
  return kilobytes;
}

struct Run {
  double paintMs = -1;
  std::map<std::string, long> resident;
};

Run runOnce(Display* display, char** command, const Picture* reference, Picture* settled) {
  const auto root = std::filesystem::temp_directory_path() / ("tazu-probe-" + std::to_string(getpid()));
  std::filesystem::remove_all(root);
  for (const char* sub : {"home", "data", "config", "cache"}) std::filesystem::create_directories(root / sub);

  const Picture blank = grab(display);
  const auto start = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    setenv("HOME", (root / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    execv(command[0], command);
    _exit(127);
  }
  Run run;
  const auto deadline = start + std::chrono::seconds(20);
  if (reference != nullptr) {
    while (Clock::now() < deadline) {
      if (matches(grab(display), *reference)) {
        run.paintMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  } else {
    // The reference: the picture once it has changed from the empty screen and then stayed
    // the same for a second.
    Picture last = blank;
    auto stableSince = Clock::now();
    while (Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      Picture now = grab(display);
      if (now != last) {
        last = std::move(now);
        stableSince = Clock::now();
      } else if (last != blank && Clock::now() - stableSince > std::chrono::seconds(1)) {
        break;
      }
    }
    *settled = last;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let the start-up work finish
  run.resident = residentTree(child);
  kill(-child, SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  kill(-child, SIGKILL);
  waitpid(child, nullptr, 0);
  // Give the screen back to the empty background before the next run.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::filesystem::remove_all(root);
  return run;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <runs> <label> <program> [args...]\n", argv[0]);
    return 2;
  }
  const int runs = std::atoi(argv[1]);
  const std::string label = argv[2];
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "no X display\n");
    return 2;
  }
  Picture reference;
  runOnce(display, argv + 3, nullptr, &reference);

  std::vector<double> paint;
  std::map<std::string, std::vector<double>> resident;
  for (int i = 0; i < runs; ++i) {
    const Run run = runOnce(display, argv + 3, &reference, nullptr);
    if (run.paintMs < 0) {
      std::fprintf(stderr, "%s: run %d never painted the reference picture\n", label.c_str(), i + 1);
      continue;
    }
    paint.push_back(run.paintMs);
    long total = 0;
    for (const auto& [name, kilobytes] : run.resident) {
      resident[name].push_back(static_cast<double>(kilobytes) / 1024.0);
      total += kilobytes;
    }
    resident["total"].push_back(static_cast<double>(total) / 1024.0);
  }
  const auto [low, high] = std::minmax_element(paint.begin(), paint.end());
  std::printf("%s: first paint median %.0f ms (min %.0f, max %.0f, %zu runs)\n", label.c_str(), median(paint),
              paint.empty() ? 0.0 : *low, paint.empty() ? 0.0 : *high, paint.size());
  for (const auto& [name, values] : resident) {
    std::printf("%s: resident %-18s median %.1f MiB\n", label.c_str(), name.c_str(), median(values));
  }
  std::printf("%s: paint_ms=%.1f rss_mib=%.1f\n", label.c_str(), median(paint), median(resident["total"]));
  XCloseDisplay(display);
  return paint.empty() ? 1 : 0;
}
