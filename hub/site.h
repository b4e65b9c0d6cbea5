// The game's web site, and the two outside programs that use it.
#pragma once

#include <string>
#include <string_view>

namespace mzq {

// An address the site may have: http:// or https:// (in any case) and a
// host, with no blank or control character anywhere.
bool is_site_address(std::string_view s);

// What is wrong with MZQ_SITE, for the player; "" when it is unset, empty or
// a site address. The game checks it before it takes the terminal.
std::string site_setting_problem();

// The site's address: MZQ_SITE from the environment when it is set and
// valid, else the build's setting; no trailing "/".
std::string site();

// Fetches the update file into data.txt (curl, no shell) and returns its
// first line, its carriage return dropped; "" when anything fails. In a
// replay, the recorded outcome, with no fetch.
std::string fetch_update_line();

// Opens the download page in the browser, detached; returns at once. Behind
// the web server the browser is the player's: the page opens it. A replay
// opens nothing.
void open_download_page();

// Behind the web server (MZQ_BROWSER set), the game tells the page through
// notes in its folder, which the server reads: `browser.open` holds an
// address to open, `browser.login` stands while the save code is asked for.
bool in_browser();
void set_browser_note(const std::string& name, bool present, const std::string& text = "");

}  // namespace mzq
