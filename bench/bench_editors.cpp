// The editor side by side with the editors a user would pick instead
// (featherpad, kate, geany and mousepad, installed by `scripts/deps
// --bench`), on a display of their own: an Xvfb server started here, without
// a window manager. Each program runs with a fresh HOME and XDG folders, the
// programs take turns in an order that rotates from run to run, and every
// figure is our value over the best rival's (goal: ahead of it, below 1).
//
// Every program's window opens at the same place and size, ours', set in
// each rival's own settings and checked at every start. Every program is
// given the same work: a 2,000-line Rust file, which all of them
// highlight, and 100 MB of plain text in ordinary lines, which none of them
// highlights. What is timed, through the X server itself:
// - start-up: from starting the program to the first frame that shows what
//   it was asked for as it then stays (its colours included). Each painting
//   reaches us as an XDamage notification on its main window; after each,
//   the window's pixels are read, and the frame counts from which the window
//   no longer changes (beyond a blinking caret) until it has been still for
//   two seconds. The first frame showing the text at all is printed beside
//   it for information;
// - keystroke echo: an XTest key press to the next damage of the main
//   window, 200 keys typed (the window quiet before each) in the middle of a
//   long line, where the rest of the line moves, and at the end of the text:
//   median and 99th percentile;
// - resident memory of the program (its whole process group) with the
//   100 MB file open;
// - the 100 MB save: Ctrl+S until the file holds both typed texts, and until
//   the first byte of it is written anywhere in its folder; also against
//   `cp` of the same bytes and an fsync of the copy, less cp's start-up.
// Results are checked: every key must echo, and the saved files must hold
// the original text with the typed texts where they were typed. A rival
// that could not be measured (missing, too slow for the generous limits, or
// failing a check) is named with the reason on every figure it misses, and
// such a figure is not compared with the rivals that remain: its best rival
// may be the one that is missing.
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
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "figures.h"
#include "inputs.h"
#include "peers.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Seven runs of each program: three left one ratio anywhere between 0.5x
// and 1.1x, so the spread over the runs is printed beside every ratio.
constexpr int kRuns = 7;
constexpr int kKeys = 200;
constexpr size_t kSmallLines = 2000;
constexpr size_t kLargeBytes = 100'000'000;
// The ink, as a share of the window, that a file's text adds above the
// same program's window with no file.
constexpr double kTextInk = 0.01;
// A window whose ink passes this has been drawn (an empty one is uniform).
constexpr double kDrawnInk = 0.003;
// Limits, in seconds, generous enough that a slow rival is measured rather
// than dropped: to show no file or the small file, to show the 100 MB file,
// to become idle, for one key's echo, for the 100 MB save.
constexpr double kShowSmall = 60;
constexpr double kShowLarge = 180;
constexpr double kIdleLimit = 180;
constexpr double kKeyLimit = 10;
constexpr double kSaveLimit = 180;
// A window unchanged for this long shows what it goes on showing.
constexpr auto kStill = std::chrono::seconds(2);
// Frames that differ only within a box this small differ by a blinking caret.
constexpr int kCaretWidth = 16;
constexpr int kCaretHeight = 64;
// The screen of the Xvfb server, room for every program's window.
constexpr int kScreenWidth = 1600;
constexpr int kScreenHeight = 1000;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

Clock::duration seconds(double s) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(std::ceil(p * static_cast<double>(v.size()))) - (p > 0 ? 1 : 0);
  return v[std::min(i, v.size() - 1)];
}

// A positive whole number from the environment, or `fallback`.
int env_count(const char* name, int fallback) {
  const char* text = getenv(name);
  int n = text ? std::atoi(text) : 0;
  return n > 0 ? n : fallback;
}

// A top-level window's place on the screen and its size, in pixels.
struct Placement {
  int x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Placement&, const Placement&) = default;
};

std::string text_of(const Placement& p) {
  char text[80];
  std::snprintf(text, sizeof text, "%d by %d at (%d, %d)", p.width, p.height, p.x, p.y);
  return text;
}

// Files written into a program's fresh home folder before it starts, by
// path under that folder: their text.
using Files = std::map<std::string, std::string>;

struct Program {
  std::string name;
  std::vector<std::string> argv;  // the file to open is appended
  Files config = {};
  std::vector<std::string> env = {};  // NAME=VALUE added to its environment
  // The settings that open its window at a placement, as the program
  // keeps them once a user has sized and placed its window (added to
  // `config`); none for ours, whose own placement every other takes.
  std::function<Files(const Placement&)> placed = nullptr;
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
    // A key held while its echo is awaited must not repeat (an echo
    // slower than the repeat's delay would type the letter again).
    XAutoRepeatOff(d_);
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

// The pixels of a window (0xRRGGBB, row by row), as far as it is on the
// screen; empty when it can't be read.
struct Frame {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
};

// Where window `w` is, its size; all zero when it can't be read.
Placement placement_of(::Display* d, Window w) {
  XWindowAttributes a;
  Window child;
  Placement p;
  if (!XGetWindowAttributes(d, w, &a) || !XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &p.x, &p.y, &child))
    return {};
  p.width = a.width;
  p.height = a.height;
  return p;
}

Frame grab(::Display* d, Window w) {
  Frame f;
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return f;
  // The part of the window on the screen (a larger one can't be read whole).
  int x = 0, y = 0;
  Window child;
  XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
  int width = std::min(a.width, WidthOfScreen(a.screen) - std::max(x, 0));
  int height = std::min(a.height, HeightOfScreen(a.screen) - std::max(y, 0));
  int left = std::max(-x, 0), top = std::max(-y, 0);
  width -= left;
  height -= top;
  if (width < 1 || height < 1) return f;
  XImage* image = XGetImage(d, w, left, top, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes,
                            ZPixmap);
  if (!image) return f;
  f.width = width;
  f.height = height;
  f.pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
  bool native = image->bits_per_pixel == 32 &&
                image->byte_order == (std::endian::native == std::endian::little ? LSBFirst : MSBFirst);
  for (int row = 0; row < height; ++row) {
    uint32_t* out = f.pixels.data() + static_cast<size_t>(row) * static_cast<size_t>(width);
    if (native) {
      std::memcpy(out, image->data + static_cast<ptrdiff_t>(row) * image->bytes_per_line,
                  static_cast<size_t>(width) * 4);
      for (int col = 0; col < width; ++col) out[col] &= 0xffffff;
    } else {
      for (int col = 0; col < width; ++col) out[col] = static_cast<uint32_t>(XGetPixel(image, col, row) & 0xffffff);
    }
  }
  XDestroyImage(image);
  return f;
}

// The share of a frame's pixels far from its most common colour, sampled
// every third pixel of every third row.
double ink(const Frame& f) {
  std::vector<uint32_t> pixels;
  for (int y = 1; y < f.height; y += 3)
    for (int x = 1; x < f.width; x += 3) pixels.push_back(f.pixels[static_cast<size_t>(y) * f.width + x]);
  if (pixels.empty()) return 0;
  std::map<uint32_t, int> counts;
  for (uint32_t p : pixels) ++counts[p];
  uint32_t background = std::max_element(counts.begin(), counts.end(), [](auto& l, auto& r) {
                          return l.second < r.second;
                        })->first;
  auto channel = [](uint32_t p, int shift) { return static_cast<int>((p >> shift) & 0xff); };
  size_t inked = 0;
  for (uint32_t p : pixels) {
    int distance = 0;
    for (int shift : {0, 8, 16}) distance += std::abs(channel(p, shift) - channel(background, shift));
    if (distance > 96) ++inked;
  }
  return static_cast<double>(inked) / static_cast<double>(pixels.size());
}

// Whether two frames show the same: of the same size, and differing at
// most within a caret's box.
bool same_shown(const Frame& a, const Frame& b) {
  if (a.width != b.width || a.height != b.height || a.pixels.empty()) return false;
  int left = a.width, right = -1, top = a.height, bottom = -1;
  for (int y = 0; y < a.height; ++y) {
    const uint32_t* p = a.pixels.data() + static_cast<size_t>(y) * a.width;
    const uint32_t* q = b.pixels.data() + static_cast<size_t>(y) * a.width;
    if (std::equal(p, p + a.width, q)) continue;
    top = std::min(top, y);
    bottom = y;
    for (int x = 0; x < a.width; ++x) {
      if (p[x] == q[x]) continue;
      left = std::min(left, x);
      right = std::max(right, x);
    }
  }
  return right < 0 || (right - left < kCaretWidth && bottom - top < kCaretHeight);
}

// Writes `f` as a PPM image to `path` (the frames of start-ups, for
// looking at what was counted: BENCH_EDITORS_FRAMES=DIR).
void write_ppm(const fs::path& path, const Frame& f) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << f.width << " " << f.height << "\n255\n";
  for (uint32_t p : f.pixels) {
    char rgb[3] = {static_cast<char>(p >> 16), static_cast<char>(p >> 8), static_cast<char>(p)};
    out.write(rgb, 3);
  }
}

// When a program showed what it was asked for, in seconds from its start:
// its first frame showing it, and the frame from which the window stayed as
// it then was. Negative `settled` with `failure` set when it did not.
struct Shown {
  double first = -1, settled = -1;
  std::string failure;
};

// One program started on the display, in a process group of its own, with
// a fresh HOME (its settings placing its window at `placement`, when that
// is known); killed (the whole group) when this goes.
class Session {
 public:
  Session(XServer& x, const Program& program, const std::optional<fs::path>& file, const fs::path& home,
          const std::optional<Placement>& placement)
      : x_(x) {
    fs::remove_all(home);
    for (const char* sub : {"config", "state", "cache", "data", "run"}) fs::create_directories(home / sub);
    fs::permissions(home / "run", fs::perms::owner_all);
    Files files = program.config;
    if (placement && program.placed)
      for (const auto& [name, text] : program.placed(*placement)) files[name] += text;
    for (const auto& [name, text] : files) {
      fs::create_directories((home / name).parent_path());
      std::ofstream(home / name) << text;
    }
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      std::string v = *e;
      bool ours = v.rfind("HOME=", 0) == 0 || v.rfind("XDG_", 0) == 0 || v.rfind("DISPLAY=", 0) == 0 ||
                  v.rfind("QT_QPA_PLATFORM=", 0) == 0 || v.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0 ||
                  v.rfind("WAYLAND_DISPLAY=", 0) == 0 || v.rfind("GSETTINGS_BACKEND=", 0) == 0;
      if (!ours) env_text.push_back(v);
    }
    env_text.push_back("HOME=" + home.string());
    env_text.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
    env_text.push_back("XDG_STATE_HOME=" + (home / "state").string());
    env_text.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
    env_text.push_back("XDG_DATA_HOME=" + (home / "data").string());
    env_text.push_back("XDG_RUNTIME_DIR=" + (home / "run").string());
    env_text.push_back("DISPLAY=:" + std::to_string(x.number()));
    env_text.insert(env_text.end(), program.env.begin(), program.env.end());
    std::vector<std::string> argv = program.argv;
    if (file) argv.push_back(file->string());
    std::vector<char*> env, args;
    for (std::string& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);

    // The pointer waits in the screen's far corner, away from where the
    // windows appear (a button under it would be drawn lit).
    ::Screen* screen = DefaultScreenOfDisplay(x.d());
    XTestFakeMotionEvent(x.d(), -1, WidthOfScreen(screen) - 1, HeightOfScreen(screen) - 1, CurrentTime);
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
  // comes within `limit` seconds of its start.
  bool await_window(double limit) {
    auto deadline = started_ + seconds(limit);
    while (auto e = x_.next(deadline)) {
      if (take(*e)) return true;
    }
    return false;
  }

  // Follows the frames from the start until one of its windows shows ink
  // of at least `least` (it becomes the main window) and then stays as it
  // is for `kStill`, all within `limit` seconds of the start. `what` names
  // what was to be shown, for the failure.
  Shown show(double least, double limit, const std::string& what) {
    Shown shown;
    auto deadline = started_ + seconds(limit);
    Frame kept;  // the frame on show since `shown.settled`
    Clock::time_point changed;
    auto look = [&](double at) {
      if (shown.first < 0) {
        for (const auto& [window, damage] : windows_) {
          Frame f = grab(x_.d(), window);
          if (ink(f) < least) continue;
          window_ = window;
          shown.first = shown.settled = at;
          kept = std::move(f);
          changed = Clock::now();
          keep_frame(kept, at);
          return;
        }
        return;
      }
      Frame f = grab(x_.d(), window_);
      if (same_shown(f, kept)) return;
      kept = std::move(f);
      shown.settled = at;
      changed = Clock::now();
      keep_frame(kept, at);
    };
    look(seconds_since(started_));  // painted before its damage was tracked
    for (;;) {
      auto until = shown.first < 0 ? deadline : std::min(deadline, changed + kStill);
      auto e = x_.next(until);
      if (!e) break;
      take(*e);
      if (!x_.is_damage(*e) || (shown.first >= 0 && !on_main(*e))) continue;
      // The pixels are read after the notifications already queued (the
      // rest of the same frame), the time is that of the first of them.
      double at = seconds_since(started_);
      drain(std::chrono::milliseconds(0));
      look(at);
    }
    char text[160];
    if (shown.first < 0) {
      std::snprintf(text, sizeof text, "it did not show %s within %.0f s", what.c_str(), limit);
    } else if (changed + kStill > deadline) {
      std::snprintf(text, sizeof text, "its window was still changing %.0f s after its start, with %s", limit,
                    what.c_str());
    } else if (ink(kept) < least) {
      std::snprintf(text, sizeof text, "it showed %s but did not keep it on show", what.c_str());
    } else {
      return shown;
    }
    shown.failure = text;
    shown.settled = -1;
    return shown;
  }

  double ink_now() const { return ink(grab(x_.d(), window_)); }

  // The main window's placement when it was mapped, and now.
  Placement opened() const {
    auto found = opened_.find(window_);
    return found == opened_.end() ? Placement{} : found->second;
  }
  Placement placement() const { return placement_of(x_.d(), window_); }

  // Frames shown are written to `folder` (none when empty), named by
  // `label` and their time.
  void keep_frames(const fs::path& folder, const std::string& label) {
    frames_ = folder;
    label_ = label;
  }
  // Writes what the main window shows now with the frames, if they are
  // kept: what a failure left on the screen.
  void keep_failure() const { keep_frame(grab(x_.d(), window_), seconds_since(started_), "-failure"); }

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
    auto limit = Clock::now() + seconds(timeout);
    while (Clock::now() < limit && drain(quiet)) {
    }
  }

  // The key's echo: seconds from an XTest press of `key` to the next
  // damage of the main window; negative when none comes within `limit`.
  double press(KeySym key, double limit) {
    ::Display* d = x_.d();
    KeyCode code = XKeysymToKeycode(d, key);
    auto start = Clock::now();
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XFlush(d);
    double echo = -1;
    while (auto e = x_.next(start + seconds(limit))) {
      if (x_.is_damage(*e) && big_enough(*e) && on_main(*e)) {
        echo = seconds_since(start);
        break;
      }
    }
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    XFlush(d);
    return echo;
  }

  // `key` pressed and let go `times` times, with Control held when `ctrl`;
  // the echoes not awaited.
  void keys(KeySym key, bool ctrl = false, int times = 1) {
    ::Display* d = x_.d();
    KeyCode code = XKeysymToKeycode(d, key), control = XKeysymToKeycode(d, XK_Control_L);
    if (ctrl) XTestFakeKeyEvent(d, control, True, CurrentTime);
    for (int i = 0; i < times; ++i) {
      XTestFakeKeyEvent(d, code, True, CurrentTime);
      XTestFakeKeyEvent(d, code, False, CurrentTime);
    }
    if (ctrl) XTestFakeKeyEvent(d, control, False, CurrentTime);
    XFlush(d);
  }

  // Waits until the program's processes have used less than 5 ms of
  // processor time in 250 ms (it has done what it started, such as loading
  // its plugins or laying out the text, and the keyboard reaches its text),
  // at most `timeout` seconds. The seconds it took; negative when it was
  // still busy then.
  double idle(double timeout) {
    auto start = Clock::now();
    double before = cpu_seconds();
    while (seconds_since(start) < timeout) {
      drain(std::chrono::milliseconds(250));
      double now = cpu_seconds();
      if (now - before < 0.005) return seconds_since(start);
      before = now;
    }
    return -1;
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
    opened_[e.xmap.window] = placement_of(x_.d(), e.xmap.window);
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

  void keep_frame(const Frame& f, double at, const char* suffix = "") const {
    if (frames_.empty()) return;
    char name[64];
    std::snprintf(name, sizeof name, "-%06.0fms%s.ppm", at * 1e3, suffix);
    fs::create_directories(frames_);
    write_ppm(frames_ / (label_ + name), f);
  }

  XServer& x_;
  fs::path frames_;
  std::string label_;
  pid_t pid_ = -1;
  Clock::time_point started_;
  std::map<Window, Damage> windows_;  // the program's windows, each with its damage
  std::map<Window, Placement> opened_;  // and where each was mapped
  Window window_ = 0;                 // the main one
};

// What is measured, each program and run on its own.
enum Measure {
  kStartEmpty,  // start-ups to the frame that stays
  kStartSmall,
  kStartLarge,
  kFirstEmpty,  // start-ups to the first frame showing it (for information)
  kFirstSmall,
  kFirstLarge,
  kEchoSmallMid,  // each key's echo
  kEchoSmallEnd,
  kEchoLargeMid,
  kEchoLargeEnd,
  kMemory,
  kSave,
  kFirstByte,
  kMeasures
};

// The samples of one measure of one program, by run; `failure` says why it
// could not be measured (in some run), which leaves it out of its figure.
struct Series {
  std::vector<std::vector<double>> runs;
  std::string failure;
};

// What one program measured over the runs.
struct Measured {
  std::array<Series, kMeasures> series;
  // A file it could not show is not given to it again in later runs (the
  // empty window's ink is what the files' text is told by).
  bool skip_all = false, skip_small = false, skip_large = false;

  void add(Measure m, int run, double value) { add(m, run, std::vector<double>{value}); }
  void add(Measure m, int run, const std::vector<double>& values) {
    Series& s = series[m];
    if (s.runs.size() <= static_cast<size_t>(run)) s.runs.resize(static_cast<size_t>(run) + 1);
    s.runs[static_cast<size_t>(run)].insert(s.runs[static_cast<size_t>(run)].end(), values.begin(), values.end());
  }
  // `why` stands for the measures of `which` not measured in `run` yet (a
  // step they need failed).
  void fail(std::initializer_list<Measure> which, int run, const std::string& why) {
    for (Measure m : which) {
      Series& s = series[m];
      bool measured = s.runs.size() > static_cast<size_t>(run) && !s.runs[static_cast<size_t>(run)].empty();
      if (s.failure.empty() && !measured) s.failure = "in run " + std::to_string(run + 1) + ", " + why;
    }
  }
};

// The text typed: short words, so that no editor offers to complete them.
std::string typed_text(int keys) {
  std::string text;
  for (int i = 0; i < keys; ++i) text += i % 3 == 2 ? ' ' : static_cast<char>('a' + (i * 7 + i / 3) % 26);
  while (!text.empty() && text.back() == ' ') text.pop_back();  // no editor trims what is typed
  return text;
}

KeySym keysym_of(char c) { return c == ' ' ? XK_space : static_cast<KeySym>(XK_a + (c - 'a')); }

// Types `text`, the window quiet before each key; each key's echo goes to
// `echoes`. False when a key did not echo in time.
bool type_keys(Session& s, const std::string& text, std::vector<double>& echoes) {
  for (char c : text) {
    s.settle(std::chrono::milliseconds(12), 0.5);
    double echo = s.press(keysym_of(c), kKeyLimit);
    if (echo < 0) return false;
    echoes.push_back(echo);
  }
  return true;
}

// Plain text of at least `bytes` bytes in ordinary lines of prose, 36 to
// 100 characters (about 70), ASCII: what every program shows without
// highlighting. Its first line is twice as long, for typing in its middle.
std::string plain_lines(size_t bytes) {
  static constexpr const char* kWords[] = {
      "the",    "of",     "and",    "to",      "in",    "a",       "is",     "that",    "for",   "it",
      "as",     "was",    "with",   "be",      "by",    "on",      "not",    "he",      "this",  "are",
      "or",     "his",    "from",   "at",      "which", "but",     "have",   "an",      "had",   "they",
      "you",    "were",   "their",  "one",     "all",   "we",      "can",    "her",     "has",   "there",
      "been",   "if",     "more",   "when",    "will",  "would",   "who",    "so",      "no",    "river",
      "house",  "letter", "garden", "morning", "road",  "window",  "winter", "evening", "table", "market",
      "child",  "story",  "water",  "answer",  "light", "country", "paper",  "several", "under", "between",
      "always", "family", "second", "nothing", "music", "quietly", "number", "careful", "open",  "because"};
  constexpr uint64_t kCount = sizeof kWords / sizeof kWords[0];
  uint64_t state = 0x9e3779b97f4a7c15ULL;
  auto next = [&state](uint64_t n) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return (state >> 33) % n;
  };
  std::string text;
  text.reserve(bytes + 256);
  std::string line;
  while (text.size() < bytes) {
    size_t width = text.empty() ? 140 : 36 + next(65);
    line.clear();
    while (line.size() < width) {
      if (!line.empty()) line += next(9) == 0 ? ", " : " ";
      line += kWords[next(kCount)];
    }
    line[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(line[0])));
    text += line;
    text += ".\n";
  }
  return text;
}

// The 2,000 lines of Rust, the first a long statement to type in.
std::string small_source() {
  std::string rust = bench::rust_functions(kSmallLines);
  return "const SCALE: u64 = FIRST_FACTOR * SECOND_FACTOR + THIRD_FACTOR * FOURTH_FACTOR - FIFTH_FACTOR / "
         "SIXTH_FACTOR + SEVENTH_FACTOR * EIGHTH_FACTOR;" +
         rust.substr(rust.find('\n'));
}

// Where in the (ASCII) first line of `text` keys are typed in its middle:
// just after a space, so that no typed word grows long enough for an
// editor to offer completions.
size_t middle_of_first_line(const std::string& text) {
  size_t end = text.find('\n');
  size_t at = text.find(' ', end / 2);
  return at == std::string::npos || at > end ? end / 2 : at + 1;
}

// What a program is given, and what its files must hold once it has
// typed in them.
struct Inputs {
  fs::path dir;  // scratch
  std::string typed;
  std::string small_text, small_typed;
  std::string large_text, large_typed;
  size_t small_middle = 0, large_middle = 0;
  fs::path large_master;
  fs::path frames;  // where start-ups' frames are written, if anywhere
  // Where every program's window opens, and its size: ours', as its first
  // window opened (unknown until then; no other program starts before it).
  std::optional<Placement> placement;
};

// `text` with `typed` at `middle` and at its end.
std::string with_typing(const std::string& text, size_t middle, const std::string& typed) {
  std::string edited = text;
  edited.insert(middle, typed);
  return edited + typed;
}

fs::path home_of(const Inputs& in, const Program& p) { return in.dir / ("home-" + p.name); }

// Ctrl+S, then the time until `path` holds `expected` (and maybe a line
// feed after it), and until anything was first written in its folder (swap
// and lock files aside); the whole file is checked afterwards.
struct SaveTimes {
  double done = -1, first_byte = -1;
  std::string failure;
};

// Whether the file's first and last 4 KiB are those of `expected` (the
// typed texts are there), its size that of `expected` or one more byte.
bool looks_saved(const fs::path& path, const std::string& expected) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  size_t size = static_cast<size_t>(st.st_size);
  if (size != expected.size() && size != expected.size() + 1) return false;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  size_t span = std::min<size_t>(4096, expected.size());
  std::string head(span, '\0'), tail(span, '\0');
  bool read = pread(fd, head.data(), span, 0) == static_cast<ssize_t>(span) &&
              pread(fd, tail.data(), span, static_cast<off_t>(expected.size() - span)) == static_cast<ssize_t>(span);
  close(fd);
  return read && expected.compare(0, span, head) == 0 && expected.compare(expected.size() - span, span, tail) == 0;
}

SaveTimes save_and_check(Session& s, const fs::path& path, const std::string& expected, double limit) {
  SaveTimes times;
  int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  inotify_add_watch(watch, path.parent_path().c_str(), IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE);
  char events[8192];
  while (read(watch, events, sizeof events) > 0) {
  }
  auto start = Clock::now();
  s.keys(XK_s, true);
  while (seconds_since(start) < limit) {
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
    if (looks_saved(path, expected)) {
      times.done = seconds_since(start);
      break;
    }
  }
  close(watch);
  char text[200];
  if (times.done < 0) {
    std::error_code error;
    std::snprintf(text, sizeof text,
                  "its save did not put the typed texts in the file within %.0f s (it has %jd bytes of %zu)", limit,
                  static_cast<intmax_t>(fs::file_size(path, error)), expected.size());
    times.failure = text;
    return times;
  }
  // Untimed: the whole file is what was typed into the original text.
  std::ifstream in(path, std::ios::binary);
  std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (saved != expected && saved != expected + "\n") {
    times.failure = "its saved file does not hold the original text with the typed texts where they were typed";
    times.done = -1;
  }
  if (times.first_byte < 0) times.first_byte = times.done;
  return times;
}

// Types in the middle of the text's first line, then at its end, each
// after the program is idle; the echoes of each. Empty with `failure`
// set when something failed.
struct Typing {
  std::vector<double> middle, end;
  std::string failure;
};
Typing type_middle_and_end(Session& s, const std::string& typed, size_t middle, const std::string& file) {
  Typing t;
  s.focus_main();
  s.keys(XK_Home, true);
  s.keys(XK_Right, false, static_cast<int>(middle));
  char text[160];
  auto busy = [&] {
    std::snprintf(text, sizeof text, "it was still busy %.0f s after its caret moved in the %s", kIdleLimit,
                  file.c_str());
    t.failure = text;
    return t;
  };
  if (s.idle(kIdleLimit) < 0) return busy();
  if (!type_keys(s, typed, t.middle)) {
    std::snprintf(text, sizeof text, "a key typed in the middle of a line of the %s did not echo within %.0f s",
                  file.c_str(), kKeyLimit);
    t.failure = text;
    return t;
  }
  // Some lay out all the text on the way to its end.
  s.keys(XK_End, true);
  if (s.idle(kIdleLimit) < 0) return busy();
  if (!type_keys(s, typed, t.end)) {
    std::snprintf(text, sizeof text, "a key typed at the end of the %s did not echo within %.0f s", file.c_str(),
                  kKeyLimit);
    t.failure = text;
  }
  return t;
}

// Typing in the middle of the first line and at the end of `path`, then
// its save, which must put both typed texts where they were typed (what
// the window showed at a failure is kept with the frames).
struct Edited {
  Typing typing;
  SaveTimes saved;
  std::string failure;
};
Edited type_and_save(Session& s, const std::string& typed, size_t middle, const fs::path& path,
                     const std::string& expected, const std::string& file, double save_limit) {
  Edited e;
  e.typing = type_middle_and_end(s, typed, middle, file);
  e.failure = e.typing.failure;
  if (e.failure.empty()) {
    s.settle(std::chrono::milliseconds(300), 5);
    e.saved = save_and_check(s, path, expected, save_limit);
    e.failure = e.saved.failure;
  }
  if (!e.failure.empty()) s.keep_failure();
  return e;
}

std::string still_busy() {
  char text[80];
  std::snprintf(text, sizeof text, "it was still busy %.0f s after showing the file", kIdleLimit);
  return text;
}

std::string ms_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f ms", seconds * 1e3);
  return text;
}

// Why the main window is not where every window is to be, at its size,
// as it opened and as it is now that the program has started; empty when
// it is (or when that placement is not known yet).
std::string misplaced(const Session& s, const std::optional<Placement>& asked) {
  if (!asked) return {};
  Placement opened = s.opened(), now = s.placement();
  if (opened != *asked)
    return "its window opened " + text_of(opened) + ", not " + text_of(*asked) +
           " (ours' placement, which every program's window is given)";
  if (now != *asked)
    return "its window opened " + text_of(opened) + " (ours' placement, which every program's window is given), "
           "then became " + text_of(now);
  return {};
}

// What a program's window with no file showed: its ink (what a file's
// text is told by) and where it opened.
struct EmptyWindow {
  double ink = 0;
  Placement placement;
};

// One run of one program with no file: its start-up, and its empty
// window. Nothing when it failed, which leaves the program out of every
// figure.
std::optional<EmptyWindow> run_empty(XServer& x, const Program& p, const Inputs& in, Measured& m, int run,
                                     std::string& log) {
  auto fail = [&](const std::string& why) -> std::optional<EmptyWindow> {
    m.fail({kStartEmpty, kStartSmall, kStartLarge, kFirstEmpty, kFirstSmall, kFirstLarge, kEchoSmallMid,
            kEchoSmallEnd, kEchoLargeMid, kEchoLargeEnd, kMemory, kSave, kFirstByte},
           run, why + " (no file's figures can be taken without its empty window)");
    m.skip_all = true;
    log += "no file: " + why;
    return std::nullopt;
  };
  Session s(x, p, std::nullopt, home_of(in, p), in.placement);
  s.keep_frames(in.frames, p.name + "-run" + std::to_string(run + 1) + "-empty");
  if (!s.started()) return fail("it could not be started (`scripts/deps --bench` installs it)");
  if (!s.await_window(kShowSmall)) return fail("it showed no window with no file");
  Shown shown = s.show(kDrawnInk, kShowSmall, "its empty window");
  if (shown.settled < 0) return fail(shown.failure);
  if (std::string why = misplaced(s, in.placement); !why.empty()) return fail(why);
  m.add(kStartEmpty, run, shown.settled);
  m.add(kFirstEmpty, run, shown.first);
  log += "no file " + ms_text(shown.settled) + " (first frame " + ms_text(shown.first) + ")";
  s.settle(std::chrono::milliseconds(300), 5);
  return EmptyWindow{s.ink_now(), s.opened()};
}

// Follows a program started with `file` until it shows the file's text
// (its ink passing that of its empty window, `empty_ink`) as it then
// stays, within `limit` seconds.
Shown show_file(Session& s, double empty_ink, double limit, const std::string& file) {
  if (!s.await_window(limit)) return {-1, -1, "it showed no window with the " + file};
  return s.show(empty_ink + kTextInk, limit, "the " + file + "'s text");
}

// One run with the 2,000-line file: its start-up and the keys, which the
// file saved afterwards (untimed) must hold where they were typed.
void run_small(XServer& x, const Program& p, const Inputs& in, double empty_ink, Measured& m, int run,
               std::string& log) {
  auto fail = [&](const std::string& why, bool again = true) {
    m.fail({kStartSmall, kFirstSmall, kEchoSmallMid, kEchoSmallEnd}, run, why);
    m.skip_small = !again;
    log += "; 2,000 lines: " + why;
  };
  fs::path small = in.dir / "small" / "lines.rs";
  fs::create_directories(small.parent_path());
  std::ofstream(small, std::ios::binary) << in.small_text;
  Session s(x, p, small, home_of(in, p), in.placement);
  s.keep_frames(in.frames, p.name + "-run" + std::to_string(run + 1) + "-small");
  Shown shown = show_file(s, empty_ink, kShowSmall, "2,000-line file");
  if (shown.settled < 0) return fail(shown.failure, false);
  if (std::string why = misplaced(s, in.placement); !why.empty()) return fail(why);
  m.add(kStartSmall, run, shown.settled);
  m.add(kFirstSmall, run, shown.first);
  log += "; 2,000 lines " + ms_text(shown.settled) + " (first frame " + ms_text(shown.first) + ")";
  if (s.idle(kIdleLimit) < 0) return fail(still_busy());
  Edited edited = type_and_save(s, in.typed, in.small_middle, small, in.small_typed, "2,000-line file", kShowSmall);
  if (!edited.failure.empty()) return fail(edited.failure);
  m.add(kEchoSmallMid, run, edited.typing.middle);
  m.add(kEchoSmallEnd, run, edited.typing.end);
}

// One run with the 100 MB file: its start-up, memory, the keys in the
// middle of its first line and at its end, and the save.
void run_large(XServer& x, const Program& p, const Inputs& in, double empty_ink, Measured& m, int run,
               std::string& log) {
  auto fail = [&](const std::string& why, bool again = true) {
    m.fail({kStartLarge, kFirstLarge, kEchoLargeMid, kEchoLargeEnd, kMemory, kSave, kFirstByte}, run, why);
    m.skip_large = !again;
    log += "; 100 MB: " + why;
  };
  fs::path large = in.dir / "large" / "large.txt";
  fs::create_directories(large.parent_path());
  fs::copy_file(in.large_master, large, fs::copy_options::overwrite_existing);
  Session s(x, p, large, home_of(in, p), in.placement);
  s.keep_frames(in.frames, p.name + "-run" + std::to_string(run + 1) + "-large");
  Shown shown = show_file(s, empty_ink, kShowLarge, "100 MB file");
  if (shown.settled < 0) return fail(shown.failure, false);
  if (std::string why = misplaced(s, in.placement); !why.empty()) return fail(why);
  m.add(kStartLarge, run, shown.settled);
  m.add(kFirstLarge, run, shown.first);
  char text[200];
  std::snprintf(text, sizeof text, "; 100 MB shown in %.2f s (first frame %.2f s)", shown.settled, shown.first);
  log += text;
  double idle = s.idle(kIdleLimit);
  if (idle < 0) return fail(still_busy());
  double memory = s.resident();
  m.add(kMemory, run, memory);
  std::snprintf(text, sizeof text, ", idle %.2f s later, %.0f MiB", idle, memory / (1 << 20));
  log += text;
  Edited edited = type_and_save(s, in.typed, in.large_middle, large, in.large_typed, "100 MB file", kSaveLimit);
  if (!edited.failure.empty()) return fail(edited.failure);
  m.add(kEchoLargeMid, run, edited.typing.middle);
  m.add(kEchoLargeEnd, run, edited.typing.end);
  m.add(kSave, run, edited.saved.done);
  m.add(kFirstByte, run, edited.saved.first_byte);
  std::snprintf(text, sizeof text, ", saved in %.2f s", edited.saved.done);
  log += text;
}

// `cp` of `from` into a new file `to` and an fsync of the copy, in seconds;
// negative when it failed or the copy's size differs.
double copy_and_sync(const fs::path& from, const fs::path& to) {
  fs::remove(to);
  sync();
  auto start = Clock::now();
  bench::PeerRun run = bench::run_peer({"cp", from.string(), to.string()});
  if (run.seconds < 0 || run.status != 0) return -1;
  int fd = open(to.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  fsync(fd);
  close(fd);
  double t = seconds_since(start);
  bool same = fs::file_size(to) == fs::file_size(from);
  fs::remove(to);
  return same ? t : -1;
}

// Starts Xvfb on display `number` or, when it is negative, on the first
// free one from :90 up (the low numbers are left to desktops and to other
// tools sharing the machine); its pid, the display's number in `number`.
pid_t start_xvfb(int& number) {
  bool chosen = number >= 0;
  for (int n = chosen ? number : 90; n < 200; ++n) {
    std::string id = std::to_string(n);
    if (!chosen && (fs::exists("/tmp/.X" + id + "-lock") || fs::exists("/tmp/.X11-unix/X" + id))) continue;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    std::string screen = std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24";
    std::vector<std::string> argv{"Xvfb", ":" + id, "-screen", "0", screen, "-nolisten", "tcp",
                                  "-displayfd", "3"};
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
    // It writes the display's number once it listens; nothing when the
    // display was taken after all.
    char buffer[32] = {};
    ssize_t got = pid > 0 ? read(fds[0], buffer, sizeof buffer - 1) : -1;
    close(fds[0]);
    if (got > 0) {
      number = std::atoi(buffer);
      return pid;
    }
    if (pid > 0) waitpid(pid, nullptr, 0);
    if (chosen || pid < 0) break;
  }
  number = -1;
  return -1;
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
  Measure measure;
  double quantile;  // of all samples over the runs (and of each run's)
  double scale;
  const char* unit;
  std::optional<Measure> first = std::nullopt;  // a start-up's first frames, for information
};

// A program's value for a figure: the quantile of all its samples and of
// each run's; `failure` when it could not be measured in every run.
struct Values {
  double pooled = NAN;
  std::vector<double> per_run;
  std::string failure;
};

Values values_of(const Series& s, double quantile, int runs) {
  Values v;
  v.failure = s.failure;
  bool whole = s.runs.size() >= static_cast<size_t>(runs) &&
               std::none_of(s.runs.begin(), s.runs.begin() + runs, [](auto& r) { return r.empty(); });
  if (v.failure.empty() && !whole) v.failure = "it was not measured in every run";
  if (!v.failure.empty()) return v;
  std::vector<double> all;
  for (int r = 0; r < runs; ++r) {
    all.insert(all.end(), s.runs[static_cast<size_t>(r)].begin(), s.runs[static_cast<size_t>(r)].end());
    v.per_run.push_back(percentile(s.runs[static_cast<size_t>(r)], quantile));
  }
  v.pooled = percentile(all, quantile);
  return v;
}

std::string spread(const std::vector<double>& v) {
  char text[96];
  std::snprintf(text, sizeof text, "min %.3g, median %.3g, max %.3g", percentile(v, 0), percentile(v, 0.5),
                percentile(v, 1));
  return text;
}

std::vector<double> ratios(const std::vector<double>& ours, const std::vector<double>& theirs) {
  std::vector<double> r;
  for (size_t i = 0; i < ours.size() && i < theirs.size(); ++i) r.push_back(ours[i] / theirs[i]);
  return r;
}

// The lines of one figure: every program's value with the spread of its
// runs, the best rival, our ratio to it with the spread of the runs'
// ratios, and the figure line. A figure a rival could not be measured for
// is not compared (that rival may be the best): it reads `nan`, missed,
// with what the rivals measured would give beside it. The closing summary's
// line is returned.
std::string report(const Figure& f, const std::vector<Program>& programs, const std::vector<Values>& values,
                   int runs, bool gated = true) {
  std::string name = std::string(f.name) + "_vs_best_peer";
  std::printf("%s, %s, %s over %d runs [lowest, highest of its runs]:", f.name, f.unit,
              f.quantile == 0.5 ? "median" : "99th percentile", runs);
  size_t best = 0;
  std::string missing;  // the rivals not measured, each with why
  for (size_t i = 0; i < programs.size(); ++i) {
    const Values& v = values[i];
    if (!v.failure.empty()) {
      std::printf(" %s not measured (%s);", programs[i].name.c_str(), v.failure.c_str());
      if (i > 0)
        missing += (missing.empty() ? "" : "; ") + programs[i].name + " could not be measured (" + v.failure + ")";
      continue;
    }
    auto [low, high] = std::minmax_element(v.per_run.begin(), v.per_run.end());
    std::printf(" %s %.4g [%.4g, %.4g];", programs[i].name.c_str(), v.pooled * f.scale, *low * f.scale,
                *high * f.scale);
    if (i > 0 && (best == 0 || v.pooled < values[best].pooled)) best = i;
  }
  std::printf("\n");
  auto fails = [&](const std::string& verdict, const std::string& why) {
    std::printf("%s: %s: %s\n", f.name, verdict.c_str(), why.c_str());
    if (gated) bench::failed_figure(name, "x", 1);
    return name + ": " + verdict + ": " + why;
  };
  if (!values[0].failure.empty()) return fails("not measured", programs[0].name + " could not be measured");
  if (best == 0) return fails("not measured", "no rival could be measured");
  double ratio = values[0].pooled / values[best].pooled;
  std::string per_run = spread(ratios(values[0].per_run, values[best].per_run));
  const std::string& rival = programs[best].name;
  char text[400];
  if (!missing.empty()) {
    std::snprintf(text, sizeof text,
                  "; it may be the best rival. Against the rivals measured (best %s) it would read %.3g x or more "
                  "(per run %s)",
                  rival.c_str(), ratio, per_run.c_str());
    return fails("not compared", missing + text);
  }
  std::printf("%s: %s over %s, the best rival: %.3g x; per run %s\n", f.name, programs[0].name.c_str(),
              rival.c_str(), ratio, per_run.c_str());
  if (gated)
    bench::figure(name, ratio, "x", 1);
  else
    std::printf("info %s %.4g x (for information, not gated)\n", name.c_str(), ratio);
  std::snprintf(text, sizeof text, "%s: %.3g x against %s; per run %s", name.c_str(), ratio, rival.c_str(),
                per_run.c_str());
  return text;
}

}  // namespace

int main() {
  // A window can go (or not be shown yet) between our finding it and asking
  // about it; the call then fails and the caller sees nothing, rather than
  // Xlib ending the program.
  XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
  auto began = Clock::now();
  fs::path here = fs::read_symlink("/proc/self/exe").parent_path();
  // Each as a user who has set it up once meets it. No program starts the
  // language server it finds on PATH (`rust-analyzer`): ours is told so in
  // its settings, and Kate, which would ask in a dialog, has the question
  // answered No, as that user would have. Kate keeps no swap file or
  // backup beside the file (it would keep a swap file by default; the
  // others keep neither). Geany loads no earlier
  // session. Mousepad keeps no session or autosaved copies of its
  // documents, and has a colour scheme (with none, its default, it shows
  // Rust uncoloured: not the work the others do); its settings come from a
  // key file, as it has no settings service here.
  // Every window opens at the same place and size, ours' (its own, as it
  // opens with no session; a file given to it opens a window of that size
  // too): each rival's is set where the program keeps a window's placement
  // once a user has sized and moved the window and closed it (Kate keeps it
  // with its session, per screen size; Mousepad remembers the size but not,
  // by default, the place).
  auto n = [](int v) { return std::to_string(v); };
  auto featherpad_placed = [n](const Placement& p) {
    return Files{{"config/featherpad/fp.conf", "[window]\nsize=@Size(" + n(p.width) + " " + n(p.height) +
                                                   ")\nposition=@Point(" + n(p.x) + " " + n(p.y) + ")\n"}};
  };
  auto kate_placed = [n](const Placement& p) {
    std::string screen = n(kScreenWidth) + "x" + n(kScreenHeight) + " screen: ";
    return Files{{"data/kate/anonymous.katesession", "[MainWindow0]\n" + screen + "Height=" + n(p.height) + "\n" +
                                                         screen + "Width=" + n(p.width) + "\n" + screen +
                                                         "XPosition=" + n(p.x) + "\n" + screen +
                                                         "YPosition=" + n(p.y) + "\n"}};
  };
  auto geany_placed = [n](const Placement& p) {
    return Files{{"config/geany/geany.conf", "[geany]\ngeometry=" + n(p.x) + ";" + n(p.y) + ";" + n(p.width) + ";" +
                                                 n(p.height) + ";0;\n"}};
  };
  auto mousepad_placed = [n](const Placement& p) {
    return Files{{"config/glib-2.0/settings/keyfile",
                  "\n[org/xfce/mousepad/preferences/window]\nremember-position=true\n\n"
                  "[org/xfce/mousepad/state/window]\nleft=uint32 " +
                      n(p.x) + "\ntop=uint32 " + n(p.y) + "\nwidth=uint32 " + n(p.width) + "\nheight=uint32 " +
                      n(p.height) + "\n"}};
  };
  std::string kate_config = "[KTextEditor Document]\nBackup Flags=0\n"
                            "Swap File Mode=0\n\n[lspclient]\nBlockedServerCommandLines=" +
                            on_path("rust-analyzer") + "\n";
  std::string velto_config = "[servers]\nrust-analyzer = []\n";
  std::string mousepad_config =
      "[org/xfce/mousepad/preferences/file]\nsession-restore='never'\nautosave-timer=uint32 0\n\n"
      "[org/xfce/mousepad/preferences/view]\ncolor-scheme='classic'\n";
  std::vector<Program> programs{
      {"velto", {(here.parent_path() / "src" / "velto").string()}, {{"config/velto/config.toml", velto_config}}},
      {"featherpad", {"featherpad"}, {}, {}, featherpad_placed},
      {"kate", {"kate", "-n"}, {{"config/katerc", kate_config}}, {}, kate_placed},
      {"geany", {"geany", "-i", "-s"}, {}, {}, geany_placed},
      {"mousepad", {"mousepad", "--disable-server"}, {{"config/glib-2.0/settings/keyfile", mousepad_config}},
       {"GSETTINGS_BACKEND=keyfile"}, mousepad_placed}};
  // For development only: BENCH_EDITORS=kate,geany compares with those
  // rivals alone, BENCH_EDITORS_RUNS=2 takes two runs,
  // BENCH_EDITORS_LARGE_MB=10 gives a smaller "100 MB" file, and
  // BENCH_EDITORS_FRAMES=DIR keeps the frames of every start-up there.
  if (const char* only = getenv("BENCH_EDITORS")) {
    std::string names = std::string(",") + only + ",";
    std::erase_if(programs, [&](const Program& p) {
      return p.name != "velto" && names.find("," + p.name + ",") == std::string::npos;
    });
  }
  int runs = env_count("BENCH_EDITORS_RUNS", kRuns);
  size_t large_bytes = static_cast<size_t>(env_count("BENCH_EDITORS_LARGE_MB", 0)) * 1'000'000;
  if (large_bytes == 0) large_bytes = kLargeBytes;
  if (runs != kRuns || large_bytes != kLargeBytes || programs.size() != 5)
    std::printf("A trial: %d runs (not %d), a large file of %zu MB, %zu rivals; its figures are not the "
                "comparison's.\n",
                runs, kRuns, large_bytes / 1'000'000, programs.size() - 1);
  // BENCH_X_DISPLAY picks the display's number, where several share a machine.
  int number = getenv("BENCH_X_DISPLAY") ? std::atoi(getenv("BENCH_X_DISPLAY")) : -1;
  pid_t xvfb = start_xvfb(number);
  XServer x;
  if (xvfb < 0 || number < 0 || !x.open(number)) {
    std::fprintf(stderr, "bench_editors: Xvfb could not be started, or lacks the DAMAGE or XTEST extension.\n");
    if (xvfb > 0) kill(xvfb, SIGTERM);
    return 1;
  }
  std::printf("On display :%d.\n", number);
  bench::ScratchDir scratch;
  Inputs inputs;
  inputs.dir = scratch.path();
  inputs.typed = typed_text(kKeys);
  inputs.small_text = small_source();
  inputs.small_middle = middle_of_first_line(inputs.small_text);
  inputs.small_typed = with_typing(inputs.small_text, inputs.small_middle, inputs.typed);
  inputs.large_text = plain_lines(large_bytes);
  inputs.large_middle = middle_of_first_line(inputs.large_text);
  inputs.large_typed = with_typing(inputs.large_text, inputs.large_middle, inputs.typed);
  inputs.large_master = scratch.path() / "large.txt";
  if (const char* frames = getenv("BENCH_EDITORS_FRAMES")) inputs.frames = frames;
  std::ofstream(inputs.large_master, std::ios::binary) << inputs.large_text;
  std::printf("The large file: %zu bytes in %zu lines of plain text; keys typed in the middle of its first line "
              "(column %zu) and at its end. The small file: %zu lines of Rust, keys typed at column %zu of its "
              "first line and at its end.\n",
              inputs.large_text.size(), static_cast<size_t>(std::count(inputs.large_text.begin(),
                                                                       inputs.large_text.end(), '\n')),
              inputs.large_middle, kSmallLines, inputs.small_middle);

  std::vector<Measured> measured(programs.size());
  std::vector<double> copies, copy_starts;  // cp and fsync: of the large file, of an empty one
  fs::path empty_file = scratch.path() / "empty.txt";
  std::ofstream(empty_file).flush();
  for (int run = 0; run < runs; ++run) {
    for (size_t k = 0; k <= programs.size(); ++k) {
      size_t i = (static_cast<size_t>(run) + k) % (programs.size() + 1);
      if (i == programs.size()) {
        fs::path copy = scratch.path() / "large" / "copy.txt";
        fs::create_directories(copy.parent_path());
        double start = copy_and_sync(empty_file, copy);
        double full = copy_and_sync(inputs.large_master, copy);
        if (start >= 0 && full >= 0) {
          copy_starts.push_back(start);
          copies.push_back(full);
        }
        continue;
      }
      Measured& m = measured[i];
      if (m.skip_all) continue;
      auto turn = Clock::now();
      std::string log;
      std::optional<EmptyWindow> empty = run_empty(x, programs[i], inputs, m, run, log);
      if (empty && i == 0 && !inputs.placement) {
        inputs.placement = empty->placement;
        std::printf("Every program's window opens %s, ours' own placement (checked for each start).\n",
                    text_of(empty->placement).c_str());
      }
      if (empty && !m.skip_small) run_small(x, programs[i], inputs, empty->ink, m, run, log);
      if (empty && !m.skip_large) run_large(x, programs[i], inputs, empty->ink, m, run, log);
      std::printf("run %d/%d, %s: %s (%.0f s)\n", run + 1, runs, programs[i].name.c_str(), log.c_str(),
                  seconds_since(turn));
      std::fflush(stdout);
    }
  }
  std::printf("\n");

  const std::vector<Figure> figures{
      {"editors_startup_empty", kStartEmpty, 0.5, 1e3, "ms", kFirstEmpty},
      {"editors_startup_2000_lines", kStartSmall, 0.5, 1e3, "ms", kFirstSmall},
      {"editors_startup_100mb", kStartLarge, 0.5, 1e3, "ms", kFirstLarge},
      {"editors_key_echo_2000_lines_mid_median", kEchoSmallMid, 0.5, 1e3, "ms"},
      {"editors_key_echo_2000_lines_mid_p99", kEchoSmallMid, 0.99, 1e3, "ms"},
      {"editors_key_echo_2000_lines_end_median", kEchoSmallEnd, 0.5, 1e3, "ms"},
      {"editors_key_echo_2000_lines_end_p99", kEchoSmallEnd, 0.99, 1e3, "ms"},
      {"editors_key_echo_100mb_mid_median", kEchoLargeMid, 0.5, 1e3, "ms"},
      {"editors_key_echo_100mb_mid_p99", kEchoLargeMid, 0.99, 1e3, "ms"},
      {"editors_key_echo_100mb_end_median", kEchoLargeEnd, 0.5, 1e3, "ms"},
      {"editors_key_echo_100mb_end_p99", kEchoLargeEnd, 0.99, 1e3, "ms"},
      {"editors_memory_100mb_open", kMemory, 0.5, 1.0 / (1 << 20), "MiB"},
      {"editors_save_100mb", kSave, 0.5, 1e3, "ms"},
      {"editors_save_100mb_first_byte", kFirstByte, 0.5, 1e3, "ms"},
  };
  std::vector<std::string> summary;
  for (const Figure& f : figures) {
    auto values_for = [&](Measure m) {
      std::vector<Values> v;
      for (const Measured& one : measured) v.push_back(values_of(one.series[m], f.quantile, runs));
      return v;
    };
    summary.push_back(report(f, programs, values_for(f.measure), runs));
    if (f.first) {
      Figure first = f;
      std::string name = std::string(f.name) + "_first_frame";
      first.name = name.c_str();
      report(first, programs, values_for(*f.first), runs, false);
    }
  }

  // Our save against cp and fsync of the same bytes, less what starting cp
  // (on an empty file) costs.
  Values save = values_of(measured[0].series[kSave], 0.5, runs);
  bench::PeerTimes cp;
  if (copies.size() < static_cast<size_t>(runs)) cp.failure = "cp or the fsync of its copy failed";
  cp.full = percentile(copies, 0.5);
  cp.empty = percentile(copy_starts, 0.5);
  if (!save.failure.empty()) {
    std::printf("editors_save_100mb: %s could not be measured\n", programs[0].name.c_str());
    bench::failed_figure("editors_save_100mb_vs_cp_and_fsync", "x", 1.2);
    summary.push_back("editors_save_100mb_vs_cp_and_fsync: not measured: ours failed");
  } else {
    bench::peer_figure("editors_save_100mb", save.pooled, "cp_and_fsync", cp, 1.2);
    // As for the figure, work lost in the noise of cp's start-up reads as
    // infinitely fast.
    auto over = [](double ours, double work) { return work > 0 ? ours / work : INFINITY; };
    std::vector<double> per_run;
    for (size_t r = 0; r < copies.size() && r < save.per_run.size(); ++r)
      per_run.push_back(over(save.per_run[r], copies[r] - copy_starts[r]));
    std::string runs_text = spread(per_run);
    std::printf("editors_save_100mb_vs_cp_and_fsync: per run %s\n", runs_text.c_str());
    char text[200];
    std::snprintf(text, sizeof text, "editors_save_100mb_vs_cp_and_fsync: %.3g x against cp and fsync; per run %s",
                  over(save.pooled, cp.work()), runs_text.c_str());
    summary.push_back(cp.failure.empty() ? text : "editors_save_100mb_vs_cp_and_fsync: not measured: " + cp.failure);
  }

  std::printf("\nSummary (figure: our value over the rival's, the spread of that ratio over the runs):\n");
  for (const std::string& line : summary) std::printf("  %s\n", line.c_str());
  std::printf("The comparison took %.0f minutes.\n", seconds_since(began) / 60);
  x.close();
  kill(xvfb, SIGTERM);
  waitpid(xvfb, nullptr, 0);
  return 0;
}
