// The editor side by side with the editors a user would pick instead
// (featherpad, kate, geany and mousepad, installed by `scripts/deps
// --bench`), on a display of their own: an Xvfb server started here, without
// a window manager. Each program runs with a fresh HOME and XDG folders, the
// programs take turns in an order that rotates from run to run, and every
// figure is our value over the best peer's (goal: ahead of it, below 1).
//
// What is timed, through the X server itself:
// - start-up: from starting the program to the first frame that shows what
//   it was asked for. Each painting reaches us as an XDamage notification on
//   its main window; after each, the window's pixels are read, and the frame
//   counts when its ink (pixels far from the window's most common colour)
//   shows the window drawn (no file) or the file's text drawn (ink well above
//   what the same program drew with no file in the same run);
// - keystroke echo: an XTest key press to the next damage of the main
//   window, 200 keys typed (the window quiet before each), in a 2,000-line
//   file and at the end of a 100 MB file: median and 99th percentile;
// - resident memory of the program (its whole process group) with the
//   100 MB file open;
// - the 100 MB save: Ctrl+S after typing at its end until the file holds the
//   typed text, and until the first byte of it is written anywhere in its
//   folder; also against `cp` of the same bytes and an fsync of the copy.
// Results are checked: every key must echo, the saved file must hold the
// original bytes followed by the typed text. A program that is missing,
// doesn't start or fails a check is reported and left out of the figures
// it failed (a failed peer is never a win; our failure fails the figure).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "figures.h"
#include "inputs.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Three runs of each program keep the whole comparison within a few minutes
// (each run opens a 100 MB file in five editors and saves it).
constexpr int kRuns = 3;
constexpr int kKeys = 200;
constexpr size_t kSmallLines = 2000;
constexpr size_t kLargeBytes = 100'000'000;
// The ink, as a share of the window, that a file's text adds above the
// same program's window with no file.
constexpr double kTextInk = 0.01;
// A window whose ink passes this has been drawn (an empty one is uniform).
constexpr double kDrawnInk = 0.003;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(std::ceil(p * static_cast<double>(v.size()))) - (p > 0 ? 1 : 0);
  return v[std::min(i, v.size() - 1)];
}

struct Program {
  std::string name;
  std::vector<std::string> argv;  // the file to open is appended
  // Files written into its fresh configuration folder before it starts:
  // (name, text).
  std::vector<std::pair<std::string, std::string>> config = {};
};

// Our connection to the X server.
class XServer {
 public:
  bool open(int number) {
    number_ = number;
    std::string name = ":" + std::to_string(number);
    for (int i = 0; i < 200 && !d_; ++i) {  // until the server listens
      d_ = XOpenDisplay(name.c_str());
      if (!d_) usleep(20000);
    }
    if (!d_) return false;
    int error_base, major, minor;
    return XDamageQueryExtension(d_, &damage_event_, &error_base) &&
           XTestQueryExtension(d_, &error_base, &error_base, &major, &minor);
  }
  ~XServer() { close(); }
  void close() {
    if (d_) XCloseDisplay(d_);
    d_ = nullptr;
  }
  ::Display* d() const { return d_; }
  int number() const { return number_; }
  int damage_event() const { return damage_event_; }

  // The next event, or nothing once `deadline` passes.
  std::optional<XEvent> next(Clock::time_point deadline) {
    while (!XPending(d_)) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd p{ConnectionNumber(d_), POLLIN, 0};
      poll(&p, 1, static_cast<int>(std::min<long>(left, 50)));
    }
    XEvent e;
    XNextEvent(d_, &e);
    return e;
  }
  bool is_damage(const XEvent& e) const { return e.type == damage_event_ + XDamageNotify; }

 private:
  ::Display* d_ = nullptr;
  int number_ = 0;
  int damage_event_ = 0;
};

// The share of a window's pixels far from its most common colour, sampled
// every third pixel of every third row.
double ink(::Display* d, Window w) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a) || a.width < 1 || a.height < 1) return 0;
  XImage* image = XGetImage(d, w, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes,
                            ZPixmap);
  if (!image) return 0;
  std::map<unsigned long, int> counts;
  std::vector<unsigned long> pixels;
  for (int y = 1; y < a.height; y += 3)
    for (int x = 1; x < a.width; x += 3) pixels.push_back(XGetPixel(image, x, y) & 0xffffff);
  XDestroyImage(image);
  for (unsigned long p : pixels) ++counts[p];
  unsigned long background = std::max_element(counts.begin(), counts.end(), [](auto& l, auto& r) {
                               return l.second < r.second;
                             })->first;
  auto channel = [](unsigned long p, int shift) { return static_cast<int>((p >> shift) & 0xff); };
  size_t inked = 0;
  for (unsigned long p : pixels) {
    int distance = 0;
    for (int shift : {0, 8, 16}) distance += std::abs(channel(p, shift) - channel(background, shift));
    if (distance > 96) ++inked;
  }
  return static_cast<double>(inked) / static_cast<double>(pixels.size());
}

// One program started on the display, in a process group of its own, with
// a fresh HOME; killed (the whole group) when this goes.
class Session {
 public:
  Session(XServer& x, const Program& program, const std::optional<fs::path>& file, const fs::path& home)
      : x_(x) {
    fs::remove_all(home);
    for (const char* sub : {"config", "state", "cache", "data", "run"}) fs::create_directories(home / sub);
    fs::permissions(home / "run", fs::perms::owner_all);
    for (const auto& [name, text] : program.config) std::ofstream(home / "config" / name) << text;
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      std::string v = *e;
      bool ours = v.rfind("HOME=", 0) == 0 || v.rfind("XDG_", 0) == 0 || v.rfind("DISPLAY=", 0) == 0 ||
                  v.rfind("QT_QPA_PLATFORM=", 0) == 0 || v.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0 ||
                  v.rfind("WAYLAND_DISPLAY=", 0) == 0;
      if (!ours) env_text.push_back(v);
    }
    env_text.push_back("HOME=" + home.string());
    env_text.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
    env_text.push_back("XDG_STATE_HOME=" + (home / "state").string());
    env_text.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
    env_text.push_back("XDG_DATA_HOME=" + (home / "data").string());
    env_text.push_back("XDG_RUNTIME_DIR=" + (home / "run").string());
    env_text.push_back("DISPLAY=:" + std::to_string(x.number()));
    std::vector<std::string> argv = program.argv;
    if (file) argv.push_back(file->string());
    std::vector<char*> env, args;
    for (std::string& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);

    // Every window mapped on the screen from now on is reported to us.
    XSelectInput(x.d(), DefaultRootWindow(x.d()), SubstructureNotifyMask);
    XSync(x.d(), False);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string log = (home / "output.log").string();
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    started_ = Clock::now();
    if (posix_spawnp(&pid_, args[0], &actions, &attr, args.data(), env.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  ~Session() {
    for (const auto& [window, damage] : windows_) XDamageDestroy(x_.d(), damage);
    XSelectInput(x_.d(), DefaultRootWindow(x_.d()), NoEventMask);
    XSync(x_.d(), False);
    if (pid_ > 0) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    // What is left of the group (helpers it started) goes too.
    usleep(50000);
    while (XPending(x_.d())) {
      XEvent e;
      XNextEvent(x_.d(), &e);
    }
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool started() const { return pid_ > 0; }

  // Waits for the program's first window to be mapped. False when none
  // comes in time.
  bool await_window(double timeout) {
    auto deadline = started_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
    while (auto e = x_.next(deadline)) {
      if (take(*e)) return true;
    }
    return false;
  }

  // Seconds from the start to the first painting of one of its windows
  // after which that window's ink reaches `least` (it becomes the main
  // window); negative when that doesn't happen in time.
  double until_ink(double least, double timeout) {
    auto deadline = started_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
    if (ink(x_.d(), window_) >= least) return seconds_since(started_);  // painted before the damage was tracked
    while (auto e = x_.next(deadline)) {
      take(*e);
      if (!x_.is_damage(*e)) continue;
      double at = seconds_since(started_);
      // The pixels are read after the notifications already queued (the
      // rest of the same frame), the time is that of the first of them.
      drain(std::chrono::milliseconds(0));
      for (const auto& [window, damage] : windows_) {
        if (ink(x_.d(), window) < least) continue;
        window_ = window;
        return at;
      }
    }
    return -1;
  }

  // Gives the keyboard to the largest of its windows still shown, which
  // the keys' echoes are then awaited on, and to the text in it.
  void focus_main() {
    long largest = 0;
    for (const auto& [window, damage] : windows_) {
      XWindowAttributes a;
      if (!XGetWindowAttributes(x_.d(), window, &a) || a.map_state != IsViewable) continue;
      if (long area = static_cast<long>(a.width) * a.height; area > largest) {
        largest = area;
        window_ = window;
      }
    }
    XSetInputFocus(x_.d(), window_, RevertToParent, CurrentTime);
    // A click in the middle of the window gives the keyboard to its text
    // (a focused toplevel may still pass keys to a toolbar at first).
    XWindowAttributes a;
    Window child;
    int x = 0, y = 0;
    if (XGetWindowAttributes(x_.d(), window_, &a))
      XTranslateCoordinates(x_.d(), window_, DefaultRootWindow(x_.d()), a.width / 2, a.height / 2, &x, &y, &child);
    XTestFakeMotionEvent(x_.d(), -1, x, y, CurrentTime);
    XTestFakeButtonEvent(x_.d(), 1, True, CurrentTime);
    XTestFakeButtonEvent(x_.d(), 1, False, CurrentTime);
    XSync(x_.d(), False);
    settle(std::chrono::milliseconds(200), 5);
  }

  // Waits until the window has not been painted for `quiet` (changes of a
  // few pixels, a blinking caret, don't count), at most `timeout`.
  void settle(std::chrono::milliseconds quiet, double timeout) {
    auto limit = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
    while (Clock::now() < limit && drain(quiet)) {
    }
  }

  double ink_now() const { return ink(x_.d(), window_); }

  // The key's echo: seconds from an XTest press of `key` to the next
  // damage of the main window; negative when none comes within 2 s.
  double press(KeySym key) {
    ::Display* d = x_.d();
    KeyCode code = XKeysymToKeycode(d, key);
    auto start = Clock::now();
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XFlush(d);
    double echo = -1;
    auto deadline = start + std::chrono::seconds(2);
    while (auto e = x_.next(deadline)) {
      if (x_.is_damage(*e) && big_enough(*e) && on_main(*e)) {
        echo = seconds_since(start);
        break;
      }
    }
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    XFlush(d);
    return echo;
  }

  // Control plus `key`, its echo not awaited.
  void chord(KeySym key) {
    ::Display* d = x_.d();
    KeyCode code = XKeysymToKeycode(d, key), ctrl = XKeysymToKeycode(d, XK_Control_L);
    XTestFakeKeyEvent(d, ctrl, True, CurrentTime);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    XTestFakeKeyEvent(d, ctrl, False, CurrentTime);
    XFlush(d);
  }

  // Waits until the program's processes have used less than 5 ms of
  // processor time in 250 ms (it has done what it started, such as loading
  // its plugins, and the keyboard reaches its text), at most `timeout`.
  void idle(double timeout) {
    auto limit = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
    double before = cpu_seconds();
    while (Clock::now() < limit) {
      drain(std::chrono::milliseconds(250));
      double now = cpu_seconds();
      if (now - before < 0.005) return;
      before = now;
    }
  }

  // Resident memory of the program's process group, in bytes.
  double resident() const {
    double bytes = 0;
    for (pid_t pid : group()) {
      std::ifstream status("/proc/" + std::to_string(pid) + "/status");
      for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) bytes += std::stod(line.substr(6)) * 1024;
    }
    return bytes;
  }

 private:
  // Processor time used by the program's process group, in seconds.
  double cpu_seconds() const {
    double ticks = 0;
    for (pid_t pid : group()) {
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      size_t close = text.rfind(')');
      if (close == std::string::npos) continue;
      std::vector<std::string> fields;
      std::string field;
      for (std::istringstream rest(text.substr(close + 2)); rest >> field;) fields.push_back(field);
      if (fields.size() > 12) ticks += std::stod(fields[11]) + std::stod(fields[12]);  // utime, stime
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  // The processes of the program's group.
  std::vector<pid_t> group() const {
    std::vector<pid_t> pids;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      std::string name = entry.path().filename();
      if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
      pid_t pid = std::stoi(name);
      if (getpgid(pid) == pid_) pids.push_back(pid);
    }
    return pids;
  }
  // Starts tracking the damage of a window of the program's that `e` maps;
  // true when it did.
  bool take(const XEvent& e) {
    if (e.type != MapNotify || e.xmap.override_redirect || windows_.count(e.xmap.window)) return false;
    XWindowAttributes a;
    if (!XGetWindowAttributes(x_.d(), e.xmap.window, &a) || a.width < 200 || a.height < 150) return false;
    windows_[e.xmap.window] = XDamageCreate(x_.d(), e.xmap.window, XDamageReportRawRectangles);
    if (!window_) window_ = e.xmap.window;
    XSetInputFocus(x_.d(), window_, RevertToParent, CurrentTime);
    XSync(x_.d(), False);
    return true;
  }
  bool on_main(const XEvent& e) const { return reinterpret_cast<const XDamageNotifyEvent&>(e).drawable == window_; }
  // A damage of more than a caret's few pixels.
  static bool big_enough(const XEvent& e) {
    const auto& damage = reinterpret_cast<const XDamageNotifyEvent&>(e);
    return damage.area.width * damage.area.height > 64;
  }
  // Reads events for as long as paintings keep coming closer than `quiet`;
  // true when there was one.
  bool drain(std::chrono::milliseconds quiet) {
    bool painted = false;
    while (auto e = x_.next(Clock::now() + quiet)) {
      take(*e);
      if (x_.is_damage(*e) && big_enough(*e)) painted = true;
    }
    return painted;
  }

  XServer& x_;
  pid_t pid_ = -1;
  Clock::time_point started_;
  std::map<Window, Damage> windows_;  // the program's windows, each with its damage
  Window window_ = 0;                 // the main one
};

// What one program measured over the runs. A failure with no file or the
// small file leaves the program out of every figure; one with the large
// file, out of the large file's.
struct Measured {
  std::vector<double> start_empty, start_small, start_large;
  std::vector<double> echo_small, echo_large;
  std::vector<double> memory, save, first_byte;
  std::string failure, large_failure;
};

// The text typed: short words, so that no editor offers to complete them.
std::string typed_text(int keys) {
  std::string text;
  for (int i = 0; i < keys; ++i) text += i % 3 == 2 ? ' ' : static_cast<char>('a' + (i * 7 + i / 3) % 26);
  while (!text.empty() && text.back() == ' ') text.pop_back();  // no editor trims what is typed
  return text;
}

KeySym keysym_of(char c) { return c == ' ' ? XK_space : static_cast<KeySym>(XK_a + (c - 'a')); }

// Types `text`, the window quiet before each key; each key's echo is kept.
// False when a key did not echo.
bool type_keys(Session& s, const std::string& text, std::vector<double>& echoes) {
  for (char c : text) {
    s.settle(std::chrono::milliseconds(12), 0.5);
    double echo = s.press(keysym_of(c));
    if (echo < 0) return false;
    echoes.push_back(echo);
  }
  return true;
}

// Ctrl+S, then the time until `path` holds `original` followed by `typed`
// (and maybe a line feed), and until anything was first written in its
// folder; the whole file is checked afterwards. Negative on failure.
struct SaveTimes {
  double done = -1, first_byte = -1;
};
SaveTimes save_and_check(Session& s, const fs::path& path, const std::string& original, const std::string& typed) {
  SaveTimes times;
  int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  inotify_add_watch(watch, path.parent_path().c_str(), IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE);
  char events[8192];
  while (read(watch, events, sizeof events) > 0) {
  }
  size_t least = original.size() + typed.size();
  auto start = Clock::now();
  s.chord(XK_s);
  auto holds_edit = [&] {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || static_cast<size_t>(st.st_size) < least) return false;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string tail(std::min<size_t>(4096, static_cast<size_t>(st.st_size)), '\0');
    ssize_t n = pread(fd, tail.data(), tail.size(), st.st_size - static_cast<off_t>(tail.size()));
    close(fd);
    return n == static_cast<ssize_t>(tail.size()) && tail.find(typed) != std::string::npos;
  };
  while (seconds_since(start) < 60) {
    pollfd p{watch, POLLIN, 0};
    poll(&p, 1, 2);
    ssize_t n = read(watch, events, sizeof events);
    for (ssize_t at = 0; at < n;) {
      auto* e = reinterpret_cast<inotify_event*>(events + at);
      std::string name = e->len ? e->name : "";
      // Swap and lock files of the edit itself are not the save.
      bool side_file = name.find("swp") != std::string::npos || name.find(".lock") != std::string::npos;
      if ((e->mask & IN_MODIFY) && !side_file && times.first_byte < 0) times.first_byte = seconds_since(start);
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
    if (holds_edit()) {
      times.done = seconds_since(start);
      break;
    }
  }
  close(watch);
  if (times.done < 0) return {};
  // Untimed: the rest of the file is the original text.
  std::ifstream in(path, std::ios::binary);
  std::string head(original.size(), '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  if (head != original) return {};
  if (times.first_byte < 0) times.first_byte = times.done;
  return times;
}

// What a program is given.
struct Inputs {
  fs::path dir;  // scratch
  std::string small_text, large_text, typed;
  fs::path large_master;
};

fs::path home_of(const Inputs& in, const Program& p) { return in.dir / ("home-" + p.name); }

// One run of one program with no file and with the 2,000-line file: both
// start-ups and the keys; the ink of its window with no file. Negative with
// `m.failure` set when something failed.
double run_small(XServer& x, const Program& p, const Inputs& in, Measured& m) {
  auto fail = [&](const std::string& why) {
    m.failure = why;
    return -1.0;
  };
  double empty_ink = 0;
  {
    Session s(x, p, std::nullopt, home_of(in, p));
    if (!s.started()) return fail("it could not be started (`scripts/deps --bench` installs it)");
    if (!s.await_window(30)) return fail("it showed no window with no file");
    double t = s.until_ink(kDrawnInk, 30);
    if (t < 0) return fail("its window stayed blank with no file");
    m.start_empty.push_back(t);
    s.settle(std::chrono::milliseconds(300), 5);
    empty_ink = s.ink_now();
  }
  fs::path small = in.dir / "small" / "lines.rs";
  fs::create_directories(small.parent_path());
  std::ofstream(small, std::ios::binary) << in.small_text;
  Session s(x, p, small, home_of(in, p));
  if (!s.await_window(30)) return fail("it showed no window with the 2,000-line file");
  double t = s.until_ink(empty_ink + kTextInk, 30);
  if (t < 0) return fail("it did not show the 2,000-line file's text");
  m.start_small.push_back(t);
  s.idle(20);
  s.focus_main();
  s.chord(XK_End);
  s.idle(20);
  if (!type_keys(s, in.typed, m.echo_small))
    return fail("a key typed in the 2,000-line file did not echo within 2 s");
  return empty_ink;
}

// One run with the 100 MB file: its start-up, memory, keys at its end and
// the save. False with `m.large_failure` set when something failed.
bool run_large(XServer& x, const Program& p, const Inputs& in, double empty_ink, Measured& m) {
  auto fail = [&](const std::string& why) {
    m.large_failure = why;
    return false;
  };
  fs::path large = in.dir / "large" / "large.rs";
  fs::create_directories(large.parent_path());
  fs::copy_file(in.large_master, large, fs::copy_options::overwrite_existing);
  Session s(x, p, large, home_of(in, p));
  if (!s.await_window(30)) return fail("it showed no window with the 100 MB file within 30 s");
  double t = s.until_ink(empty_ink + kTextInk, 30);
  if (t < 0) return fail("it did not show the 100 MB file's text within 30 s");
  m.start_large.push_back(t);
  s.idle(30);
  m.memory.push_back(s.resident());
  s.focus_main();
  // Some lay out (or highlight) all the text on the way to its end.
  s.chord(XK_End);
  s.idle(30);
  if (!type_keys(s, in.typed, m.echo_large))
    return fail("a key typed at the end of the 100 MB file did not echo within 2 s");
  s.settle(std::chrono::milliseconds(300), 5);
  SaveTimes saved = save_and_check(s, large, in.large_text, in.typed);
  if (saved.done < 0) return fail("its save did not put the original text and the typed text on disk");
  m.save.push_back(saved.done);
  m.first_byte.push_back(saved.first_byte);
  return true;
}

// `cp` of the 100 MB file into a new file of the same folder and an fsync of
// the copy: what writing its bytes durably costs with no editor.
double copy_and_sync(const fs::path& from, const fs::path& to) {
  fs::remove(to);
  sync();
  auto start = Clock::now();
  pid_t pid;
  std::string a = from.string(), b = to.string();
  char cp[] = "cp";
  char* args[] = {cp, a.data(), b.data(), nullptr};
  if (posix_spawnp(&pid, "cp", nullptr, nullptr, args, environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  int fd = open(b.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  fsync(fd);
  close(fd);
  double t = seconds_since(start);
  if (fs::file_size(to) != fs::file_size(from)) return -1;
  fs::remove(to);
  return t;
}

// Starts Xvfb on `number` (or the first free display when negative); its
// pid, the display's number in `number`.
pid_t start_xvfb(int& number) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  std::vector<std::string> argv{"Xvfb", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"};
  if (number >= 0) {
    argv.insert(argv.begin() + 1, ":" + std::to_string(number));
  } else {
    argv.push_back("-displayfd");
    argv.push_back("3");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, "Xvfb", &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (pid > 0 && number < 0) {
    char buffer[32] = {};
    ssize_t n = read(fds[0], buffer, sizeof buffer - 1);
    number = n > 0 ? std::atoi(buffer) : -1;
  }
  close(fds[0]);
  return pid;
}

// Where `name` is found on PATH, or nothing.
std::string on_path(const std::string& name) {
  const char* path = getenv("PATH");
  std::istringstream folders(path ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    fs::path candidate = fs::path(folder) / name;
    if (!folder.empty() && access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

struct Figure {
  const char* name;
  std::vector<double> Measured::*samples;
  double quantile;  // of all samples over the runs
  size_t per_run;   // samples in each run
  double scale;
  const char* unit;
};

}  // namespace

int main() {
  // A window can go (or not be shown yet) between our finding it and asking
  // about it; the call then fails and the caller sees nothing, rather than
  // Xlib ending the program.
  XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
  fs::path here = fs::read_symlink("/proc/self/exe").parent_path();
  // Kate would ask in a dialog whether to start the language server it
  // finds, as it asks a new user: answered No, as that user would have.
  std::string kate_config = "[lspclient]\nBlockedServerCommandLines=" + on_path("rust-analyzer") + "\n";
  std::vector<Program> programs{{"velto", {(here.parent_path() / "src" / "velto").string()}},
                                {"featherpad", {"featherpad"}},
                                {"kate", {"kate", "-n"}, {{"katerc", kate_config}}},
                                {"geany", {"geany", "-i"}},
                                {"mousepad", {"mousepad"}}};
  // BENCH_EDITORS=kate,geany compares with those peers alone.
  if (const char* only = getenv("BENCH_EDITORS")) {
    std::string names = std::string(",") + only + ",";
    std::erase_if(programs, [&](const Program& p) {
      return p.name != "velto" && names.find("," + p.name + ",") == std::string::npos;
    });
  }
  // BENCH_X_DISPLAY picks the display's number, where several share a machine.
  int number = getenv("BENCH_X_DISPLAY") ? std::atoi(getenv("BENCH_X_DISPLAY")) : -1;
  pid_t xvfb = start_xvfb(number);
  XServer x;
  if (xvfb < 0 || number < 0 || !x.open(number)) {
    std::fprintf(stderr, "bench_editors: Xvfb could not be started, or lacks the DAMAGE or XTEST extension.\n");
    if (xvfb > 0) kill(xvfb, SIGTERM);
    return 1;
  }
  bench::ScratchDir scratch;
  Inputs inputs{scratch.path(), bench::rust_functions(kSmallLines), bench::generated_source(kLargeBytes),
                typed_text(kKeys), scratch.path() / "large.rs"};
  std::ofstream(inputs.large_master, std::ios::binary) << inputs.large_text;

  std::vector<Measured> measured(programs.size());
  std::vector<double> copy_times;
  for (int run = 0; run < kRuns; ++run) {
    for (size_t k = 0; k <= programs.size(); ++k) {
      size_t i = (static_cast<size_t>(run) + k) % (programs.size() + 1);
      if (i == programs.size()) {
        double t = copy_and_sync(inputs.large_master, scratch.path() / "large" / "copy.rs");
        if (t > 0) copy_times.push_back(t);
        continue;
      }
      Measured& m = measured[i];
      if (!m.failure.empty()) continue;
      double empty_ink = run_small(x, programs[i], inputs, m);
      if (empty_ink < 0) {
        std::printf("%s failed: %s; it is left out of every figure\n", programs[i].name.c_str(), m.failure.c_str());
      } else if (m.large_failure.empty() && !run_large(x, programs[i], inputs, empty_ink, m)) {
        std::printf("%s failed: %s; it is left out of the 100 MB file's figures\n", programs[i].name.c_str(),
                    m.large_failure.c_str());
      }
      std::fflush(stdout);
    }
  }

  const std::vector<Figure> figures{
      {"editors_startup_empty", &Measured::start_empty, 0.5, 1, 1e3, "ms"},
      {"editors_startup_2000_lines", &Measured::start_small, 0.5, 1, 1e3, "ms"},
      {"editors_startup_100mb", &Measured::start_large, 0.5, 1, 1e3, "ms"},
      {"editors_key_echo_2000_lines_median", &Measured::echo_small, 0.5, kKeys, 1e3, "ms"},
      {"editors_key_echo_2000_lines_p99", &Measured::echo_small, 0.99, kKeys, 1e3, "ms"},
      {"editors_key_echo_100mb_end_median", &Measured::echo_large, 0.5, kKeys, 1e3, "ms"},
      {"editors_key_echo_100mb_end_p99", &Measured::echo_large, 0.99, kKeys, 1e3, "ms"},
      {"editors_memory_100mb_open", &Measured::memory, 0.5, 1, 1.0 / (1 << 20), "MiB"},
      {"editors_save_100mb", &Measured::save, 0.5, 1, 1e3, "ms"},
      {"editors_save_100mb_first_byte", &Measured::first_byte, 0.5, 1, 1e3, "ms"},
  };
  for (const Figure& f : figures) {
    std::printf("%s:", f.name);
    double best = -1, ours = -1;
    std::string best_name;
    for (size_t i = 0; i < programs.size(); ++i) {
      const std::vector<double>& v = measured[i].*f.samples;
      // A program that failed before its runs were done counts for nothing.
      if (v.size() < kRuns * f.per_run) {
        std::printf(" %s failed;", programs[i].name.c_str());
        continue;
      }
      double value = percentile(v, f.quantile);
      std::printf(" %s %.4g %s;", programs[i].name.c_str(), value * f.scale, f.unit);
      if (i == 0) {
        ours = value;
      } else if (best < 0 || value < best) {
        best = value;
        best_name = programs[i].name;
      }
    }
    std::printf(" best peer %s\n", best_name.empty() ? "none" : best_name.c_str());
    if (ours < 0 || best <= 0)
      bench::failed_figure(std::string(f.name) + "_vs_best_peer", "x", 1);
    else
      bench::figure(std::string(f.name) + "_vs_best_peer", ours / best, "x", 1);
  }
  double copy = percentile(copy_times, 0.5);
  std::printf("editors_save_100mb: cp and fsync of the same bytes %.4g ms (median of %zu)\n", copy * 1e3,
              copy_times.size());
  if (measured[0].save.size() < static_cast<size_t>(kRuns) || copy_times.empty())
    bench::failed_figure("editors_save_100mb_vs_cp_and_fsync", "x", 1.2);
  else
    bench::figure("editors_save_100mb_vs_cp_and_fsync", percentile(measured[0].save, 0.5) / copy, "x", 1.2);
  x.close();
  kill(xvfb, SIGTERM);
  waitpid(xvfb, nullptr, 0);
  return 0;
}
