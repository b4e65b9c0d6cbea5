#!/usr/bin/env python3
"""The notices' texts (GBK files in strings/) as a PO template, split as the
game shows them: the heading (the first 17 bytes) and each run of text
between logos, blanks as line ends and D, E as their runs of spaces."""
import sys


def pieces(raw):
    lines = raw.split(b'\n')
    if lines and lines[-1] == b'':
        lines.pop()
    data = b''.join((l[:-1] if l.endswith(b'\r') else l) + b'\n' for l in lines)

    def length(i):
        if 0x81 <= data[i] <= 0xfe and i + 1 < len(data) and 0x40 <= data[i + 1] <= 0xfe and \
                data[i + 1] != 0x7f:
            return 2
        return 1

    def decode(ch):
        if len(ch) == 1:
            b = ch[0]
            if b == 10 or 0x20 <= b < 0x7f:
                return chr(b)
            return '\ufffd' if b >= 0x80 else ''
        try:
            return ch.decode('gbk')
        except UnicodeDecodeError:
            return '\ufffd'

    i, heading = 0, ''
    while i < len(data) and i < 17:
        n = length(i)
        heading += decode(data[i:i + n])
        i += n
    out, text = [heading], ''
    while i < len(data):
        n = length(i)
        ch = data[i:i + n]
        if ch == b' ':
            text += '\n'
        elif ch == b'L':
            if text:
                out.append(text)
            text = ''
        elif ch == b'D':
            text += ' ' * 54
        elif ch == b'E':
            text += ' ' * 49
        else:
            text += decode(ch)
        i += n
    if text:
        out.append(text)
    return out


def quote(s):
    s = s.replace('\\', '\\\\').replace('"', '\\"').replace('\t', '\\t')
    parts = s.split('\n')
    if len(parts) == 1:
        return '"%s"' % s
    lines = [p + '\\n' for p in parts[:-1]] + ([parts[-1]] if parts[-1] else [])
    return '""\n' + '\n'.join('"%s"' % l for l in lines)


def main():
    seen = set()
    for path in sys.argv[1:]:
        with open(path, 'rb') as f:
            for n, piece in enumerate(pieces(f.read())):
                if piece.strip() == '' or piece in seen:
                    continue
                seen.add(piece)
                print('#. TRANSLATORS: %s of the notice %s; a line end where a line ends.' %
                      ('the heading' if n == 0 else 'text', path.split('/')[-1]))
                print('#: %s' % path)
                print('msgid %s\nmsgstr ""\n' % quote(piece))


if __name__ == '__main__':
    main()
