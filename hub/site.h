// The game's web site, and the two outside programs that use it.
#pragma once

#include <string>

namespace mzq {

// The site's address: MZQ_SITE from the environment when it is an http(s)
// address, else the build's setting.
std::string site();

// Fetches the update file into data.txt (curl, no shell) and returns its
// first line, its carriage return dropped; "" when anything fails.
std::string fetch_update_line();

// Opens the download page in the browser, detached; returns at once.
void open_download_page();

}  // namespace mzq
