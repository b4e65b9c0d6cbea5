#include "state/events.h"

#include <string>

#include "console/console.h"

namespace mzq::events {

namespace {

struct OpenLevel {
  int chapter = 0, level = 0;
  std::string_view difficulty;
  std::int64_t entered = 0;
  bool ended = true;
};

OpenLevel g_level;
bool g_at_hub = false;

void tell(const std::string& event) { current().tell(event); }

// Anywhere but the hub: the next hub is a return to it.
void away(const std::string& event) {
  g_at_hub = false;
  tell(event);
}

std::string_view difficulty_name(int d) {
  switch (d) {
    case 1:
      return "easy";
    case 3:
      return "hard";
    default:
      return "normal";  // the start screen shows anything else as normal too
  }
}

std::string level_fields() {
  return "chapter=" + std::to_string(g_level.chapter) + " level=" + std::to_string(g_level.level) +
         " difficulty=" + std::string(g_level.difficulty);
}

// The end of the open level: "clear", or "fail" with how it went.
void finish(std::string_view name, std::string_view how = {}) {
  if (g_level.ended) return;
  g_level.ended = true;
  std::string event = std::string(name) + " " + level_fields() +
                      " ms=" + std::to_string(current().now_ms() - g_level.entered);
  if (!how.empty()) event += " how=" + std::string(how);
  tell(event);
}

}  // namespace

void reset() {
  g_level = OpenLevel{};
  g_at_hub = false;
}

void login() { away("login"); }

void hub() {
  if (g_at_hub) return;
  g_at_hub = true;
  tell("hub");
}

void chapter(int number) { away("chapter chapter=" + std::to_string(number)); }

void screen(std::string_view name) { away(std::string(name)); }

// A value is letters, digits, _ and -: the two other glyphs of the coins'
// alphabet are written as the two it does not use, '#' as '_' and '%' as '-'.
void save(std::string_view code) {
  std::string value(code);
  for (char& ch : value) {
    if (ch == '#') ch = '_';
    if (ch == '%') ch = '-';
  }
  tell("save code=" + value);
}

void end() { away("end"); }

LevelRun::LevelRun(int level, int difficulty) {
  g_level.chapter = level <= 7 ? 1 : 2;
  g_level.level = level;
  g_level.difficulty = difficulty_name(difficulty);
  g_level.entered = current().now_ms();
  g_level.ended = false;
  away("enter " + level_fields());
}

LevelRun::~LevelRun() { finish("fail", "quit"); }

void ride() {
  if (!g_level.ended) tell("ride " + level_fields());
}

void cleared() { finish("clear"); }

void lost() { finish("fail", "lost"); }

}  // namespace mzq::events
