#!/usr/bin/env python3
"""The catalogues and the table of languages compiled for the game and the page.

  compile.py cpp OUT.inc languages.tsv mzq.pot   the C++ tables console/tr.cpp includes
  compile.py json OUT.json languages.tsv mzq.pot  the page's texts (those of web/public)
  compile.py js OUT.js languages.tsv              the page's languages (web/public/languages.js)

A language's PO file is the one its row of languages.tsv names, beside the
table. Every text of the template is in the C++ table, with its translations
where the edition has one (a fuzzy or empty translation counts as none)."""
import json
import os
import sys

MAX_LOCALES = 6  # the C++ table's room for a language's locale prefixes


def languages(path):
    """The rows of languages.tsv: dicts of code, texts ('source', 'pseudo' or
    the PO file's path), locales (lowercase, '_' for '-'), label (None for
    none) and blanks (bool)."""
    rows = []
    with open(path, encoding='utf-8') as f:
        for n, line in enumerate(f, 1):
            line = line.rstrip('\n')
            if not line.strip() or line.startswith('#'):
                continue
            cols = line.split('\t')
            assert len(cols) == 5, '%s:%d: five tab-separated columns' % (path, n)
            code, texts, locales, label, blanks = cols
            assert blanks in ('yes', 'no'), '%s:%d: blanks is yes or no' % (path, n)
            if texts not in ('source', 'pseudo'):
                texts = os.path.join(os.path.dirname(os.path.abspath(path)), texts)
            prefixes = [] if locales == '-' else locales.lower().replace('-', '_').split()
            assert len(prefixes) <= MAX_LOCALES, '%s:%d: at most %d locales' % (path, n, MAX_LOCALES)
            rows.append({'code': code, 'texts': texts, 'locales': prefixes,
                         'label': None if label == '-' else label, 'blanks': blanks == 'yes'})
    assert rows and rows[0]['texts'] == 'source', '%s: the first row is the source' % path
    assert len({r['code'] for r in rows}) == len(rows), '%s: a code twice' % path
    return rows


def catalogued(langs):
    """The languages with a PO file."""
    return [r for r in langs if r['texts'] not in ('source', 'pseudo')]


def unquote(s):
    s = s.strip()
    assert s.startswith('"') and s.endswith('"'), s
    out, i, body = [], 0, s[1:-1]
    esc = {'n': '\n', 't': '\t', 'r': '\r', '"': '"', '\\': '\\', 'a': '\a', 'b': '\b', 'f': '\f',
           'v': '\v'}
    while i < len(body):
        ch = body[i]
        if ch == '\\' and i + 1 < len(body):
            nxt = body[i + 1]
            if nxt in esc:
                out.append(esc[nxt])
                i += 2
                continue
            if nxt in '01234567':
                j = i + 1
                while j < len(body) and j < i + 4 and body[j] in '01234567':
                    j += 1
                out.append(chr(int(body[i + 1:j], 8)))
                i = j
                continue
        out.append(ch)
        i += 1
    return ''.join(out)


def entries(path):
    """(context, msgid, msgstr, fuzzy, references) for each entry of a PO file."""
    result = []
    cur, field, fuzzy, refs = {}, None, False, []

    def flush():
        nonlocal cur, field, fuzzy, refs
        if 'msgid' in cur:
            result.append((cur.get('msgctxt'), cur['msgid'], cur.get('msgstr', ''), fuzzy, refs))
        cur, field, fuzzy, refs = {}, None, False, []

    with open(path, encoding='utf-8') as f:
        for line in f:
            line = line.rstrip('\n')
            if line.startswith('#~'):
                continue
            if not line.strip():
                flush()
                continue
            if line.startswith('#,'):
                if 'msgid' in cur:
                    flush()
                fuzzy = 'fuzzy' in line
                continue
            if line.startswith('#:'):
                if 'msgid' in cur:
                    flush()
                refs += line[2:].split()
                continue
            if line.startswith('#'):
                if 'msgid' in cur:
                    flush()
                continue
            if line.startswith('"'):
                cur[field] += unquote(line)
                continue
            key, _, rest = line.partition(' ')
            if key in ('msgctxt', 'msgid') and 'msgid' in cur:
                flush()
            if key.startswith('msgstr['):
                key = 'msgstr'
            field = key
            cur[key] = unquote(rest)
    flush()
    return [e for e in result if e[1] != '']


def translations(path):
    return {(c, i): s for c, i, s, fz, _ in entries(path) if s and not fz}


def cstr(s):
    if s is None:
        return 'nullptr'
    out = ['"']
    for ch in s:
        if ch in '"\\':
            out.append('\\' + ch)
        elif ord(ch) < 0x20 or ord(ch) == 0x7f:
            out.append('\\%03o' % ord(ch))
        elif ch == '?':
            out.append('\\?')  # no trigraphs
        else:
            out.append(ch)
    out.append('"')
    return ''.join(out)


def cpp(langs, template):
    lines = ['// Made by po/compile.py from po/languages.tsv and the catalogues; not to be edited.',
             'constexpr Language kLanguages[] = {']
    kinds = {'source': 'Texts::source', 'pseudo': 'Texts::pseudo'}
    for r in langs:
        locales = ', '.join(cstr(p) for p in r['locales'])
        lines.append('    {%s, %s, {%s}, %s, %s},' % (
            cstr(r['code']), kinds.get(r['texts'], 'Texts::catalogue'), locales,
            cstr(r['label'] or ''), 'true' if r['blanks'] else 'false'))
    lines += ['};', 'constexpr int kLangs = %d;' % len(langs),
              'constexpr CatalogEntry<kLangs> kCatalog[] = {']
    tables = [translations(r['texts']) if r in catalogued(langs) else {} for r in langs]
    for ctx, mid, _, _, _ in template:
        texts = ', '.join(cstr(t.get((ctx, mid))) for t in tables)
        lines.append('    {%s, %s, {%s}},' % (cstr(ctx), cstr(mid), texts))
    lines.append('};')
    return '\n'.join(lines) + '\n'


def page_texts(langs, template):
    page = {r['code']: {} for r in catalogued(langs)}
    tables = {r['code']: translations(r['texts']) for r in catalogued(langs)}
    for ctx, mid, _, _, refs in template:
        if not any(r.startswith('web/') for r in refs):
            continue
        key = mid if ctx is None else ctx + '\x04' + mid
        for code, t in tables.items():
            if (ctx, mid) in t:
                page[code][key] = t[(ctx, mid)]
    return json.dumps(page, ensure_ascii=False, indent=1, sort_keys=True) + '\n'


def page_languages(langs):
    lines = ['// Made by po/compile.py from po/languages.tsv; not to be edited.',
             '// The languages the page offers, in the table\'s order: the code, the',
             '// locale prefixes that choose it (lowercase, "-" between parts), the label.',
             'export const LANGUAGES = [']
    for r in langs:
        if r['texts'] == 'pseudo':
            continue
        locales = ', '.join("'%s'" % p.replace('_', '-') for p in r['locales'])
        lines.append("  { code: '%s', locales: [%s], label: '%s' }," % (r['code'], locales,
                                                                       r['label'] or ''))
    lines.append('];')
    return '\n'.join(lines) + '\n'


def main():
    kind, out, table = sys.argv[1:4]
    langs = languages(table)
    if kind == 'cpp':
        text = cpp(langs, entries(sys.argv[4]))
    elif kind == 'json':
        text = page_texts(langs, entries(sys.argv[4]))
    else:
        text = page_languages(langs)
    try:
        with open(out, encoding='utf-8') as f:
            if f.read() == text:
                return  # unchanged: nothing rebuilt for it
    except FileNotFoundError:
        pass
    with open(out, 'w', encoding='utf-8') as f:
        f.write(text)


if __name__ == '__main__':
    main()
