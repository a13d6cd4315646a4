// Key matching and the effect cycle of the UI framework: one keystroke
// against 250 bindings with a 6-deep key-context path, and one update whose
// 10,000 emitted events are delivered to a subscriber.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "figures.h"
#include "ui/app.h"
#include "ui/keymap.h"
#include "ui/test/test_platform.h"

namespace {

using namespace velto::ui;

// Every generated binding maps to Other. Only the two overwritten below map to Target.
// print_figures aborts unless matching ctrl-enter along the path yields a Target.
VELTO_UI_ACTION(Target, "bench::Target");
VELTO_UI_ACTION(Other, "bench::Other");

constexpr const char* kContexts[] = {"Workspace", "Pane", "Editor", "FindBar", "Picker", "TextField", "Settings"};
constexpr const char* kKeys[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "up", "down", "enter", "tab"};
constexpr const char* kMods[] = {"ctrl-", "alt-", "super-", "ctrl-shift-", "alt-shift-", ""};

// 250 bindings spread over keys, modifiers and contexts; several bind the
// measured stroke in contexts along the path, like a real keymap does.
Keymap make_keymap() {
  Keymap keymap;
  std::vector<KeyBinding> bindings;
  // The loop adds one binding per i until there are 250, so i runs from 0 to 249. For example, i=7
  // gives kMods[1] "alt-" and kKeys[1] "b", so "alt-b" in context kContexts[0] "Workspace".
  for (int i = 0; bindings.size() < 250; ++i) {
    std::string keys = std::string(kMods[i % 6]) + kKeys[(i / 6) % 14];
    // Every 17th i gets a second stroke, making a two-stroke sequence. For example, i=17 gives "c"
    // then kKeys[3] "d", so "c d".
    if (i % 17 == 0) keys += std::string(" ") + kKeys[i % 14];
    // Every fifth i binds with an empty context. The others cycle through seven contexts,
    // including Settings, which the path does not contain.
    std::string context = i % 5 == 0 ? "" : kContexts[i % 7];
    // For example, i=18 gives "Picker && !completing".
    if (i % 9 == 0 && !context.empty()) context += " && !completing";
    // std::get throws if create returned anything but a KeyBinding, so an unparsable pattern ends
    // the program.
    auto b = KeyBinding::create(keys, std::make_shared<Other>(), context);
    bindings.push_back(std::get<KeyBinding>(std::move(b)));
  }
  // These overwrite two generated bindings, so ctrl-enter maps to Target in Editor and TextField,
  // the third and sixth entries of the path.
  bindings[100] = std::get<KeyBinding>(KeyBinding::create("ctrl-enter", std::make_shared<Target>(), "Editor"));
  bindings[200] = std::get<KeyBinding>(KeyBinding::create("ctrl-enter", std::make_shared<Target>(), "TextField"));
  keymap.add(std::move(bindings));
  return keymap;
}

std::vector<KeyContext> make_path() {
  return {KeyContext{"Workspace"}, KeyContext{"Pane"},   KeyContext{"Editor"},
          KeyContext{"FindBar"},   KeyContext{"Picker"}, KeyContext{"TextField"}};
}

void BM_MatchKeystroke(benchmark::State& state) {
  Keymap keymap = make_keymap();
  std::vector<KeyContext> path = make_path();
  Keystroke stroke = std::get<Keystroke>(Keystroke::parse("ctrl-enter"));
  // Keymap, path and stroke are built once outside the timed loop. DoNotOptimize keeps each match
  // result from being discarded.
  for (auto _ : state) benchmark::DoNotOptimize(keymap.match({}, stroke, path));
}
BENCHMARK(BM_MatchKeystroke);

struct Source {};
struct Event {
  int value;
};
// print_figures reads sum to confirm delivery. sub holds the subscription made in EffectFixture.
struct Sink {
  long sum = 0;
  Subscription sub;
};

// One update emitting `count` events, flushed to one subscribing entity.
void deliver_events(TestAppContext& cx, Entity<Source>& source, int count) {
  // All count events are emitted within one update. Each delivered event adds its value to
  // Sink::sum, so 10,000 events add 0+1+…+9,999 = 49,995,000.
  source.update(cx.app(), [count](Source&, Context<Source>& c) {
    for (int i = 0; i < count; ++i) c.emit(Event{i});
  });
}

struct EffectFixture {
  TestAppContext cx;
  // source must be declared before sink, because members initialise in declaration order and
  // sink's constructor subscribes to source.
  Entity<Source> source = cx.app().new_entity(Source{});
  Entity<Sink> sink = cx.app().new_entity<Sink>([this](Context<Sink>& c) {
    Sink s;
    s.sub = c.subscribe<Event>(source, [](Sink& me, Entity<Source>, const Event& e, Context<Sink>&) { me.sum += e.value; });
    return s;
  });
};

void BM_EffectCycle10k(benchmark::State& state) {
  EffectFixture f;
  // The fixture outlives the iterations, so sum keeps growing across them.
  for (auto _ : state) deliver_events(f.cx, f.source, 10000);
}
BENCHMARK(BM_EffectCycle10k)->Unit(benchmark::kMillisecond);

void print_figures() {
  Keymap keymap = make_keymap();
  std::vector<KeyContext> path = make_path();
  Keystroke stroke = std::get<Keystroke>(Keystroke::parse("ctrl-enter"));
  KeymapMatch check = keymap.match({}, stroke, path);
  // This guard ensures the timings below are of a match that finds the intended binding.
  if (check.kind != KeymapMatch::Kind::Matched || !check.action->is<Target>()) std::abort();
  constexpr int kRounds = 20000;
  // Best of 5 runs of 20,000 matches, divided to give seconds per match. The figure reports
  // microseconds against a goal of 5.
  double match_s = bench::time_best([&] {
    for (int i = 0; i < kRounds; ++i) benchmark::DoNotOptimize(keymap.match({}, stroke, path));
  }, 5) / kRounds;
  bench::figure("ui_keys_match_250_bindings", match_s * 1e6, "us", 5);

  EffectFixture f;
  double cycle_s = bench::time_best([&] { deliver_events(f.cx, f.source, 10000); }, 5);
  // A zero sum means no event reached the subscriber, so the cycle time would not include
  // delivery.
  if (f.sink.read(f.cx.app()).sum == 0) std::abort();
  bench::figure("ui_effect_cycle_10k_events", cycle_s * 1e3, "ms", 5);
}

}  // namespace

int main(int argc, char** argv) {
  bench::run_registered(argc, argv);
  // The Google Benchmark cases run first, then the figure lines are printed.
  print_figures();
  return 0;
}
