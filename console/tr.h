// The game's texts in the player's language. Every text a player sees goes
// through tr() or trc(); the Simplified Chinese text itself is the key, so
// zh-CN shows it unchanged and the other editions look it up in catalogues
// compiled into the program (po/*.po).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mzq {

// One of the game's languages: its row of po/languages.tsv, the i-th row
// Lang{i}. The first row is the source language, zh-CN.
enum class Lang : unsigned char {};
inline constexpr Lang kSourceLang{};

// Where a language's texts come from.
enum class Texts {
  source,     // the msgids themselves
  catalogue,  // its PO file, compiled in
  pseudo,     // made from the msgids at run time (bracketed and lengthened, for tests)
};

struct Language {
  std::string_view code;  // --lang and a recording's header: "zh-CN", "en", ...
  Texts texts;
  std::string_view locales[6];  // the locale prefixes that choose it: "zh_tw", "en", ...
  std::string_view label;       // the page's button
  // Blanks separate its words: a story's blank is a blank, and a line too
  // long for the frame breaks at one.
  bool words_apart;
};

const Language& about(Lang lang);
std::string_view lang_code(Lang lang);
// The language of a --lang value or a recording's header; nothing when unknown.
std::optional<Lang> parse_lang(std::string_view code);
// The codes a player may choose (all but the pseudo-locale), as a sentence
// lists them: "zh-CN, zh-TW or en".
std::string lang_choices();
// A locale or UI language name (zh_TW.UTF-8, zh-Hant-HK, en_US, en-GB, ...):
// the language of its longest matching prefix, else the source language.
Lang lang_of_locale(std::string_view name);
// The locale name gettext's variables choose ("" for unset): the first of
// LC_ALL, LC_MESSAGES, LANG, and before it the first of LANGUAGE's list
// unless that locale is the C one.
std::string gettext_locale(std::string_view language, std::string_view lc_all,
                           std::string_view lc_messages, std::string_view lang);

void set_language(Lang lang);
Lang language();
// The language the player asked for (--lang): a recording's does not replace it.
void fix_language(Lang lang);
// A replay's language, the recording's own ("zh-CN" where it names none),
// unless the player fixed another.
void use_recorded_language(std::string_view code);

// A text of the catalogue, not yet in the player's language: what N_() marks.
// The functions that show a story, a hint or a menu line take one and
// translate it themselves, so a text translated already (a plain string)
// cannot be handed to them.
class Msgid {
 public:
  constexpr Msgid() = default;  // the empty text: nothing to show
  constexpr explicit Msgid(const char* id) : id_(id) {}
  constexpr const char* id() const { return id_; }
  constexpr bool empty() const { return *id_ == '\0'; }

 private:
  const char* id_ = "";
};

// The text in the current language; the text itself when the catalogue has
// nothing for it. The result lives as long as the program.
const char* tr(Msgid msgid);
const char* tr(const char* msgid);
// The same for a text printed outside the game's frame (the command line's
// help): its lines stay as the translator broke them.
const char* tr_as_written(Msgid msgid);
std::string_view tr(std::string_view msgid);
// The same for a text that needs a context: one Chinese text with two
// translations, or "glyph" for a maze cell's two-column form.
const char* trc(const char* context, const char* msgid);
std::string_view trc(std::string_view context, std::string_view msgid);

// A translated text with its %s and %d filled in order ("%%" is a percent
// sign): where a number or name sits inside a sentence, the translator sees
// the sentence whole.
std::string fmt(std::string_view pattern, std::string_view a);
std::string fmt(std::string_view pattern, long long a);
std::string fmt(std::string_view pattern, long long a, long long b);
std::string fmt(std::string_view pattern, std::string_view a, std::string_view b);

// The pseudo-locale's form of a text (bracketed, each line a third longer,
// no Chinese glyph left).
std::string pseudo(std::string_view context, std::string_view msgid);

}  // namespace mzq

// Marks a text for the catalogue where it is defined; tr() looks it up where
// it is shown.
#define N_(text) ::mzq::Msgid(text)
#define NC_(context, text) text
