// A test tool: takes the console as the game does, draws, then aborts, so a
// test can see the console given back on that way out too.
#include <cstdlib>
#include <string>

#include "platform/platform.h"

int main() {
  std::string error;
  auto con = mzq::Terminal::open(&error, {60, 30});
  if (!con) return 1;
  con->write("aborting");
  con->flush();
  std::abort();
}
