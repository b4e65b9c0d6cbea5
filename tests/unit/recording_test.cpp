// The recording format (every entry survives a write and a read; malformed
// files say which line and what), the session clock, and headless replays
// that end well or say where they stop fitting the game.
#include "console/recording.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <thread>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "console/replay.h"
#include "console/session.h"
#include "hub/replay.h"
#include "hub/site.h"
#include "mzq/version.h"
#include "platform/recorder.h"

namespace mzq {
namespace {

// The terminal's smallest screen, as the game's entry sets it.
constexpr Size kScreen{60, 30};

// The opening lines with no language named, so entries stand on the lines
// they would in every format.
std::string head() { return recording_start(kVersion, ""); }

std::string recording(std::string_view body) {
  return head() + "0 mode legacy\n0 size 100 40\n" + std::string(body);
}

TEST(RecordingFormat, EveryEntryReadsBackAsWritten) {
  auto key = [](KeyEvent::Kind kind, int vk, unsigned mods, std::string text) {
    Entry e;
    e.ev = KeyEvent{kind, vk, mods, std::move(text), 0};
    return e;
  };
  Entry size, mode, clock, end, enter, cleared;
  size.kind = Entry::size, size.cols = 132, size.rows = 43;
  enter.kind = cleared.kind = Entry::event;
  enter.text = "enter chapter=1 level=1 difficulty=normal";
  cleared.text = "clear chapter=2 level=8 difficulty=hard ms=20490";
  mode.kind = Entry::mode, mode.model = KeyModel::held;
  clock.kind = Entry::clock, clock.seconds = 1766443094;
  end.kind = Entry::end;
  auto update = [](UpdateCheck::Outcome outcome, std::string line) {
    Entry e;
    e.kind = Entry::update;
    e.check = {outcome, std::move(line)};
    return e;
  };
  const struct {
    Entry entry;
    const char* line;
  } cases[] = {
      {mode, "mode kitty"},
      {size, "size 132 43"},
      {clock, "clock 1766443094"},
      {update(UpdateCheck::read, "3\"\\\r"), "update \"3\\\"\\\\\\x0d\""},
      {update(UpdateCheck::read, ""), "update \"\""},
      {update(UpdateCheck::failed, ""), "update failed"},
      {update(UpdateCheck::timed_out, ""), "update timeout"},
      {key(KeyEvent::press, 'W', 0, "w"), "press W \"w\""},
      {key(KeyEvent::repeat, 'W', kModShift, "W"), "repeat shift+W \"W\""},
      {key(KeyEvent::release, kKeyControl, kModCtrl, ""), "release ctrl+Ctrl"},
      {key(KeyEvent::press, 'Z', kModCtrl | kModAlt | kModSuper, ""), "press ctrl+alt+super+Z"},
      {key(KeyEvent::press, kKeyReturn, 0, ""), "press Return"},
      {key(KeyEvent::press, kKeyF1 + 11, 0, ""), "press F12"},
      {key(KeyEvent::press, 0, 0, "\"\\\x01"), "press none \"\\\"\\\\\\x01\""},
      {key(KeyEvent::press, 0xba, 0, ";"), "press 0xba \";\""},
      {key(KeyEvent::press, kKeyBack, 0, "\x7f"), "press Back \"\\x7f\""},
      {key(KeyEvent::glyph, 0, kModAlt, "中"), "glyph alt+none \"中\""},
      {key(KeyEvent::focus_out, 0, 0, ""), "focus-out"},
      {enter, "event enter chapter=1 level=1 difficulty=normal"},
      {cleared, "event clear chapter=2 level=8 difficulty=hard ms=20490"},
      {end, "end"},
  };
  std::string text = head();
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
  EXPECT_EQ(rec.version, 4);
  // The older formats read all but the events, which came with format 4.
  std::string old = text;
  for (std::size_t found; (found = old.find(" event ")) != std::string::npos;) {
    const std::size_t from = old.rfind('\n', found) + 1;
    old.erase(from, old.find('\n', found) + 1 - from);
  }
  old.replace(0, kRecordingHeader.size(), "mzq recording 1");
  auto older = parse_recording(old);
  ASSERT_TRUE(std::holds_alternative<Recording>(older));
  EXPECT_EQ(std::get<Recording>(older).version, 1);
  EXPECT_EQ(std::get<Recording>(older).entries.size(), std::size(cases) - 2);
  ASSERT_EQ(rec.entries.size(), std::size(cases));
  for (std::size_t i = 0; i < rec.entries.size(); ++i) {
    const Entry& got = rec.entries[i];
    EXPECT_EQ(format_entry(got), format_entry(cases[i].entry).replace(0, 1, std::to_string(got.at)))
        << i;
    EXPECT_EQ(got.ev, cases[i].entry.ev) << i;
    EXPECT_EQ(got.check.outcome, cases[i].entry.check.outcome) << i;
    EXPECT_EQ(got.check.line, cases[i].entry.check.line) << i;
    EXPECT_EQ(got.text, cases[i].entry.text) << i;
    EXPECT_EQ(got.line, static_cast<int>(i) + 3);
  }
}

TEST(RecordingFormat, MalformedFilesSayTheLineAndWhat) {
  const std::string start = head() + "0 mode legacy\n0 size 100 40\n";
  const struct {
    std::string text;
    int line;
    const char* what;
    bool version;
  } cases[] = {
      {"", 1, "stops before", false},
      {"a text file\n", 1, "not a recording", false},
      {"mzq recording 5\ngame v9\n", 1, "format 5; this mzq reads formats 1 to 4", true},
      {"mzq recording 0\ngame v9\n", 1, "format 0", true},
      {"mzq recording 01\ngame v9\n", 1, "format 01", true},
      {"mzq recording 1\n", 2, "stops before", false},
      {"mzq recording 1\nv1.1\n", 2, "version", false},
      {"mzq recording 2\ngame v1\r\r\n", 2, "control character", false},
      {"mzq recording 2\ngame v\x1b[2J\n", 2, "control character", false},
      {"mzq recording 1", 1, "stops before", false},
      {start + std::string(kMaxRecordingLine + 1, '#') + "\n", 5, "longer than 4096 bytes", false},
      {start + "10 press W \"" + std::string(kMaxRecordingLine, 'w'), 5, "longer than 4096", false},
      {start + "10 update \"3\n", 5, "closing quote", false},
      {start + "10 update maybe\n", 5, "failed or timeout", false},
      {start + "10 update failed \"3\"\n", 5, "more on the line", false},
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
      {start + "10 end\n10 event end\n", 6, "after the end", false},
      // An event: a name, then key=value fields, one blank apart, in [A-Za-z0-9_-].
      {start + "10 event\n", 5, "an event is", false},
      {start + "10 event \n", 5, "an event is", false},
      {start + "10 event enter level\n", 5, "an event is", false},
      {start + "10 event enter level=\n", 5, "an event is", false},
      {start + "10 event enter =8\n", 5, "an event is", false},
      {start + "10 event enter level=8  ms=3\n", 5, "an event is", false},
      {start + "10 event enter level=8 \n", 5, "an event is", false},
      {start + "10 event level=8\n", 5, "an event is", false},
      {start + "10 event save code=x#000\n", 5, "an event is", false},
      {start + "10 event enter level=\xe4\xb8\x80\n", 5, "an event is", false},
      {start + "10 eventful\n", 5, "unknown entry", false},
      {start + "10 press W \"\t\"\n", 5, "control character", false},
      {head() + "0 size 100 40\n5 press W\n", 4, "before the terminal", false},
      // What the message quotes cannot steer the terminal it is shown on.
      {start + "10 press \xc2\x9b"
               "31m\n",
       5, "unknown key \"\\u009b31m\"", false},
      {start + "10 jump\x7f\xe2\x80\xae\x9b W\n", 5, "\"jump\\x7f\\u202e\\x9b\"", false},
      {start + "10 press \xc0\x9b"
               "31m\n",
       5, "unknown key \"\\xc0\\x9b31m\"", false},  // an overlong ESC is two stray bytes
  };
  for (const auto& c : cases) {
    auto parsed = parse_recording(c.text);
    ASSERT_TRUE(std::holds_alternative<RecordingError>(parsed)) << c.text;
    const RecordingError& e = std::get<RecordingError>(parsed);
    EXPECT_EQ(e.line, c.line) << c.text;
    EXPECT_NE(e.what.find(c.what), std::string::npos) << c.text << " -> " << e.what;
    EXPECT_EQ(e.version, c.version) << c.text;
  }
  // Before format 4 an event is no entry at all.
  std::string three = start + "10 event hub\n";
  three.replace(0, kRecordingHeader.size(), "mzq recording 3");
  auto old = parse_recording(three);
  ASSERT_TRUE(std::holds_alternative<RecordingError>(old));
  EXPECT_NE(std::get<RecordingError>(old).what.find("unknown entry"), std::string::npos);
  // Comments, blank lines, CR LF line ends and a line of the longest kind are fine.
  auto parsed = parse_recording(start + "# a note\n\n10 press W \"w\"\r\n" +
                                std::string(kMaxRecordingLine, '#') + "\r\n");
  ASSERT_TRUE(std::holds_alternative<Recording>(parsed));
  EXPECT_EQ(std::get<Recording>(parsed).entries.back().ev.text, "w");
  EXPECT_EQ(std::get<Recording>(parsed).cut, 0);
}

// A last line without its end (the game was killed while writing it) is
// left out, and said to be; the lines before read as ever.
TEST(RecordingFormat, ACutLastLineIsLeftOut) {
  const std::string start = head() + "0 mode legacy\n0 size 100 40\n";
  for (const char* cut : {"10 press W", "10 press W \"w", "10 pre", "1"}) {
    auto parsed = parse_recording(start + "5 press Q \"q\"\n" + cut);
    ASSERT_TRUE(std::holds_alternative<Recording>(parsed)) << cut;
    const Recording& rec = std::get<Recording>(parsed);
    EXPECT_EQ(rec.cut, 6) << cut;
    ASSERT_EQ(rec.entries.size(), 3u) << cut;
    EXPECT_EQ(rec.entries.back().ev.vk, 'Q') << cut;
  }
}

// Several passes over one recording, each at its own place, see the same
// entries, and none reads past what the check found whole.
TEST(RecordingFormat, CursorsReadOnlyWhatWasChecked) {
  std::string text = recording("5 clock 7\n10 press W \"w\"\n20 clock 8\n30 end\n40 pre");
  RecordingSource source = text_source(text);
  auto checked = check_recording(source);
  ASSERT_TRUE(std::holds_alternative<RecordingInfo>(checked));
  const RecordingInfo& info = std::get<RecordingInfo>(checked);
  EXPECT_EQ(info.entries, 6);
  EXPECT_EQ(info.last_key, 3);
  EXPECT_EQ(info.end_at, 30);
  EXPECT_EQ(info.end_line, 8);
  EXPECT_EQ(info.cut, 9);
  RecordingCursor keys(source, info), clocks(source, info);
  ASSERT_NE(clocks.find(Entry::clock), nullptr);
  EXPECT_EQ(clocks.peek()->seconds, 7);
  clocks.pop();
  ASSERT_NE(keys.find(Entry::key), nullptr);
  EXPECT_EQ(keys.index(), 3);
  keys.pop();
  EXPECT_EQ(keys.find(Entry::key), nullptr);
  ASSERT_NE(clocks.find(Entry::clock), nullptr);
  EXPECT_EQ(clocks.peek()->seconds, 8);
  clocks.pop();
  EXPECT_EQ(clocks.find(Entry::clock), nullptr);
  EXPECT_EQ(clocks.find(Entry::end), nullptr);  // past it already
}

// Format 3 may name the language, first, and may end where the game
// stopped recording at its size cap; the formats before know neither.
TEST(RecordingFormat, TheLanguageAndTheCut) {
  const std::string start = head() + "0 mode legacy\n0 size 100 40\n";
  for (const char* code : {"zh-CN", "zh-TW", "en"}) {
    auto parsed = parse_recording(head() + "0 lang " + code + "\n0 mode legacy\n");
    ASSERT_TRUE(std::holds_alternative<Recording>(parsed)) << code;
    EXPECT_EQ(std::get<Recording>(parsed).lang, code);
    EXPECT_EQ(std::get<Recording>(parsed).entries.size(), 1u);
  }
  auto plain = parse_recording(start);
  ASSERT_TRUE(std::holds_alternative<Recording>(plain));
  EXPECT_EQ(std::get<Recording>(plain).lang, "zh-CN");

  auto capped = parse_recording(start + "10 press W \"w\"\n20 cut\n# a note\n\n");
  ASSERT_TRUE(std::holds_alternative<Recording>(capped));
  EXPECT_EQ(std::get<Recording>(capped).capped, 6);
  EXPECT_EQ(std::get<Recording>(capped).entries.size(), 3u);
  EXPECT_EQ(std::get<Recording>(plain).capped, 0);

  std::string format2 = start;
  format2[14] = '2';
  const struct {
    std::string text;
    int line;
    const char* what;
  } bad[] = {
      {head() + "0 lang fr\n", 3, "zh-CN, zh-TW or en"},
      {head() + "0 lang\n", 3, "zh-CN, zh-TW or en"},
      {head() + "0 lang qps\n", 3, "zh-CN, zh-TW or en"},  // the pseudo-locale is never recorded
      {head() + "0 lang en en\n", 3, "more on the line"},
      {head() + "5 lang en\n", 3, "comes first, at 0 ms"},
      {start + "0 lang en\n", 5, "comes first"},
      {start + "10 cut\n20 press W\n", 6, "after the end"},
      {start + "10 end\n20 cut\n", 6, "after the end"},
      {start + "10 cut now\n", 5, "more on the line"},
      {format2 + "10 cut\n", 5, "unknown entry \"cut\""},
      {format2 + "0 lang en\n", 5, "unknown entry \"lang\""},
  };
  for (const auto& c : bad) {
    auto parsed = parse_recording(c.text);
    ASSERT_TRUE(std::holds_alternative<RecordingError>(parsed)) << c.text;
    EXPECT_EQ(std::get<RecordingError>(parsed).line, c.line) << c.text;
    EXPECT_NE(std::get<RecordingError>(parsed).what.find(c.what), std::string::npos)
        << c.text << " -> " << std::get<RecordingError>(parsed).what;
  }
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
  RecordingSource source = text_source(recording("10 size 10000 10000\n20 press W \"w\"\n"));
  auto info = check_recording(source);
  ASSERT_TRUE(std::holds_alternative<RecordingInfo>(info));
  ReplayConsole con(source, std::get<RecordingInfo>(info), kScreen);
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

// The terminal's releases stopped: D pressed again unreleased at 200 ms, read
// with S, and the game noted the switch then. The replay switches at that
// same D, after the chord the game took with S, not when the note is read.
TEST(HeadlessScreen, AModeSwitchMidwayComesAtTheKeyThatShowedIt) {
  RecordingSource source = text_source(head() +
                                       "0 mode kitty\n0 size 100 40\n100 press D \"d\"\n"
                                       "200 press S \"s\"\n200 press D \"d\"\n200 mode legacy\n");
  auto info = check_recording(source);
  ASSERT_TRUE(std::holds_alternative<RecordingInfo>(info));
  ReplayConsole con(source, std::get<RecordingInfo>(info), kScreen);
  auto downs = [&] {
    return std::string(con.key_down('D') ? "D" : "") + (con.key_down('S') ? "S" : "");
  };
  con.wait_key();
  EXPECT_EQ(downs(), "D");
  con.wait_key();
  EXPECT_EQ(downs(), "DS");  // D never released, as the terminal had it
  con.wait_key();
  EXPECT_EQ(downs(), "D");
}

TEST_F(HeadlessReplay, RecordingsThatDoNotFitSayWhere) {
  const struct {
    std::string text;
    int status;
    const char* what;
  } cases[] = {
      // A malformed line, and one too long: status 2.
      {recording("5 press W \"w\" \"w\"\n"), 2, "line 5: more on the line"},
      {recording(std::string(kLogin) + "300 press W \"" + std::string(5000, 'w') + "\"\n"), 2,
       "line 14: the line is longer than 4096 bytes"},
      // Another version of the game, or of the format: status 3.
      {"mzq recording 1\ngame v1.0\n", 3, "line 2: recorded with mzq v1.0, this is mzq v"},
      {"mzq recording 7\ngame v1.0\n", 3, "line 1: a recording of format 7"},
      // The version quoted cannot steer the terminal the message is shown on.
      {"mzq recording 2\ngame v1\xc2\x9b\xe2\x80\xae\n", 3,
       "line 2: recorded with mzq v1\\u009b\\u202e, this is mzq v"},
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

// Login with a fresh code and the network allowed, then the update check's
// outcome at 500 ms, and the hub: G opens the download page.
std::string with_network(std::string_view outcome) {
  std::string login = kLogin;
  login.replace(login.find("200 press 0 \"0\""), 15, "200 press 1 \"1\"");
  return recording(login + std::string(outcome) +
                   "600 clock 101\n700 press G \"g\"\n800 clock 102\n");
}

TEST_F(HeadlessReplay, TheUpdateCheckIsWhatTheRecordingSays) {
  const char* kNotice = "最新版本:v1.1.1";
  const struct {
    std::string outcome;
    bool notice;
  } cases[] = {
      {"500 update \"3\"\n", true},
      {"500 update \"3 \"\n", false},
      {"500 update \"4\"\n", false},
      {"500 update failed\n", false},
      {"500 update timeout\n", false},
      {"", false},  // made before checks were recorded: as if it failed
  };
  for (const auto& c : cases) {
    auto run = replay_headless(with_network(c.outcome), kVersion, kScreen, false);
    EXPECT_EQ(run.status, 0) << c.outcome << run.error;
    EXPECT_EQ(run.output.find(kNotice) != std::string::npos, c.notice) << c.outcome << run.output;
    // G opened nothing: the address it would have opened is told.
    EXPECT_NE(run.output.find("\ndownload page: " + site() + "/mzq/down.html\n"), std::string::npos)
        << run.output;
    EXPECT_FALSE(std::filesystem::exists("data.txt"));
  }
}

// The check takes as long as it took: a key typed meanwhile has waited long
// by the time the hub is drawn, and counts for no key test there.
TEST_F(HeadlessReplay, TheUpdateCheckEndsAtItsRecordedTime) {
  std::string login = kLogin;
  login.replace(login.find("200 press 0 \"0\""), 15, "200 press 1 \"1\"");
  auto run = replay_headless(recording(login + "300 press 9 \"9\"\n5000 update \"3\"\n"
                                               "5000 clock 101\n"),
                             kVersion, kScreen, false);
  EXPECT_EQ(run.status, 0) << run.error;
  EXPECT_NE(run.output.find("最新版本:v1.1.1"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("成就列表(3)"), std::string::npos) << run.output;
}

TEST_F(HeadlessReplay, ACutLastLineIsLeftOutAndTheRestPlays) {
  auto run = replay_headless(recording(std::string(kLogin) + "300 clock 101\n400 press 0 \"0\"\n"
                                                             "1400 clock 102\n1500 pre"),
                             kVersion, kScreen, false);
  EXPECT_EQ(run.status, 0) << run.error;
  EXPECT_NE(run.note.find("line 17 is cut off"), std::string::npos) << run.note;
  EXPECT_NE(run.output.find("\nsaved: "), std::string::npos) << run.output;
}

// The recorder's clock, moved on as a wait moves it.
void pass(Session* s, std::int64_t ms) {
  s->begin_wait(ms, -1, 0);
  s->end_wait(ms);
}

// A clock reading equal to the last one is left out, and the replay reads
// the same readings at the same moments: also when the clock turns within
// one ms of the session's time (no wait between two hub passes).
TEST_F(HeadlessReplay, ClockReadingsLeftOutReadBackAlike) {
  const struct {
    std::int64_t at, seconds;
  } readings[] = {{0, 100},  {5, 100},  {5, 100},  {10, 101},
                  {10, 101}, {10, 102}, {20, 102}, {30, 103}};
  {
    Recorder rec;
    std::string error;
    ASSERT_TRUE(rec.open("run.rec", kVersion, &error)) << error;
    for (const auto& r : readings) {
      pass(&rec, r.at - rec.now());
      EXPECT_EQ(rec.clock_seconds(r.seconds), r.seconds);
    }
  }
  std::ifstream in("run.rec", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "mzq recording 4\ngame " + std::string(kVersion) +
                      "\n0 lang zh-CN\n0 clock 100\n10 clock 101\n10 clock 101\n10 clock 102\n"
                      "30 clock 103\n");
  RecordingSource source = text_source(text);
  auto info = check_recording(source);
  ASSERT_TRUE(std::holds_alternative<RecordingInfo>(info));
  ClockReadings clocks(source, std::get<RecordingInfo>(info));
  for (const auto& r : readings) EXPECT_EQ(clocks.read(r.at), r.seconds) << r.at;
  EXPECT_EQ(clocks.read(40), 103);  // past the last: the last again
}

// The recorder keeps every event the game takes, focus changes among them
// (live they drop the held keys), and leaves out the terminal's replies.
TEST_F(HeadlessReplay, TheRecorderKeepsKeysAndFocusAndLeavesOutReplies) {
  const struct {
    KeyEvent::Kind kind;
    const char* line;  // "" when left out
  } cases[] = {
      {KeyEvent::press, "press W"},     {KeyEvent::repeat, "repeat W"},
      {KeyEvent::release, "release W"}, {KeyEvent::glyph, "glyph W \"w\""},
      {KeyEvent::focus_in, "focus-in"}, {KeyEvent::focus_out, "focus-out"},
      {KeyEvent::kitty_reply, ""},      {KeyEvent::da_reply, ""},
  };
  std::string expect = head() + "0 mode kitty\n0 size 100 40\n";
  {
    Recorder rec(UINT64_MAX, "");
    std::string error;
    ASSERT_TRUE(rec.open("run.rec", kVersion, &error)) << error;
    rec.mode(KeyModel::held);
    rec.size(100, 40);
    for (const auto& c : cases) {
      pass(&rec, 10);
      rec.key(KeyEvent{c.kind, 'W', 0, c.kind == KeyEvent::glyph ? "w" : "", 0});
      if (*c.line != '\0') expect += std::to_string(rec.now()) + " " + c.line + "\n";
    }
  }
  std::ifstream in("run.rec", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
            expect);
}

// A recording stops before it passes its cap, with the cut as its last
// line; the game goes on, and its replay plays up to the cut.
TEST_F(HeadlessReplay, ARecordingStopsAtItsCap) {
  constexpr std::uint64_t kCap = 1024;
  {
    Recorder rec(kCap);
    std::string error;
    ASSERT_TRUE(rec.open("run.rec", kVersion, &error)) << error;
    rec.mode(KeyModel::press_only);
    rec.size(100, 40);
    for (int i = 0; i < 200; ++i) {
      pass(&rec, 7);
      rec.key(KeyEvent{KeyEvent::press, 'B', 0, "b", 0});
    }
    rec.finish();
  }
  std::ifstream in("run.rec", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_LE(text.size(), kCap);
  EXPECT_GT(text.size(), kCap - 64);
  const std::size_t last = text.rfind('\n', text.size() - 2) + 1;
  const std::int64_t cut_at = std::stoll(text.substr(last));
  EXPECT_EQ(text.substr(last), std::to_string(cut_at) + " cut\n");
  auto parsed = parse_recording(text);
  ASSERT_TRUE(std::holds_alternative<Recording>(parsed));
  const Recording& rec = std::get<Recording>(parsed);
  EXPECT_EQ(rec.capped, rec.lines);
  // The game read no clock before: the clock's reading at the cut comes first.
  ASSERT_GE(rec.entries.size(), 2u);
  EXPECT_EQ(rec.entries.back().kind, Entry::clock);
  EXPECT_EQ(rec.entries.back().at, cut_at);
  const Entry& last_key = rec.entries[rec.entries.size() - 2];
  EXPECT_EQ(last_key.at, cut_at - 7);  // the cut stands where the next key would
  EXPECT_EQ(last_key.ev.text, "b");

  // At the hub, 0 saves; the cut comes while the game waits on the hub.
  auto run = replay_headless(recording(std::string(kLogin) + "300 clock 101\n400 press 0 \"0\"\n"
                                                             "1400 clock 102\n1500 cut\n"),
                             kVersion, kScreen, false);
  EXPECT_EQ(run.status, 0) << run.error;
  EXPECT_EQ(run.note,
            "line 17: the game stopped recording here, at the recording's size cap; the replay "
            "ends there");
  EXPECT_NE(run.output.find("\nsaved: "), std::string::npos) << run.output;
  // Cut while the game sleeps: as for a recording that was cut off.
  run = replay_headless(recording(std::string(kLogin) + "300 clock 101\n400 press 0 \"0\"\n"
                                                        "500 cut\n"),
                        kVersion, kScreen, false);
  EXPECT_EQ(run.status, 3);
  EXPECT_NE(run.error.find("while the game does not wait"), std::string::npos) << run.error;
}

// Keys typed in one burst at the login are all recorded before the hub's
// first clock reading, which the replay needs to take them. Wherever the cap
// falls (on one of those keys, or where the reading would have come), the
// recording holds a reading before its cut and replays up to its end.
TEST_F(HeadlessReplay, ACutBeforeTheFirstClockReadingStillReplays) {
  std::vector<KeyEvent> burst;
  for (char ch : std::string("00000\r0\r") + std::string(46, '1'))
    burst.push_back(ch == '\r' ? KeyEvent{KeyEvent::press, kKeyReturn, 0, "", 0}
                               : KeyEvent{KeyEvent::press, ch, 0, std::string(1, ch), 0});
  int cut_ones = 0, whole = 0;
  for (std::uint64_t cap = 1000; cap <= 1120; ++cap) {
    {
      Recorder rec(cap);
      std::string error;
      ASSERT_TRUE(rec.open("run.rec", kVersion, &error)) << error;
      rec.mode(KeyModel::press_only);
      rec.size(100, 40);
      pass(&rec, 1000);
      for (const KeyEvent& e : burst) rec.key(e);
      rec.clock_seconds(1797979780);  // the hub, at the same ms
      pass(&rec, 500);
      rec.finish();
    }
    std::ifstream in("run.rec", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_LE(text.size(), cap);
    ASSERT_NE(text.find(" clock "), std::string::npos) << cap;
    const bool cut = text.find(" cut\n") != std::string::npos;
    ++(cut ? cut_ones : whole);
    auto run = replay_headless(text, kVersion, kScreen, false);
    EXPECT_EQ(run.status, 0) << cap << ": " << run.error << "\n" << text;
    EXPECT_EQ(run.note.find("size cap") != std::string::npos, cut) << cap << run.note;
  }
  EXPECT_GT(cut_ones, 0);
  EXPECT_GT(whole, 0);
}

TEST(Cast, JsonStringsKeepTextAndEscapeTheRest) {
  const struct {
    std::string text;
    const char* json;
  } cases[] = {
      {"我 a", "\"我 a\""},
      {"\"\\", "\"\\\"\\\\\""},
      {"\x1b[0m\r\n", "\"\\u001b[0m\\u000d\\u000a\""},
      {"\x7f", "\"\\u007f\""},
      {"\xe6\x88", "\"\\ufffd\\ufffd\""},  // a cut UTF-8 sequence
      {"\xff", "\"\\ufffd\""},
  };
  for (const auto& c : cases) EXPECT_EQ(json_string(c.text), c.json) << c.text;
}

// A cast is the header with the recorded size, then the frames at the
// recorded times, a resize where the recording has one (no larger than the
// game draws).
TEST_F(HeadlessReplay, ACastHasTheRecordedSizesAndTimes) {
  std::ostringstream cast;
  auto run = replay_headless(
      text_source(recording(std::string(kLogin) +
                            "300 clock 101\n1250 size 90 35\n"
                            "1300 size 900 35\n2001 press 9 \"9\"\n2100 clock 102\n")),
      kVersion, kScreen, false, &cast);
  ASSERT_EQ(run.status, 0) << run.error;
  std::istringstream lines(cast.str());
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "{\"version\": 2, \"width\": 100, \"height\": 40, \"title\": \"新·咕噜迷阵记 " +
                      std::string(kVersion) + "\"}");
  std::vector<std::string> events;
  while (std::getline(lines, line)) events.push_back(line);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].rfind("[0.000, \"o\", \"", 0), 0u) << events[0];
  EXPECT_NE(std::find(events.begin(), events.end(), "[1.250, \"r\", \"90x35\"]"), events.end());
  EXPECT_NE(std::find(events.begin(), events.end(), "[1.300, \"r\", \"250x35\"]"), events.end());
  EXPECT_NE(std::find_if(events.begin(), events.end(),
                         [](const std::string& e) { return e.rfind("[2.001, \"o\", ", 0) == 0; }),
            events.end());
}

// In the browser the game writes its mode and size once the page's terminal
// has answered, a moment in: the header still has that size, not a default.
TEST_F(HeadlessReplay, ACastStartsAtTheFirstRecordedSizeWrittenLate) {
  const std::string login = kLogin;
  const std::string clock = "0 clock 100\n";
  ASSERT_EQ(login.rfind(clock, 0), 0u);
  std::ostringstream cast;
  auto run = replay_headless(text_source(head() + clock + "40 mode legacy\n40 size 90 33\n" +
                                         login.substr(clock.size()) + "300 clock 101\n"),
                             kVersion, kScreen, false, &cast);
  ASSERT_EQ(run.status, 0) << run.error;
  const std::string header = cast.str().substr(0, cast.str().find('\n'));
  EXPECT_EQ(header.rfind("{\"version\": 2, \"width\": 90, \"height\": 33, ", 0), 0u) << header;
}

#ifndef _WIN32
std::string slurp_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A recording is written to a new regular file: never through a link, never
// into a device, a pipe or a folder; an existing file is replaced whole.
TEST_F(HeadlessReplay, ARecordingReplacesOnlyARegularFileWhole) {
  std::ofstream("victim") << "keep me";
  std::filesystem::create_symlink("victim", "link.rec");
  ASSERT_EQ(::mkfifo("fifo.rec", 0600), 0);
  std::filesystem::create_directory("folder.rec");
  const struct {
    const char* path;
    const char* why;
  } refused[] = {
      {"link.rec", "symbolic link"},       {"fifo.rec", "not a regular file"},
      {"/dev/null", "not a regular file"}, {"folder.rec", "not a regular file"},
      {"missing/run.rec", "No such file"},
  };
  for (const auto& c : refused) {
    Recorder rec;
    std::string error;
    EXPECT_FALSE(rec.open(c.path, kVersion, &error)) << c.path;
    EXPECT_NE(error.find(c.why), std::string::npos) << c.path << ": " << error;
  }
  EXPECT_TRUE(std::filesystem::is_symlink("link.rec"));
  EXPECT_EQ(slurp_file("victim"), "keep me");

  // A regular file, with a second name elsewhere: that one keeps the old run.
  std::ofstream("run.rec") << "an old run";
  std::filesystem::permissions(
      "run.rec", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::filesystem::create_hard_link("run.rec", "old.rec");
  {
    Recorder rec;
    std::string error;
    ASSERT_TRUE(rec.open("run.rec", kVersion, &error)) << error;
    rec.clock_seconds(5);
  }
  EXPECT_EQ(slurp_file("old.rec"), "an old run");
  EXPECT_EQ(slurp_file("run.rec"),
            "mzq recording 4\ngame " + std::string(kVersion) + "\n0 lang zh-CN\n0 clock 5\n");
  EXPECT_EQ(std::filesystem::status("run.rec").permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  for (const auto& e : std::filesystem::directory_iterator("."))
    EXPECT_EQ(e.path().filename().string().find(".rec."), std::string::npos) << e.path();
}

// A recording from a pipe is copied to the scratch folder first, within a
// bound: past it, or past a line longer than any recording holds (a device
// that never ends), the copy stops there and the replay is refused.
TEST_F(HeadlessReplay, ARecordingFromAPipeIsCopiedWithinItsBound) {
  constexpr std::uint64_t kCap = 64 * 1024;
  std::string padding;
  while (padding.size() < 4 * kCap) padding += "# a comment the check skips\n";
  const struct {
    std::string text;
    int status;
    const char* what;
  } cases[] = {
      {recording(std::string(kLogin)), 0, ""},
      {recording(padding), 2, "copied before it replays, up to 65536 bytes"},
      {std::string(1 << 20, '\0'), 2, "line 1: the line is longer than 4096 bytes"},
      {recording(std::string(kLogin) + std::string(1 << 20, 'w')), 2,
       "line 14: the line is longer than 4096 bytes"},
  };
  auto* old = std::signal(SIGPIPE, SIG_IGN);  // the writer learns of the end by EPIPE
  for (const auto& c : cases) {
    ASSERT_EQ(::mkfifo("fifo", 0600), 0);
    const std::string fifo = (dir_ / "fifo").string();  // the scratch folder becomes current
    std::thread writer([&] {
      int fd = ::open(fifo.c_str(), O_WRONLY);
      for (std::size_t at = 0; fd >= 0 && at < c.text.size();) {
        ssize_t n = ::write(fd, c.text.data() + at, c.text.size() - at);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      if (fd >= 0) ::close(fd);
    });
    {
      ReplayFolder scratch;
      ASSERT_TRUE(scratch.ok());
      int status = -1;
      testing::internal::CaptureStderr();
      auto rec = open_recording("fifo", scratch, kVersion, &status, kCap);
      const std::string said = testing::internal::GetCapturedStderr();
      EXPECT_EQ(rec.has_value(), c.status == 0) << said;
      if (!rec) {
        EXPECT_EQ(status, c.status) << said;
      }
      EXPECT_NE(said.find(c.what), std::string::npos) << said;
      std::error_code ec;
      EXPECT_LE(std::filesystem::file_size("recording", ec), kCap) << c.what;
    }
    writer.join();
    std::filesystem::remove("fifo");
  }
  std::signal(SIGPIPE, old);
}
#endif

}  // namespace
}  // namespace mzq
