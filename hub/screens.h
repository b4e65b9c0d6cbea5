// Every screen the hub and the menus open. Each takes the console
// output handle and returns when it is left (the levels: levels/levels.h).
#pragma once

#include <string_view>

#include "levels/console_api.h"

namespace mzq {

int run_game();       // start-up and the hub loop; returns only by GameExit
void read(Handle h);  // login: save code, network question, update check
// The login's reading of a typed code: a line for each fault, then the
// progress loaded, or GameExit{1} with every line said.
void load_code(std::string_view code, Handle h);
// One pass of the hub: draw, wait, the key tests. The window handle owns the
// control console's message box: run_game fetches it once.
void hub_pass(Handle h, HWND window = GetConsoleWindow());

void atimet(Handle h);             // achievements list
void ctrl(Handle h, HWND window);  // control console
void notice(Handle h);             // notices
void ch_case1(Handle h);           // chapter-1 menu
void ch_case2(Handle h);           // chapter-2 menu
void cmd(Handle h);                // command console
void shop_list(Handle h);          // shop

}  // namespace mzq
