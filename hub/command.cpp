// The command console: a typed prompt with five slash commands, three of
// which switch on the debug modes of level 8.
#include <string>

#include "hub/screens.h"
#include "state/state.h"

namespace mzq {

void cmd(Handle h) {
  CONSOLE_CURSOR_INFO cursor{1, true};
  SetConsoleCursorInfo(h, &cursor);  // left visible on the way out
  for (;;) {
    cls();
    SetConsoleTextAttribute(h, 8);
    h << tr("控制台(请输入指令)\n");
    colorclear(h);
    // One word per pass; the rest of a typed line feeds the next passes.
    const std::string word = h.get()->read_token();
    // End of input leaves no word and never will again: leave as /exit does.
    if (word.empty() || word == "/exit") return;
    if (word == "/help") {
      SetConsoleTextAttribute(h, 2);
      h << "\n" << tr("/help列表:\nmaking...") << "\n";
    } else if (word == "/test2-8-1" || word == "/test2-8-2" || word == "/test2-8-3") {
      const int mode = word.back() - '0';
      SetConsoleTextAttribute(h, 6);
      h << "\n" << fmt(tr("已打开2-8的调试模式%d\n返回:Okay"), mode) << "\n";
      test_2_8 = mode;
    } else {
      SetConsoleTextAttribute(h, 4);
      h << "\n" << tr("error:该指令不存在,请检查你的拼写\n/help:帮助列表") << "\n";
    }
    pause();
  }
}

}  // namespace mzq
