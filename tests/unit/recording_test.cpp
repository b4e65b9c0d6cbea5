// The recording format (every entry survives a write and a read; malformed
// files say which line and what), the session clock, and headless replays
// that end well or say where they stop fitting the game.
#include "console/recording.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <variant>

#include "console/replay.h"
#include "console/session.h"
#include "hub/replay.h"
#include "mzq/version.h"

namespace mzq {
namespace {

// The terminal's smallest screen, as the game's entry sets it.
constexpr Size kScreen{60, 30};

std::string recording(std::string_view body) {
  return recording_start(kVersion) + "0 mode legacy\n0 size 100 40\n" + std::string(body);
}

TEST(RecordingFormat, EveryEntryReadsBackAsWritten) {
  auto key = [](KeyEvent::Kind kind, int vk, unsigned mods, std::string text) {
    Entry e;
    e.ev = KeyEvent{kind, vk, mods, std::move(text), 0};
    return e;
  };
  Entry size, mode, clock, end;
  size.kind = Entry::size, size.cols = 132, size.rows = 43;
  mode.kind = Entry::mode, mode.kitty = true;
  clock.kind = Entry::clock, clock.seconds = 1766443094;
  end.kind = Entry::end;
  const struct {
    Entry entry;
    const char* line;
  } cases[] = {
      {mode, "mode kitty"},
      {size, "size 132 43"},
      {clock, "clock 1766443094"},
      {key(KeyEvent::press, 'W', 0, "w"), "press W \"w\""},
      {key(KeyEvent::repeat, 'W', kModShift, "W"), "repeat shift+W \"W\""},
      {key(KeyEvent::release, kKeyControl, kModCtrl, ""), "release ctrl+Ctrl"},
      {key(KeyEvent::press, 'Z', kModCtrl | kModAlt | kModSuper, ""), "press ctrl+alt+super+Z"},
      {key(KeyEvent::press, kKeyReturn, 0, ""), "press Return"},
      {key(KeyEvent::press, kKeyF1 + 11, 0, ""), "press F12"},
      {key(KeyEvent::press, 0, 0, "\"\\\x01"), "press none \"\\\"\\\\\\x01\""},
      {key(KeyEvent::press, 0xba, 0, ";"), "press 0xba \";\""},
      {key(KeyEvent::glyph, 0, kModAlt, "中"), "glyph alt+none \"中\""},
      {key(KeyEvent::focus_out, 0, 0, ""), "focus-out"},
      {end, "end"},
  };
  std::string text = recording_start(kVersion);
  std::int64_t at = 0;
  for (const auto& c : cases) {
    Entry e = c.entry;
    e.at = at += 7;
    std::string line = format_entry(e);
    EXPECT_EQ(line, std::to_string(e.at) + " " + c.line);
    text += line + "\n";
  }
  auto parsed = parse_recording(text);
  ASSERT_TRUE(std::holds_alternative<Recording>(parsed)) << std::get<RecordingError>(parsed).what;
  const Recording& rec = std::get<Recording>(parsed);
  EXPECT_EQ(rec.game, kVersion);
  EXPECT_EQ(rec.format, 2);
  text.replace(0, kRecordingHeader.size(), "mzq recording 1");
  parsed = parse_recording(text);
  ASSERT_TRUE(std::holds_alternative<Recording>(parsed));
  EXPECT_EQ(std::get<Recording>(parsed).format, 1);
  ASSERT_EQ(rec.entries.size(), std::size(cases));
  for (std::size_t i = 0; i < rec.entries.size(); ++i) {
    const Entry& got = rec.entries[i];
    EXPECT_EQ(format_entry(got), format_entry(cases[i].entry).replace(0, 1, std::to_string(got.at)))
        << i;
    EXPECT_EQ(got.ev, cases[i].entry.ev) << i;
    EXPECT_EQ(got.line, static_cast<int>(i) + 3);
  }
}

TEST(RecordingFormat, MalformedFilesSayTheLineAndWhat) {
  const std::string start = recording_start(kVersion) + "0 mode legacy\n0 size 100 40\n";
  const struct {
    std::string text;
    int line;
    const char* what;
    bool version;
  } cases[] = {
      {"", 1, "stops before", false},
      {"a text file\n", 1, "not a recording", false},
      {"mzq recording 3\ngame v9\n", 1, "format 3; this mzq reads formats 1 to 2", true},
      {"mzq recording 0\ngame v9\n", 1, "format 0", true},
      {"mzq recording 01\ngame v9\n", 1, "format 01", true},
      {"mzq recording 1\n", 2, "stops before", false},
      {"mzq recording 1\nv1.1\n", 2, "version", false},
      {start + "10 press W", 5, "cut off", false},
      {start + "10 press W \"w", 5, "cut off", false},
      {start + "10 press W \"w\n", 5, "closing quote", false},
      {start + "10 press W \"\\q\"\n", 5, "escape", false},
      {start + "10 press Q+W\n", 5, "unknown key", false},
      {start + "10 press ctrl+ctrl+W\n", 5, "unknown key", false},
      {start + "10 press F13\n", 5, "unknown key", false},
      {start + "10 jump W\n", 5, "unknown entry", false},
      {start + "10 press W \"w\" 3\n", 5, "more on the line", false},
      {start + "10 glyph none\n", 5, "needs its text", false},
      {start + "-1 press W\n", 5, "time", false},
      {start + "10 press W\n9 press W\n", 6, "goes back", false},
      {start + "99999999999999 press W\n", 5, "time", false},
      {start + "10 size 0 40\n", 5, "size", false},
      {start + "10 mode fancy\n", 5, "kitty or legacy", false},
      {start + "10 clock soon\n", 5, "seconds", false},
      {start + "10 end\n20 press W\n", 6, "after the end", false},
      {start + "10 press W \"\t\"\n", 5, "control character", false},
      {recording_start(kVersion) + "0 size 100 40\n5 press W\n", 4, "before the terminal", false},
  };
  for (const auto& c : cases) {
    auto parsed = parse_recording(c.text);
    ASSERT_TRUE(std::holds_alternative<RecordingError>(parsed)) << c.text;
    const RecordingError& e = std::get<RecordingError>(parsed);
    EXPECT_EQ(e.line, c.line) << c.text;
    EXPECT_NE(e.what.find(c.what), std::string::npos) << c.text << " -> " << e.what;
    EXPECT_EQ(e.version, c.version) << c.text;
  }
  // Comments, blank lines and CR LF line ends are fine.
  auto parsed = parse_recording(start + "# a note\n\n10 press W \"w\"\r\n");
  ASSERT_TRUE(std::holds_alternative<Recording>(parsed));
  EXPECT_EQ(std::get<Recording>(parsed).entries.back().ev.text, "w");
}

// The clock runs only while the terminal waits, up to the wait's limit and
// to a replayed key's time, at the replay's speed.
TEST(SessionClock, RunsOnlyInWaits) {
  struct Clock : Session {
    explicit Clock(double speed) : Session(speed) {}
  };
  Clock rec(1);
  EXPECT_EQ(rec.begin_wait(50, -1, 1000), 50);
  rec.end_wait(1053);  // overslept: the session's sleep was 50 ms all the same
  EXPECT_EQ(rec.now(), 50);
  EXPECT_EQ(rec.begin_wait(-1, -1, 2000), -1);  // a key wait: no limit
  rec.end_wait(2400);
  EXPECT_EQ(rec.now(), 450);
  EXPECT_EQ(rec.begin_wait(-1, 470, 3000), 20);  // a replayed key is due at 470
  rec.end_wait(3021);
  EXPECT_EQ(rec.now(), 470);

  Clock fast(4);
  EXPECT_EQ(fast.begin_wait(1000, -1, 0), 250);
  fast.end_wait(100);
  EXPECT_EQ(fast.now(), 400);
}

class HeadlessReplay : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = std::filesystem::current_path();
    std::random_device random;  // a folder of its own, on Windows too
    do {
      dir_ =
          std::filesystem::temp_directory_path() / ("mzq-replay-test-" + std::to_string(random()));
    } while (!std::filesystem::create_directory(dir_));
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path old_, dir_;
};

// Login with a fresh code, no network, then whatever follows.
const char* kLogin =
    "0 clock 100\n"
    "100 press 0 \"0\"\n100 press 0 \"0\"\n100 press 0 \"0\"\n100 press 0 \"0\"\n"
    "100 press 0 \"0\"\n110 press Return\n200 press 0 \"0\"\n210 press Return\n";

TEST_F(HeadlessReplay, PlaysToTheWaitAfterTheLastKey) {
  // On the hub: 0 saves (and waits a second), then the hub waits again.
  auto run = replay_headless(recording(std::string(kLogin) + "300 clock 101\n400 press 0 \"0\"\n"
                                                             "1400 clock 102\n"),
                             kVersion, kScreen, true);
  EXPECT_EQ(run.status, 0) << run.error;
  EXPECT_NE(run.output.find("{14}冷知识:按下Ctrl+E即可进入控制台!"), std::string::npos)
      << run.output;
  std::ifstream saved("userdata.txt");
  std::string code;
  saved >> code;
  EXPECT_NE(run.output.find("\nsave code: " + code + "\n"), std::string::npos) << run.output;
}

// A recorded window of any size costs no more than the largest screen.
TEST(HeadlessScreen, AHugeRecordedWindowIsCapped) {
  auto rec = parse_recording(recording("10 size 10000 10000\n20 press W \"w\"\n"));
  ASSERT_TRUE(std::holds_alternative<Recording>(rec));
  ReplayConsole con(std::get<Recording>(std::move(rec)), kScreen);
  con.wait_key();
  EXPECT_EQ(con.screen().cols(), kMaxSize.cols);
  EXPECT_EQ(con.screen().rows(), kMaxSize.rows);
}

TEST_F(HeadlessReplay, AGlyphThatWouldSteerTheTerminalIsShownEscaped) {
  // Typed at the command console: a CSI of C1 and a right-to-left override.
  auto run =
      replay_headless(recording(std::string(kLogin) + "300 clock 101\n400 press C \"c\"\n"
                                                      "500 glyph none \"\\xc2\\x9b\"\n"
                                                      "510 glyph none \"\\xe2\\x80\\xae\"\n"),
                      kVersion, kScreen, false);
  EXPECT_EQ(run.status, 0) << run.error;
  EXPECT_NE(run.output.find("\\u009b\\u202e"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("\xc2\x9b"), std::string::npos);
  EXPECT_EQ(run.output.find("\xe2\x80\xae"), std::string::npos);
}

TEST_F(HeadlessReplay, RecordingsThatDoNotFitSayWhere) {
  const struct {
    std::string text;
    int status;
    const char* what;
  } cases[] = {
      // Cut in the middle of a line, and a malformed one: status 2.
      {recording(std::string(kLogin) + "300 press"), 2, "line 14: the line is cut off"},
      {recording("5 press W \"w\" \"w\"\n"), 2, "line 5: more on the line"},
      // Another version of the game, or of the format: status 3.
      {"mzq recording 1\ngame v1.0\n", 3, "line 2: recorded with mzq v1.0, this is mzq v"},
      {"mzq recording 7\ngame v1.0\n", 3, "line 1: a recording of format 7"},
      // Ends while the game sleeps: the save's one second is cut short.
      {recording(std::string(kLogin) + "300 clock 101\n400 press 0 \"0\"\n500 end\n"), 3,
       "ends (line 16, 500 ms) while the game does not wait"},
      // The hub reads the clock, and keys follow without a reading.
      {recording(std::string(kLogin).substr(12) + "400 press S \"s\"\n"), 3,
       "reads the clock at 210 ms"},
  };
  for (const auto& c : cases) {
    auto run = replay_headless(c.text, kVersion, kScreen, false);
    EXPECT_EQ(run.status, c.status) << c.text;
    EXPECT_NE(run.error.find(c.what), std::string::npos) << c.text << " -> " << run.error;
  }
}

}  // namespace
}  // namespace mzq
