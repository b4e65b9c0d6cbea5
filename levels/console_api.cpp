// The game's console names over the current console.
#include "levels/console_api.h"

namespace mzq {

// ---- the output handle ----

const Handle& operator<<(const Handle& h, std::string_view text) {
  // The handle must hold a console: a default-made Handle carries a null pointer, and nothing here
  // tests for it.
  h.get()->write(text);
  return h;
}
const Handle& operator<<(const Handle& h, const char* text) { return h << std::string_view(text); }
const Handle& operator<<(const Handle& h, const std::string& text) {
  return h << std::string_view(text);
}
// The view covers a single byte, so only a one-byte character can go this way; a Chinese glyph has
// to come as a string.
const Handle& operator<<(const Handle& h, char ch) { return h << std::string_view(&ch, 1); }
const Handle& operator<<(const Handle& h, long long n) { return h << std::to_string(n); }

// ---- platform operations ----

Handle GetStdHandle(int /*which*/) { return Handle(&current()); }
HWND GetConsoleWindow() { return Handle(&current()); }
// Only the low four bits are kept, so 0x1C sets colour 12.
void SetConsoleTextAttribute(Handle h, int attr) { h.get()->set_color(attr & 0x0f); }
void SetConsoleCursorInfo(Handle h, const CONSOLE_CURSOR_INFO* info) {
  h.get()->show_cursor(info->bVisible);
}
short GetAsyncKeyState(int vk) {
  // The short comes out negative (-32768), yet down() still finds bit 0x8000 after the promotion
  // to int. The low bit, which Windows may also set, stays 0.
  return current().key_down(vk) ? static_cast<short>(0x8000) : static_cast<short>(0);
}
void Sleep(std::int64_t ms) {
  if (ms > 0) current().sleep_ms(ms);
}
int MessageBoxA(HWND owner, std::string_view text, std::string_view caption, unsigned /*style*/) {
  owner.get()->message_box(text, caption);
  return 1;  // IDOK
}
void poll() { current().poll_keys(); }
std::int64_t clock_seconds() { return current().clock_seconds(); }

// ---- primitives ----

void colorclear(Handle h) { SetConsoleTextAttribute(h, 7); }
void pause() { current().wait_key(); }
// The fraction of a millisecond is cut off: 1.5 gives 1500, while 0.0005 gives 0, for which
// Sleep() returns at once.
void wait(double seconds) { Sleep(static_cast<std::int64_t>(1000 * seconds)); }
void cls() { current().clear(); }
void qd(HWND owner) {
  MessageBoxA(owner, tr("该功能暂未实现,敬请期待!"), tr("敬请期待"), MB_ICONERROR | MB_OK);
}
void cinclear() { current().discard_line(); }

namespace {
bool chord(int letter) { return down(VK_CONTROL) && down(letter); }
}  // namespace

bool Ctrl_E() { return chord('E'); }
// The typewriter asks this after each wait, so the chord skips the rest of a story.
bool exit() { return chord('Z'); }
bool GUN_W() { return chord('W'); }
bool GUN_A() { return chord('A'); }
bool GUN_S() { return chord('S'); }
bool GUN_D() { return chord('D'); }

void lines(Handle h, std::initializer_list<Line> runs) {
  for (const Line& run : runs) {
    if (run.color >= 0) SetConsoleTextAttribute(h, run.color);
    // Text goes through the catalogue, `after` does not. The empty msgid is a gettext catalogue's
    // header entry, so it must not be looked up.
    if (!run.text.empty()) h << tr(run.text);
    if (!run.after.empty()) h << run.after;
  }
}

void logo(Handle h) {
  SetConsoleTextAttribute(h, 14);
  // TRANSLATORS: the title in six colours, a piece each: make the pieces
  // spell the title in order ("·" stands between the first and the rest).
  h << trc("logo", "新");
  SetConsoleTextAttribute(h, 7);
  h << trc("logo", "·");
  // NC_ only marks the pieces for extraction; trc() looks them up while drawing, so the context
  // must be the same in both places.
  static constexpr struct {
    const char* glyph;
    int color;
  } title[] = {{NC_("logo", "咕"), 4},
               {NC_("logo", "噜"), 6},
               {NC_("logo", "迷"), 2},
               {NC_("logo", "阵"), 1},
               {NC_("logo", "记"), 5}};
  for (const auto& t : title) {
    SetConsoleTextAttribute(h, t.color);
    h << trc("logo", t.glyph);
  }
  h << "\n";
  SetConsoleTextAttribute(h, 7);
}

}  // namespace mzq
