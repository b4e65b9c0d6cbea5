/*
 * Converts text between UTF-8, UTF-16 and console code pages, and joins arguments into one command
 * line that a program's usual argument parsing splits back. Conversions pass through UTF-16, and a
 * failed one yields an empty string.
 */
#include "platform/windows/wintext.h"

#include <windows.h>

namespace mzq {

namespace {

std::wstring widen(std::string_view text, UINT cp, DWORD flags) {
  if (text.empty()) return {};
  // The first call only measures. With an explicit length no terminator is counted, so n is
  // exactly the string's size.
  int n = ::MultiByteToWideChar(cp, flags, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(cp, flags, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

std::string narrow(std::wstring_view wide, UINT cp) {
  if (wide.empty()) return {};
  int n = ::WideCharToMultiByte(cp, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                nullptr, nullptr);
  if (n <= 0) return {};
  std::string text(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(cp, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n, nullptr,
                        nullptr);
  return text;
}

}  // namespace

std::wstring to_wide(std::string_view utf8) { return widen(utf8, CP_UTF8, 0); }

std::string to_utf8(std::wstring_view wide) { return narrow(wide, CP_UTF8); }

std::string from_utf8(std::string_view utf8, unsigned cp) {
  // Code page 0 would mean the system's ANSI page to the API, so the text stays UTF-8 instead.
  if (cp == CP_UTF8 || cp == 0) return std::string(utf8);
  return narrow(to_wide(utf8), cp);
}

std::string to_utf8(std::string_view text, unsigned cp) {
  // Strict, unlike to_wide: one invalid byte sequence makes the whole result empty.
  return to_utf8(widen(text, cp, MB_ERR_INVALID_CHARS));
}

}  // namespace mzq

namespace mzq {

std::wstring command_line(const std::vector<std::wstring>& args) {
  std::wstring line;
  for (const std::wstring& arg : args) {
    if (!line.empty()) line += L' ';
    // An empty argument must become "" or it would vanish from the line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
      line += arg;
      continue;
    }
    line += L'"';
    // Length of the current backslash run, held back until the next character shows whether to
    // double it: a\"b gets 2 * 1 + 1 = 3 backslashes before its quote.
    std::size_t slashes = 0;
    for (wchar_t ch : arg) {
      if (ch == L'\\') {
        ++slashes;
        continue;
      }
      // Backslashes count only before a quote: there each one is doubled,
      // and the quote itself escaped.
      line.append(ch == L'"' ? 2 * slashes + 1 : slashes, L'\\');
      slashes = 0;
      line += ch;
    }
    line.append(2 * slashes, L'\\');  // before the closing quote
    line += L'"';
  }
  return line;
}

}  // namespace mzq
