// Made by po/compile.py from po/languages.tsv; not to be edited.
// The languages the page offers, in the table's order: the code, the
// locale prefixes that choose it (lowercase, "-" between parts), the label.
export const LANGUAGES = [
  { code: 'zh-CN', locales: ['zh'], label: '简' },
  { code: 'zh-TW', locales: ['zh-tw', 'zh-hk', 'zh-mo', 'zh-hant'], label: '繁' },
  { code: 'en', locales: ['en'], label: 'EN' },
];
