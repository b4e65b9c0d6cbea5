// Level 8 frames in process: the bytes the terminal's renderer sends per tick
// (only the cells that changed) against a frame written whole with a colour
// change before every glyph, and the CPU time of a tick without a terminal.
// The figures of the real binary in a terminal come from bench/level8.py.
// --lang CODE plays that edition (zh-CN, zh-TW, en); the rest of the
// arguments are Google Benchmark's.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/render.h"
#include "console/scripted.h"
#include "console/text.h"
#include "console/tr.h"
#include "levels/levels.h"
#include "state/state.h"
#include "tests/unit/flight.h"

namespace mzq {
namespace {

// A scripted console that, at every flush, asks the terminal's renderer what
// it would send, and counts what a naive writer would have sent meanwhile. W
// is held as on a terminal that reports releases.
class FrameConsole : public ScriptedConsole {
 public:
  FrameConsole() : ScriptedConsole(KeyModel::held, 100, 40), renderer_(100, 40) {}

  struct Frame {
    std::size_t diff, naive;
    bool ride;  // a tick of the ride drawn over the previous tick
  };
  std::vector<Frame> frames;

  void clear() override {
    ScriptedConsole::clear();
    naive_ += 7;  // ESC[H ESC[2J
    ++clears_since_;
  }
  void write(std::string_view t) override {
    ScriptedConsole::write(t);
    const std::size_t sgr = std::string("\x1b[" + std::to_string(ansi_color(color())) + "m").size();
    for (std::size_t i = 0; i < t.size();) {
      std::size_t n = utf8_length(t, i);
      naive_ += t[i] == '\n' ? 2 : sgr + n;  // "\r\n", or a colour and the glyph
      i += n;
    }
  }
  void flush() override {
    std::string bytes = renderer_.frame(screen(), cursor_visible());
    if (bytes.empty()) return;
    bool tick = screen().text(1).starts_with(tr("累计里程:")) && clears_since_ == 1;
    frames.push_back({bytes.size(), naive_, tick && last_was_tick_});
    last_was_tick_ = tick;
    naive_ = 0;
    clears_since_ = 0;
  }
  void wait_key() override {
    flush();
    ScriptedConsole::wait_key();
  }
  void sleep_ms(std::int64_t ms) override {
    flush();
    ScriptedConsole::sleep_ms(ms);
  }

 private:
  Renderer renderer_;
  std::size_t naive_ = 0;
  int clears_since_ = 0;
  bool last_was_tick_ = false;
};

// Skips the story, starts the ride at 30 ms and keeps the player near the
// target row of each column.
void script_ride(FrameConsole& con, const std::vector<std::pair<int, int>>& targets) {
  con.key_at(0, "^Z");
  con.key("A");
  testing::hold_w(con, 30, testing::flight(2, targets));
}

// The whole pipe to its door, through the obstacles and the four gates.
const std::vector<std::pair<int, int>> kFullRide = {{0, 6},   {71, 9},   {90, 5},
                                                    {191, 5}, {216, 10}, {231, 5}};

// time_per_tick is the whole attempt (the skipped story and the end screen
// included) over its ticks: an upper bound, meaningful for the long ride.
void ride(benchmark::State& state, const std::vector<std::pair<int, int>>& targets, bool per_tick) {
  std::size_t diff = 0, naive = 0, ticks = 0;
  for (auto _ : state) {
    reset_state();
    FrameConsole con;
    set_current(&con);
    script_ride(con, targets);
    try {
      case8(Handle(&con));
    } catch (const ScriptEnd&) {
    }
    set_current(nullptr);
    for (const auto& f : con.frames) {
      if (!f.ride) continue;
      diff += f.diff;
      naive += f.naive;
      ++ticks;
    }
  }
  using benchmark::Counter;
  state.counters["ticks"] = Counter(static_cast<double>(ticks), Counter::kAvgIterations);
  state.counters["diff_bytes_per_frame"] = static_cast<double>(diff) / static_cast<double>(ticks);
  state.counters["naive_bytes_per_frame"] = static_cast<double>(naive) / static_cast<double>(ticks);
  if (per_tick) {
    state.counters["time_per_tick"] =
        Counter(static_cast<double>(ticks), Counter::kIsRate | Counter::kInvert);
  }
}

void BM_Level8FullRide(benchmark::State& state) { ride(state, kFullRide, true); }
// No W: the player sinks onto the bottom wall, as in bench/level8.py's rides.
void BM_Level8SinkingRide(benchmark::State& state) { ride(state, {}, false); }

BENCHMARK(BM_Level8FullRide)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Level8SinkingRide)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mzq

int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string_view code;
    if (arg == "--lang" && i + 1 < argc) {
      code = argv[++i];
    } else if (arg.starts_with("--lang=")) {
      code = arg.substr(7);
    } else {
      rest.push_back(argv[i]);
      continue;
    }
    std::optional<mzq::Lang> lang = mzq::parse_lang(code);
    if (!lang) {
      std::fprintf(stderr, "level8_bench: --lang takes %s\n", mzq::lang_choices().c_str());
      return 2;
    }
    mzq::set_language(*lang);
  }
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  if (benchmark::ReportUnrecognizedArguments(n, rest.data())) return 1;
  benchmark::AddCustomContext("lang", std::string(mzq::lang_code(mzq::language())));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
