// The game's web site: its address, the update check with curl and the
// download page in the browser.
#include "hub/site.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "console/text.h"
#include "levels/console_api.h"
#include "mzq/version.h"
#include "platform/platform.h"

namespace mzq {

namespace {

// curl gives up after 10 s by itself; this catches a curl that does not.
constexpr std::int64_t kFetchLimitMs = 12000;

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool is_site_address(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) <= ' ' || c == '\x7f') return false;
  }
  std::size_t host = 0;
  if (starts_with_nocase(s, "http://")) {
    host = 7;
  } else if (starts_with_nocase(s, "https://")) {
    host = 8;
  } else {
    return false;
  }
  return host < s.size() && s[host] != '/' && s[host] != '?' && s[host] != '#';
}

std::string site_setting_problem() {
  const char* env = std::getenv("MZQ_SITE");
  if (!env || !*env || is_site_address(env)) return "";
  return std::string("MZQ_SITE must be an http:// or https:// address (such as ") + kDefaultSite +
         "), not \"" + escape_controls(env) + "\"";
}

std::string site() {
  const char* env = std::getenv("MZQ_SITE");
  std::string s = env && is_site_address(env) ? env : kDefaultSite;
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

namespace {

UpdateCheck fetch_update() {
  // Keys are read meanwhile, so Ctrl+C ends the game at once (curl with it).
  // A fetch that fails (no answer, an HTTP error, the limit, Ctrl+C) leaves no
  // file behind.
  struct Unless {
    bool fetched = false;
    ~Unless() {
      if (!fetched) std::remove("data.txt");
    }
  } cleanup;
  const auto start = std::chrono::steady_clock::now();
  cleanup.fetched = run_program({"curl", "-s", "-f", "-m", "10", "--url", site() + "/mzq/data.txt"},
                                "data.txt", kFetchLimitMs, [] { Sleep(20); });
  // A curl ended at the limit may have written half a file: no answer.
  if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(kFetchLimitMs))
    return {UpdateCheck::timed_out, ""};
  if (!cleanup.fetched) return {UpdateCheck::failed, ""};
  std::ifstream in("data.txt", std::ios::binary);
  if (!in) return {UpdateCheck::failed, ""};
  UpdateCheck check{UpdateCheck::read, ""};
  std::string& line = check.line;
  char ch;
  // Only the first line matters; a bounded read keeps a huge file harmless.
  while (line.size() < 256 && in.get(ch) && ch != '\n') line += ch;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return check;
}

}  // namespace

std::string fetch_update_line() {
  UpdateCheck check = current().check_update(fetch_update);
  return check.outcome == UpdateCheck::read ? check.line : "";
}

bool in_browser() {
  const char* env = std::getenv("MZQ_BROWSER");
  return env && *env;
}

void set_browser_note(const std::string& name, bool present, const std::string& text) {
  if (!in_browser()) return;
  if (!present) {
    std::remove(name.c_str());
    return;
  }
  // Whole or not at all: the server may read it at any moment.
  const std::string tmp = name + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) return;
  }
  std::rename(tmp.c_str(), name.c_str());
}

void open_download_page() {
  const std::string address = site() + "/mzq/down.html";
  current().open_page(address, [&] {
    if (in_browser()) {
      set_browser_note("browser.open", true, address + "\n");
    } else {
      open_address(address);
    }
  });
}

}  // namespace mzq
