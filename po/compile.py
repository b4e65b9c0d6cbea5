#!/usr/bin/env python3
"""The catalogues compiled for the game and the page.

  compile.py cpp OUT.inc mzq.pot zh-TW.po en.po   the C++ table console/tr.cpp includes
  compile.py json OUT.json mzq.pot zh-TW.po en.po  the page's texts (those of web/public)

Every text of the template is in the table, with its translations where the
edition has one (a fuzzy or empty translation counts as none)."""
import json
import sys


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


def main():
    kind, out, pot, tw, en = sys.argv[1:6]
    tw_t, en_t = translations(tw), translations(en)
    template = entries(pot)
    if kind == 'cpp':
        lines = ['// Made by po/compile.py from the catalogues; not to be edited.',
                 'constexpr CatalogEntry kCatalog[] = {']
        for ctx, mid, _, _, _ in template:
            lines.append('    {%s, %s, %s, %s},' % (cstr(ctx), cstr(mid), cstr(tw_t.get((ctx, mid))),
                                                   cstr(en_t.get((ctx, mid)))))
        lines.append('};')
        text = '\n'.join(lines) + '\n'
    else:
        page = {'zh-TW': {}, 'en': {}}
        for ctx, mid, _, _, refs in template:
            if not any(r.startswith('web/') for r in refs):
                continue
            key = mid if ctx is None else ctx + '\x04' + mid
            for code, t in (('zh-TW', tw_t), ('en', en_t)):
                if (ctx, mid) in t:
                    page[code][key] = t[(ctx, mid)]
        text = json.dumps(page, ensure_ascii=False, indent=1, sort_keys=True) + '\n'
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
