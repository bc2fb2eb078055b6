// Start-up probe: starts programs N times each with fresh home and data folders and
// measures, from the moment before exec, when the window first shows the page as it finally
// looks, and the resident memory of the program and the processes it started (the web view's).
//
//   tazu_paint_probe <runs> <label> <program> [args...] [-- <label> <program> [args...]]...
//
// With several programs the starts alternate, one start of each in turn, so that a change
// in the machine's load falls on all of them alike. Each program's first, unmeasured, start
// waits for the picture to settle and keeps it as that program's reference; a measured start
// has painted when three sampled rows of the window match the reference. Against the first
// program (the baseline) each other one gets the ratio of the medians, with the spread of the
// ratios of the starts made in the same round.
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
#include <iterator>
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

/// The value below which `share` of the values lie (nearest rank).
double quantile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(rank, values.size() - 1)];
}

/// One program under test and what its measured starts gave (a start that never painted
/// holds -1 and no memory figure).
struct Subject {
  std::string label;
  std::vector<char*> command;  // null-terminated for execv
  Picture reference;
  std::vector<double> paint;
  std::vector<double> totalMib;
  std::map<std::string, std::vector<double>> residentMib;
};

std::vector<Subject> parseSubjects(int argc, char** argv) {
  std::vector<Subject> subjects;
  int i = 2;
  while (i < argc) {
    Subject subject;
    subject.label = argv[i++];
    while (i < argc && std::string(argv[i]) != "--") subject.command.push_back(argv[i++]);
    if (subject.command.empty()) return {};
    subject.command.push_back(nullptr);
    subjects.push_back(std::move(subject));
    if (i < argc) ++i;  // the "--"
  }
  return subjects;
}

std::vector<double> painted(const std::vector<double>& values) {
  std::vector<double> out;
  std::copy_if(values.begin(), values.end(), std::back_inserter(out), [](double v) { return v >= 0; });
  return out;
}

void printRatio(const char* what, const std::vector<double>& subject, const std::vector<double>& baseline) {
  std::vector<double> rounds;  // the ratio of the two starts of each round where both painted
  for (std::size_t i = 0; i < std::min(subject.size(), baseline.size()); ++i) {
    if (subject[i] >= 0 && baseline[i] > 0) rounds.push_back(subject[i] / baseline[i]);
  }
  const double base = median(painted(baseline));
  if (rounds.empty() || base <= 0) {
    std::printf("  %-15s no round with both starts measured\n", what);
    return;
  }
  const auto [low, high] = std::minmax_element(rounds.begin(), rounds.end());
  std::printf("  %-15s %.2fx  (per round: median %.2fx, middle half %.2fx-%.2fx, range %.2fx-%.2fx, %zu rounds)\n",
              what, median(painted(subject)) / base, median(rounds), quantile(rounds, 0.25), quantile(rounds, 0.75),
              *low, *high, rounds.size());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Subject> subjects = argc >= 4 ? parseSubjects(argc, argv) : std::vector<Subject>{};
  if (subjects.empty()) {
    std::fprintf(stderr, "usage: %s <runs> <label> <program> [args...] [-- <label> <program> [args...]]...\n",
                 argv[0]);
    return 2;
  }
  const int runs = std::atoi(argv[1]);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures and warnings in the order they happen
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "no X display\n");
    return 2;
  }
  for (auto& subject : subjects) runOnce(display, subject.command.data(), nullptr, &subject.reference);

  for (int i = 0; i < runs; ++i) {
    for (auto& subject : subjects) {
      const Run run = runOnce(display, subject.command.data(), &subject.reference, nullptr);
      subject.paint.push_back(run.paintMs);
      if (run.paintMs < 0) {
        std::fprintf(stderr, "%s: run %d never painted the reference picture\n", subject.label.c_str(), i + 1);
        subject.totalMib.push_back(-1);
        continue;
      }
      long total = 0;
      for (const auto& [name, kilobytes] : run.resident) {
        subject.residentMib[name].push_back(static_cast<double>(kilobytes) / 1024.0);
        total += kilobytes;
      }
      subject.totalMib.push_back(static_cast<double>(total) / 1024.0);
    }
  }

  bool allPainted = true;
  for (const auto& subject : subjects) {
    const auto paint = painted(subject.paint);
    allPainted = allPainted && !paint.empty();
    const auto [low, high] = std::minmax_element(paint.begin(), paint.end());
    std::printf("%s: first paint median %.0f ms (min %.0f, max %.0f, %zu runs)\n", subject.label.c_str(),
                median(paint), paint.empty() ? 0.0 : *low, paint.empty() ? 0.0 : *high, paint.size());
    for (const auto& [name, values] : subject.residentMib) {
      std::printf("%s: resident %-18s median %.1f MiB\n", subject.label.c_str(), name.c_str(), median(values));
    }
    std::printf("%s: resident %-18s median %.1f MiB\n", subject.label.c_str(), "total",
                median(painted(subject.totalMib)));
  }
  for (std::size_t k = 1; k < subjects.size(); ++k) {
    std::printf("ratio %s/%s, starts alternated (ratio of the medians; spread of the per-round ratios):\n",
                subjects[k].label.c_str(), subjects[0].label.c_str());
    printRatio("first paint", subjects[k].paint, subjects[0].paint);
    printRatio("resident memory", subjects[k].totalMib, subjects[0].totalMib);
  }
  XCloseDisplay(display);
  return allPainted ? 0 : 1;
}
