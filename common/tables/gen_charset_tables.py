#!/usr/bin/env python3
"""Writes the decoding tables of the character-set converters.

    python3 common/tables/gen_charset_tables.py [output folder]

Sources, both taken from the build machine rather than typed in:
  * the single-byte code pages come from Python's own codecs;
  * the double-byte sets come from the glibc charmaps under
    /usr/share/i18n/charmaps (GBK, BIG5, SHIFT_JIS, EUC-JP), read as text.

The tests check the result against glibc's compiled iconv converters, which
are a separate data set from both.

The decoders depart from the published tables in a few documented places,
and those departures are applied here, on top of the source data:
  * a byte the code page leaves undefined decodes to the character of its
    own value (so nothing is ever dropped);
  * ISO-8859-6 0xC0 gives U+0620 (0xBF-0xDA run on arithmetically);
  * ISO-8859-7 0xD2 and 0xFF give U+03A2 and U+03CF;
  * windows-874 has no table of its own: it is decoded as TIS-620, whose
    undefined 0x80-0x9F come out as their own value;
  * in the double-byte tables every cell the set does not define holds
    U+FFFF, the decoders' mark for an undefined sequence.
The single-byte departures of EUC-JP and Shift_JIS (0x5C, 0x7E) and the
handling of lead bytes are in the decoders themselves.
"""
import codecs
import gzip
import os
import re
import sys

CHARMAPS = '/usr/share/i18n/charmaps'
UNDEFINED = 0xFFFF

SINGLE_BYTE = [
    # (table name, Python codec)
    ('Iso8859_2', 'iso8859_2'), ('Iso8859_3', 'iso8859_3'), ('Iso8859_4', 'iso8859_4'),
    ('Iso8859_5', 'iso8859_5'), ('Iso8859_6', 'iso8859_6'), ('Iso8859_7', 'iso8859_7'),
    ('Iso8859_8', 'iso8859_8'), ('Iso8859_9', 'iso8859_9'), ('Iso8859_10', 'iso8859_10'),
    ('Iso8859_11', 'iso8859_11'), ('Iso8859_13', 'iso8859_13'), ('Iso8859_14', 'iso8859_14'),
    ('Iso8859_15', 'iso8859_15'), ('Iso8859_16', 'iso8859_16'),
    ('Cp1250', 'cp1250'), ('Cp1251', 'cp1251'), ('Cp1252', 'cp1252'), ('Cp1255', 'cp1255'),
    ('Cp1256', 'cp1256'), ('Cp1258', 'cp1258'), ('Tis620', 'tis_620'),
]

SINGLE_BYTE_DEPARTURES = {
    'Iso8859_6': {0xC0: 0x0620},
    'Iso8859_7': {0xD2: 0x03A2, 0xFF: 0x03CF},
}

# Geometry of the double-byte tables; the decoders index them the same way.
GBK_LEAD, GBK_LEADS, GBK_TRAIL, GBK_TRAILS = 0x81, 126, 0x40, 191        # 81-FE x 40-FE
BIG5_LEAD, BIG5_LEADS, BIG5_TRAILS = 0xA1, 89, 157                      # A1-F9 x 40-7E,A1-FE
JIS_ROWS = 94                                                            # 94 x 94 cells


def read_charmap(name):
    """Byte sequence -> code point, irreversible (decode-only) lines included."""
    mapping = {}
    line_re = re.compile(r'(?:%IRREVERSIBLE%)?<U([0-9A-Fa-f]{4,8})>\s+((?:/x[0-9a-fA-F]{2})+)')
    with gzip.open(os.path.join(CHARMAPS, name + '.gz'), 'rt', encoding='latin-1') as f:
        in_map = False
        for line in f:
            if line.startswith('CHARMAP'):
                in_map = True
                continue
            if line.startswith('END CHARMAP'):
                break
            m = line_re.match(line) if in_map else None
            if not m:
                continue
            seq = bytes(int(x, 16) for x in m.group(2).split('/x')[1:])
            cp = int(m.group(1), 16)
            mapping.setdefault(seq, cp)
    if not mapping:
        sys.exit('no mappings read from charmap ' + name)
    return mapping


def single_byte(codec, departures):
    table = []
    for b in range(0x80, 0x100):
        try:
            s = bytes([b]).decode(codec)
            cp = ord(s) if len(s) == 1 else b
        except UnicodeDecodeError:
            cp = b
        table.append(departures.get(b, cp))
    return table


def check_bmp(name, seq, cp):
    if cp > 0xFFFF or cp == 0 or cp == UNDEFINED:
        sys.exit('%s: %s maps to U+%04X, outside what a table cell can hold' % (name, seq.hex(), cp))


def gbk_table():
    table = [UNDEFINED] * (GBK_LEADS * GBK_TRAILS)
    for seq, cp in read_charmap('GBK').items():
        if len(seq) != 2:
            continue
        lead, trail = seq
        if not (0x81 <= lead <= 0xFE and 0x40 <= trail <= 0xFE and trail != 0x7F):
            sys.exit('GBK: sequence %s outside the lead/trail ranges' % seq.hex())
        check_bmp('GBK', seq, cp)
        table[(lead - GBK_LEAD) * GBK_TRAILS + (trail - GBK_TRAIL)] = cp
    return table


def big5_table():
    table = [UNDEFINED] * (BIG5_LEADS * BIG5_TRAILS)
    for seq, cp in read_charmap('BIG5').items():
        if len(seq) != 2:
            continue
        lead, trail = seq
        if not 0xA1 <= lead <= 0xF9:
            sys.exit('BIG5: lead byte of %s out of range' % seq.hex())
        if 0x40 <= trail <= 0x7E:
            col = trail - 0x40
        elif 0xA1 <= trail <= 0xFE:
            col = trail - 0xA1 + 63
        else:
            sys.exit('BIG5: trail byte of %s out of range' % seq.hex())
        check_bmp('BIG5', seq, cp)
        table[(lead - BIG5_LEAD) * BIG5_TRAILS + col] = cp
    return table


def jis_tables():
    """JIS X 0208 and 0212 as 94 x 94 grids, from the EUC-JP charmap; the
    Shift_JIS charmap must agree with it on every JIS X 0208 cell."""
    x0208 = [UNDEFINED] * (JIS_ROWS * JIS_ROWS)
    x0212 = [UNDEFINED] * (JIS_ROWS * JIS_ROWS)
    for seq, cp in read_charmap('EUC-JP').items():
        if len(seq) == 2 and seq[0] != 0x8E:
            grid, row, col = x0208, seq[0] - 0xA1, seq[1] - 0xA1
        elif len(seq) == 3 and seq[0] == 0x8F:
            grid, row, col = x0212, seq[1] - 0xA1, seq[2] - 0xA1
        else:
            continue
        if not (0 <= row < JIS_ROWS and 0 <= col < JIS_ROWS):
            sys.exit('EUC-JP: sequence %s outside the 94 x 94 grid' % seq.hex())
        check_bmp('EUC-JP', seq, cp)
        grid[row * JIS_ROWS + col] = cp
    for seq, cp in read_charmap('SHIFT_JIS').items():
        if len(seq) != 2 or seq[0] > 0xEA:
            continue
        lead, trail = seq
        lead -= 0x81 if lead < 0xA0 else 0xC1
        if trail >= 0x9F:
            row, col = lead * 2 + 1, trail - 0x9F
        else:
            row, col = lead * 2, trail - 0x40 - (1 if trail > 0x7F else 0)
        if x0208[row * JIS_ROWS + col] != cp:
            sys.exit('SHIFT_JIS and EUC-JP disagree on JIS X 0208 cell %d-%d' % (row + 1, col + 1))
    return x0208, x0212


def emit_array(out, name, values):
    out.append('extern const char16_t %s[%d] = {' % (name, len(values)))
    for i in range(0, len(values), 12):
        out.append('    ' + ' '.join('0x%04X,' % v for v in values[i:i + 12]))
    out.append('};')
    out.append('')


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    names = [n for n, _ in SINGLE_BYTE]
    x0208, x0212 = jis_tables()
    arrays = [('kCharsetUpper' + n, single_byte(c, SINGLE_BYTE_DEPARTURES.get(n, {})))
              for n, c in SINGLE_BYTE]
    arrays += [('kCharsetGbk', gbk_table()), ('kCharsetBig5', big5_table()),
               ('kCharsetJisX0208', x0208), ('kCharsetJisX0212', x0212)]

    head = ['// Generated by common/tables/gen_charset_tables.py; do not edit by hand.',
            '// Decoding tables of the character-set converters (see the script for',
            '// their sources and the departures applied to them).', '']
    h = head + ['#pragma once', '', '#include <cstdint>', '',
                'namespace kivo::charset_tables {', '',
                '// Upper halves (0x80-0xFF) of the single-byte code pages.']
    h += ['extern const char16_t %s[128];' % n for n, _ in arrays[:len(names)]]
    h += ['',
          '// Double-byte sets; an undefined cell holds 0xFFFF.',
          'inline constexpr unsigned kGbkLead = 0x%02X, kGbkLeads = %d, kGbkTrail = 0x%02X, kGbkTrails = %d;'
          % (GBK_LEAD, GBK_LEADS, GBK_TRAIL, GBK_TRAILS),
          'inline constexpr unsigned kBig5Lead = 0x%02X, kBig5Leads = %d, kBig5Trails = %d;'
          % (BIG5_LEAD, BIG5_LEADS, BIG5_TRAILS),
          'inline constexpr unsigned kJisRows = %d;' % JIS_ROWS,
          'extern const char16_t kCharsetGbk[%d];   // (lead - 0x81) * 191 + (trail - 0x40)' % (GBK_LEADS * GBK_TRAILS),
          'extern const char16_t kCharsetBig5[%d];  // (lead - 0xA1) * 157 + column (40-7E, then A1-FE)' % (BIG5_LEADS * BIG5_TRAILS),
          'extern const char16_t kCharsetJisX0208[%d];  // row * 94 + cell, both from 0' % (JIS_ROWS * JIS_ROWS),
          'extern const char16_t kCharsetJisX0212[%d];' % (JIS_ROWS * JIS_ROWS),
          '', '}  // namespace kivo::charset_tables', '']
    c = head + ['#include "cutils_charset_tables.h"', '', 'namespace kivo::charset_tables {', '']
    for name, values in arrays:
        emit_array(c, name, values)
    c += ['}  // namespace kivo::charset_tables', '']
    with open(os.path.join(folder, 'cutils_charset_tables.h'), 'w') as f:
        f.write('\n'.join(h))
    with open(os.path.join(folder, 'cutils_charset_tables.cpp'), 'w') as f:
        f.write('\n'.join(c))


if __name__ == '__main__':
    main()
