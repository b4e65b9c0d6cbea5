// Start-up, the login screen and the hub loop.
#include <cstdlib>

#include "hub/screens.h"
#include "hub/site.h"
#include "mzq/version.h"
#include "state/events.h"
#include "state/state.h"

namespace mzq {

void load_code(std::string_view code, Handle h) {
  const DecodedCode d = decode_code(code);
  // Every line is said again once the game's screen is gone.
  std::string said;
  // Each fault is shown in red for a second, but does not by itself refuse the code: loads()
  // decides that below.
  for (CodeFault fault : d.faults) {
    const char* line = fault == CodeFault::flags ? tr("读入数据错误,请检查你的输入")
                                                 : tr("读入存档码错误,代码:0x01");
    SetConsoleTextAttribute(h, 12);
    h << line << "\n";
    wait(1);
    SetConsoleTextAttribute(h, 7);
    // Joined with no line end after the last: two faults give the first, a newline, then the
    // second, and run adds the closing newline when it prints the message.
    said += said.empty() ? line : std::string("\n") + line;
  }
  // Thrown before load_progress, so a refused code is never loaded as progress.
  if (!d.loads()) throw GameExit{1, said};
  load_progress(d.progress);
}

void read(Handle h) {
  CONSOLE_CURSOR_INFO cursor{1, true};
  SetConsoleCursorInfo(h, &cursor);
  cls();
  logo(h);
  SetConsoleTextAttribute(h, 7);
  h << tr("当前版本:") << kVersion << "\n";
  SetConsoleTextAttribute(h, 8);
  h << tr("离线登录\n");
  SetConsoleTextAttribute(h, 10);
  h << tr("请输入读档码(./file/userdata.txt)\n");
  SetConsoleTextAttribute(h, 9);
  h << tr("初始存档码:") << fresh_code() << "\n";
  SetConsoleTextAttribute(h, 7);
  // The note is up only while the code is awaited, so it has to be taken down before load_code,
  // which may throw.
  set_browser_note("browser.login", true);
  std::string code = h.get()->read_token();
  set_browser_note("browser.login", false);
  load_code(code, h);
  events::login();
  SetConsoleTextAttribute(h, 10);
  h << tr("是否允许游戏访问您的网络?(0否/1是)\n");
  SetConsoleTextAttribute(h, 7);
  if (std::optional<int> answer = h.get()->read_int()) {
    ly = *answer;
  } else {
    ly = 0;
    cinclear();
  }
  cls();
  SetConsoleTextAttribute(h, 10);
  h << tr("资源加载中,请稍候...\n");
  std::string line;
  // Only an exact 1 allows the fetch; any other answer leaves line empty, so news keeps its value.
  if (ly == 1) {
    // The fetch can hold the game up, so the loading text is flushed first.
    h.get()->flush();
    line = fetch_update_line();
  }
  if (line == "3") news = 1;
  cls();
}

namespace {

// The hub's screen: the chapters as far as they are open, the side screens'
// keys, the version.
void draw_hub(Handle h) {
  logo(h);
  const int p1 = cs[1], p2 = cs[2];
  lines(h, {{8, N_("请选择想要游玩的章节:\n")},
            p1 > 6 ? Line{10, N_("第一章节:矩阵探秘(已通关)\n")}
                   : Line{12, N_("第一章节:矩阵探秘(冒险中)\n")}});
  // Chapter two opens once p1 reaches 7; with p1 at 3 the line shows 3/7.
  if (p1 <= 6) {
    SetConsoleTextAttribute(h, 8);
    h << fmt(tr("第二章节:暂未解锁(%d/7)\n"), p1);
  } else if (p2 <= 0) {
    SetConsoleTextAttribute(h, 12);
    h << tr("第二章节:管道追踪(冒险中)\n");
  } else {
    SetConsoleTextAttribute(h, 10);
    h << tr("第二章节:管道追踪(已通关)\n");
  }
  SetConsoleTextAttribute(h, 8);
  h << fmt(tr("第三章节:暂未解锁(%d/16)\n"), p1 + p2);
  lines(
      h,
      {{7, N_("成就列表:按下数字9查看\n")},
       {6, N_("按字母S进入阿呱的良心商店!\n\n")},
       {9, N_("想要查看游戏动态?按Ctrl+Z查看公告或按G进入官网!\n")},
       {14, N_("冷知识:按下Ctrl+E即可进入控制台!\n")},
       {13, N_("按数字0对游戏进度进行存档\n温馨提示:存档码输错了怎么办?进入控制台进行调整!\n\n")}});
  SetConsoleTextAttribute(h, 14);
  h << tr("当前版本:") << kVersion << " ";
  if (news == 1) {
    SetConsoleTextAttribute(h, 12);
    h << tr("最新版本:v1.1.1(请前往官网更新)\n");
  }
  h << "\n";
  SetConsoleTextAttribute(h, 7);
}

// The save of key 0; false when it could not be written.
bool save(Handle h) {
  std::string code = out(coin, cs[1], cs[2], ac, shop);
  // Recorded before the write is tried, so the event is there even when the file cannot be
  // written.
  events::save(code);
  SetConsoleTextAttribute(h, 4);
  if (output(code)) {
    h << tr("./file/userdata.txt修改已生效:") << code << "\n";
    SetConsoleTextAttribute(h, 7);
    wait(1);
    return true;
  }
  // The code must be written down before it goes: it stays until a key,
  // and that key opens nothing.
  SetConsoleTextAttribute(h, 12);
  h << tr("存档文件无法写入,请记下存档码:") << code << "\n";
  SetConsoleTextAttribute(h, 7);
  pause();
  return false;
}

}  // namespace

void hub_pass(Handle h, HWND window) {
  std::srand(static_cast<unsigned>(clock_seconds()));
  cls();
  draw_hub(h);
  events::hub();
  pause();

  // These are separate tests, not a chain: after a save that worked or a side screen that
  // returned, the keys below are still looked at. A failed save returns at once, as its pause()
  // took a new key meant only to dismiss the message.
  if (down('0') && !save(h)) return;
  if (down('9')) {
    cls();
    events::screen("achievements");
    atimet(h);
  }
  if (Ctrl_E()) {
    cls();
    events::screen("control");
    ctrl(h, window);
  }
  // The namespace's own exit(), a test like Ctrl_E(), not the C library function that ends the
  // process.
  if (exit()) {
    cls();
    events::screen("notice");
    notice(h);
  }
  if (down('1')) {
    cls();
    ch_case1(h);
  }
  if (down('2')) {
    cls();
    ch_case2(h);
  }
  if (down('C')) {
    cls();
    events::screen("command");
    cmd(h);
  }
  if (down('G')) open_download_page();
  if (down('S')) {
    cls();
    events::screen("shop");
    shop_list(h);
  }
}

int run_game() {
  Handle h = GetStdHandle(STD_OUTPUT_HANDLE);
  HWND window = GetConsoleWindow();
  cs[0] = cs[1] = cs[2] = 0;
  events::reset();
  try {
    read(h);
    CONSOLE_CURSOR_INFO cursor{1, false};
    SetConsoleCursorInfo(h, &cursor);
    // No pass ends the loop: it runs until something inside throws, so the function never returns
    // its int.
    for (;;) hub_pass(h, window);
  } catch (...) {
    events::end();  // every way out is an exception
    throw;
  }
}

}  // namespace mzq
