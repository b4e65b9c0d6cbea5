// A file written a line at a time (a recording): what the recorder needs of
// the system, declared here so that console/ includes nothing of platform/;
// each platform defines it (platform/posix/files.cpp, platform/windows/files.cpp).
#pragma once

#include <string>
#include <string_view>

namespace mzq {

// Created or emptied, and not handed to the programs the game starts; -1,
// with errno set, when it cannot be.
int create_file(const std::string& path);
// Writes all of `data`; false when the file takes no more (a full disk).
bool write_file(int fd, std::string_view data);
void close_file(int fd);

}  // namespace mzq
