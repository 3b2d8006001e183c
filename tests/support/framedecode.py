#!/usr/bin/env python3
"""An independent reader of daemon-protocol frames, for tests.

Written from the description of the frame alone (not from the C++ code): a frame is a run of fields,
each 0xAA and a tag byte followed by its value; inside a value every run of 0xAA data bytes is
followed by the pair 0xAA 0xA9, which a reader drops; 0xAA 'n' separates the parts of one value,
0xAA 0xA9 ... 0xAA 0xA8 encloses a record. The header is AA F0 <identifier> AA F1 <size word>.

Input, one frame per line: "<signature> <hex bytes>", the signature being comma-separated
"<tag as two hex digits>:<form>" entries (or "-" for none). Forms: u8 i32 u32 i64 block16 str
strlist intlist strmap node attrs usnlist. Output, one line per frame:
  "id=<n> size=<S> length=<bytes> <tag>=<value> ..." in signature order, absent fields left out;
or "error <reason>". Values: numbers in decimal, byte strings as x<hex> (x for empty), lists in
[..] separated by ";", maps as {key:value;...} in frame order, records as (member;...).
"""
import sys

MARK, GOPEN, GCLOSE, CONT = 0xAA, 0xA9, 0xA8, ord('n')


class Bad(Exception):
    pass


def tokens(data):
    """Splits the bytes into ('m', tag) markers and ('d', bytes) data with the escapes removed."""
    out, i, n = [], 0, len(data)
    chunk = bytearray()
    while i < n:
        b = data[i]
        if b != MARK:
            chunk.append(b)
            i += 1
            continue
        run = i
        while run < n and data[run] == MARK:
            run += 1
        r = run - i
        if r == 1:
            if run >= n:
                raise Bad('lone 0xAA at the end')
            if chunk:
                out.append(('d', bytes(chunk)))
                chunk = bytearray()
            out.append(('m', data[run]))
            i = run + 1
        else:
            if run >= n or data[run] != GOPEN:
                raise Bad('0xAA run without its escape pair')
            chunk.extend(b'\xaa' * (r - 1))
            i = run + 1
    if chunk:
        out.append(('d', bytes(chunk)))
    return out


def parse_fields(toks, pos, in_group):
    """Fields until the end (or the closing marker of the group). A field is (tag, parts): parts is a
    list of bytes or nested field lists, split at 'n' markers."""
    fields = []
    while pos < len(toks):
        kind, v = toks[pos]
        if kind == 'd':
            raise Bad('data outside a field')
        if v == GCLOSE:
            if not in_group:
                raise Bad('group close at the top')
            return fields, pos + 1
        if v in (GOPEN, CONT):
            raise Bad('value marker without a field')
        tag, parts, pos = v, [b''], pos + 1
        while pos < len(toks):
            kind, x = toks[pos]
            if kind == 'd':
                if not isinstance(parts[-1], bytes):
                    raise Bad('data after a record')
                parts[-1] += x
                pos += 1
            elif x == CONT:
                parts.append(b'')
                pos += 1
            elif x == GOPEN:
                if parts[-1] != b'':
                    raise Bad('record after data')
                inner, pos = parse_fields(toks, pos + 1, True)
                parts[-1] = inner
            else:
                break
        fields.append((tag, parts))
    if in_group:
        raise Bad('record never closes')
    return fields, pos


def le(b, width, signed):
    if not isinstance(b, bytes) or len(b) != width:
        raise Bad('value of %s bytes where %d belong' % (len(b) if isinstance(b, bytes) else 'record', width))
    return int.from_bytes(b, 'little', signed=signed)


def hexs(b):
    return 'x' + b.hex()


def take_string(parts, at):
    length = le(parts[at], 4, True)
    chars = parts[at + 1] if at + 1 < len(parts) else None
    if chars is None or not isinstance(chars, bytes) or len(chars) != length:
        raise Bad('string of length %d holds %s bytes' % (length, None if chars is None else len(chars)))
    return chars


def find(fields, tag):
    for t, parts in fields:
        if t == tag:
            return parts
    return None


def record(fields, members):
    out = []
    for tag, form in members:
        parts = find(fields, tag)
        out.append('-' if parts is None else value(form, parts))
    return '(' + ';'.join(out) + ')'


USN = [(ord('a'), 'block16'), (ord('b'), 'block16'), (ord('c'), 'str'), (ord('d'), 'i64'), (ord('e'), 'u8')]
NODE = [(ord('a'), 'u8'), (ord('b'), 'i64'), (ord('c'), 'i64'), (ord('d'), 'i64')]


def value(form, parts):
    one = parts[0]
    if form == 'u8':
        return str(le(one, 1, False))
    if form == 'i32':
        return str(le(one, 4, True))
    if form == 'u32':
        return str(le(one, 4, False))
    if form == 'i64':
        return str(le(one, 8, True))
    if form == 'block16':
        le(one, 16, False)
        return hexs(one)
    if form == 'str':
        return hexs(take_string(parts, 0))
    if form in ('strlist', 'intlist', 'strmap', 'usnlist'):
        count = le(one, 4, False)
        step = {'strlist': 2, 'intlist': 1, 'strmap': 4, 'usnlist': 1}[form]
        if len(parts) != 1 + count * step:
            raise Bad('count %d does not match the elements' % count)
        items = []
        for k in range(count):
            at = 1 + k * step
            if form == 'strlist':
                items.append(hexs(take_string(parts, at)))
            elif form == 'intlist':
                items.append(str(le(parts[at], 4, True)))
            elif form == 'strmap':
                items.append(hexs(take_string(parts, at)) + ':' + hexs(take_string(parts, at + 2)))
            else:
                if isinstance(parts[at], bytes):
                    raise Bad('record list element is no record')
                items.append(record(parts[at], USN))
        if form == 'strmap':
            return '{' + ';'.join(items) + '}'
        return '[' + ';'.join(items) + ']'
    if form in ('node', 'attrs'):
        if len(parts) != 1 or isinstance(one, bytes):
            raise Bad('record field holds no record')
        if form == 'node':
            return record(one, NODE)
        return record(one, [(ord('a'), 'strmap'), (ord('b'), 'strmap')])
    raise Bad('unknown form ' + form)


def decode(signature, data):
    fields, _ = parse_fields(tokens(data), 0, False)
    ident = find(fields, 0xF0)
    size = find(fields, 0xF1)
    if ident is None or size is None or fields[0][0] != 0xF0 or fields[1][0] != 0xF1:
        raise Bad('no header')
    word = le(size[0], 4, False)
    top = word >> 24
    s = (top & 0x0F) << 24
    for i in range(3):
        s |= (0xAA if top & (0x80 >> i) else (word >> (8 * i)) & 0xFF) << (8 * i)
    out = ['id=%d' % le(ident[0], 1, False), 'size=%d' % s, 'length=%d' % len(data)]
    if signature != '-':
        for entry in signature.split(','):
            tag_hex, form = entry.split(':')
            parts = find(fields, int(tag_hex, 16))
            if parts is not None:
                out.append('%s=%s' % (tag_hex, value(form, parts)))
    return ' '.join(out)


def main():
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        signature, _, hex_bytes = line.partition(' ')
        try:
            print(decode(signature, bytes.fromhex(hex_bytes)))
        except (Bad, ValueError, IndexError) as e:
            print('error %s' % e)
        sys.stdout.flush()


if __name__ == '__main__':
    main()
