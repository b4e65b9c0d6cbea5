#include "console/tr.h"

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "console/text.h"

namespace mzq {
namespace {

template <int kLangs>
struct CatalogEntry {
  const char* context;  // nullptr: none
  const char* id;
  const char* text[kLangs];  // by language; nullptr: not translated
};

#include "console/catalog.inc"  // made from po/ at build time

Lang g_lang = kSourceLang;

std::size_t index(Lang lang) { return static_cast<std::size_t>(lang); }

std::string key_of(std::string_view context, std::string_view id) {
  std::string key(context);
  key += '\x04';  // gettext's own separator of context and text
  key += id;
  return key;
}

using Entry = CatalogEntry<kLangs>;

const std::unordered_map<std::string, const Entry*>& table() {
  static const auto* map = [] {
    auto* m = new std::unordered_map<std::string, const Entry*>;
    for (const Entry& e : kCatalog) m->emplace(key_of(e.context ? e.context : "", e.id), &e);
    return m;
  }();
  return *map;
}

// Texts made at run time (the pseudo-locale's, lines of words apart wrapped),
// kept so that what tr() returns lives as long as the program.
std::mutex g_made_mutex;
std::unordered_map<std::string, std::string> g_made[kLangs];

constexpr int kFrameCols = 60;

// English lines wider than the frame break at their last space that fits,
// as a player would wrap them; Chinese has no spaces to break at and wraps
// at the terminal's edge as it always has.
std::string wrap(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    std::size_t from = 0;  // start of the line still to fit
    while (text_width(std::string_view(line).substr(from)) > kFrameCols) {
      std::size_t cut = std::string::npos;
      int w = 0;
      for (std::size_t i = from; i < line.size();) {
        std::size_t len = utf8_length(line, i);
        if (line[i] == ' ' && w <= kFrameCols) cut = i;
        w += glyph_width(utf8_decode(std::string_view(line).substr(i, len)));
        if (w > kFrameCols) break;
        i += len;
      }
      if (cut == std::string::npos || cut == from) break;
      line[cut] = '\n';
      from = cut + 1;
    }
    out += line;
    if (end == text.size()) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

std::string_view lookup(std::string_view context, std::string_view id, bool in_frame = true) {
  const Language& lang = kLanguages[index(g_lang)];
  if (lang.texts == Texts::source) return id;
  const std::string key = key_of(context, id);
  const auto& t = table();
  auto it = t.find(key);
  if (it == t.end()) return id;  // no text of the catalogue: shown as it came
  const char* text = it->second->text[index(g_lang)];
  if (lang.texts == Texts::catalogue && (!lang.words_apart || !in_frame)) return text ? text : id;
  std::lock_guard<std::mutex> lock(g_made_mutex);
  auto& made = g_made[index(g_lang)];
  if (auto m = made.find(key); m != made.end()) return m->second;
  std::string shown;
  if (lang.texts == Texts::pseudo) {
    shown = pseudo(context, id);
  } else {
    if (!text) text = it->second->id;
    shown = context.starts_with("glyph") ? std::string(text) : wrap(text);
  }
  return made.emplace(key, std::move(shown)).first->second;
}

char letter(char32_t cp, int k) { return static_cast<char>('a' + (cp / (k ? 26 : 1)) % 26); }

}  // namespace

const Language& about(Lang lang) {
  return index(lang) < kLangs ? kLanguages[index(lang)] : kLanguages[0];
}

std::string_view lang_code(Lang lang) { return about(lang).code; }

std::optional<Lang> parse_lang(std::string_view code) {
  for (std::size_t i = 0; i < kLangs; ++i)
    if (code == kLanguages[i].code) return static_cast<Lang>(i);
  return std::nullopt;
}

std::string lang_choices() {
  std::vector<std::string_view> codes;
  for (const Language& l : kLanguages)
    if (l.texts != Texts::pseudo) codes.push_back(l.code);
  std::string said;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (i > 0) said += i + 1 == codes.size() ? " or " : ", ";
    said += codes[i];
  }
  return said;
}

Lang lang_of_locale(std::string_view name) {
  std::string n;
  for (char ch : name)
    n += ch == '-' ? '_' : static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
  Lang best = kSourceLang;
  std::size_t longest = 0;
  for (std::size_t i = 0; i < kLangs; ++i) {
    for (std::string_view prefix : kLanguages[i].locales) {
      if (!prefix.empty() && prefix.size() > longest && n.starts_with(prefix)) {
        best = static_cast<Lang>(i);
        longest = prefix.size();
      }
    }
  }
  return best;
}

std::string gettext_locale(std::string_view language, std::string_view lc_all,
                           std::string_view lc_messages, std::string_view lang) {
  std::string_view locale = !lc_all.empty() ? lc_all : !lc_messages.empty() ? lc_messages : lang;
  // As gettext: LANGUAGE counts unless the locale is the C one, which tests
  // and scripts set to mean "no translation".
  const bool c_locale = locale == "C" || locale == "POSIX" || locale.substr(0, 2) == "C.";
  if (!language.empty() && !c_locale) {
    std::string_view first = language.substr(0, language.find(':'));
    if (!first.empty()) return std::string(first);
  }
  return std::string(locale);
}

// Only a row of the table is ever in force.
void set_language(Lang lang) { g_lang = index(lang) < kLangs ? lang : kSourceLang; }

namespace {
bool g_fixed = false;
}  // namespace

void fix_language(Lang lang) {
  set_language(lang);
  g_fixed = true;
}

void use_recorded_language(std::string_view code) {
  if (!g_fixed) g_lang = parse_lang(code).value_or(kSourceLang);
}
Lang language() { return g_lang; }

std::string_view tr(std::string_view msgid) { return lookup({}, msgid); }
std::string_view trc(std::string_view context, std::string_view msgid) {
  return lookup(context, msgid);
}
// The catalogue's and the made texts end in a NUL; a text not found is the
// caller's own.
const char* tr(const char* msgid) { return lookup({}, msgid).data(); }
const char* tr(Msgid msgid) { return tr(msgid.id()); }
const char* tr_as_written(Msgid msgid) { return lookup({}, msgid.id(), false).data(); }
const char* trc(const char* context, const char* msgid) { return lookup(context, msgid).data(); }

namespace {

std::string fill(std::string_view pattern, const std::string* args, std::size_t n) {
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size()) {
      char k = pattern[i + 1];
      if (k == '%') {
        out += '%';
        ++i;
        continue;
      }
      if ((k == 's' || k == 'd') && next < n) {
        out += args[next++];
        ++i;
        continue;
      }
    }
    out += pattern[i];
  }
  return out;
}

}  // namespace

std::string fmt(std::string_view pattern, std::string_view a) {
  const std::string args[] = {std::string(a)};
  return fill(pattern, args, 1);
}
std::string fmt(std::string_view pattern, long long a) {
  const std::string args[] = {std::to_string(a)};
  return fill(pattern, args, 1);
}
std::string fmt(std::string_view pattern, long long a, long long b) {
  const std::string args[] = {std::to_string(a), std::to_string(b)};
  return fill(pattern, args, 2);
}
std::string fmt(std::string_view pattern, std::string_view a, std::string_view b) {
  const std::string args[] = {std::string(a), std::string(b)};
  return fill(pattern, args, 2);
}

std::string pseudo(std::string_view context, std::string_view msgid) {
  // Each glyph becomes letters of its width, so the frame of the text is
  // what it was; ASCII stays (format directives, the typewriter's marks).
  auto letters = [](std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
      std::size_t len = utf8_length(s, i);
      std::string_view g = s.substr(i, len);
      i += len;
      if (len == 1) {
        out += g;
        continue;
      }
      char32_t cp = utf8_decode(g);
      for (int k = 0; k < glyph_width(cp); ++k) out += letter(cp, k);
    }
    return out;
  };
  if (context.starts_with("glyph")) return letters(msgid);
  // Lines keep their ends (a line end or the typewriter's blank); each grows
  // by a third, and the whole is bracketed inside its outer line ends.
  std::size_t first = msgid.find_first_not_of("\n ");
  if (first == std::string_view::npos) return std::string(msgid);
  std::size_t last = msgid.find_last_not_of("\n ") + 1;
  std::string body;
  std::string_view inner = msgid.substr(first, last - first);
  std::size_t start = 0;
  while (start <= inner.size()) {
    std::size_t end = std::min(inner.find_first_of("\n ", start), inner.size());
    std::string seg = letters(inner.substr(start, end - start));
    int w = text_width(seg);
    body += seg;
    body.append(static_cast<std::size_t>((w + 2) / 3), '~');
    if (end == inner.size()) break;
    body += inner[end];
    start = end + 1;
  }
  const std::string whole =
      std::string(msgid.substr(0, first)) + "[" + body + "]" + std::string(msgid.substr(last));
  // Longer lines must still fit the frame: broken where they reach it, as a
  // translator would break them (a blank may end a typed story's line).
  std::string out;
  int col = 0;
  for (std::size_t i = 0; i < whole.size();) {
    std::size_t len = utf8_length(whole, i);
    std::string_view g = std::string_view(whole).substr(i, len);
    i += len;
    if (g == "\n" || g == " ") {
      col = 0;
    } else if (col + glyph_width(utf8_decode(g)) > kFrameCols) {
      out += '\n';
      col = 0;
    }
    if (g != "\n" && g != " ") col += glyph_width(utf8_decode(g));
    out += g;
  }
  return out;
}

}  // namespace mzq
