#!/usr/bin/env python3
# scripts/gen_cdanet_tables.py -- generates the CDAnet error table and the field dictionaries of
# versions 2, 3 and 4 as C++ row lists (relay/cdanet/*.inc) from their Markdown tables, and refuses
# to write anything unless every table passes the checks the message engine relies on.
#
# Usage: gen_cdanet_tables.py TABLES.md [--out-dir DIR]
#   TABLES.md  the Markdown tables of the CDAnet field dictionaries and error table
#   DIR        where the .inc files go; relay/cdanet of this repository by default
#
# The generated files are committed: the build never runs this script. Re-run it and commit the
# output whenever the tables change.

import argparse
import os
import re
import sys

ERROR_HEADER = ["Code", "Fields", "English text", "French text"]
DICT_HEADER = ["Id", "Name", "Type", "Width"]

# Row counts the engine's tables must have; a different count means a row was lost or doubled.
ERROR_ROWS = 156
DICT_ROWS = {2: 84, 3: 92, 4: 181}

# Codes of the error table, in the order lookups scan them (the first qualifying row wins).
ERROR_CODES = list(range(1, 154)) + [997, 998, 999]

PLAIN_TYPES = {"N", "D", "A", "AN", "AE", "AEN"}
PATTERN_TYPE = re.compile(r"^%[A-Z]+$")     # one class letter per position, e.g. %AAN
FIELD_ID = re.compile(r"^[A-Z][0-9]{2}$")
NOT_A_FIELD = "EOB"                          # the one entry of an error's field list that names no field

# The error texts are stored in Windows-1252. Besides ASCII only accented Latin-1 letters and the
# typographic apostrophe (stored as 0x92) occur; anything else is a transcription slip.
RIGHT_QUOTE = "\u2019"

OUTPUTS = {
    "errors": "cdanet_errordefs.inc",
    2: "cdanet2_fields.inc",
    3: "cdanet3_fields.inc",
    4: "cdanet4_fields.inc",
}


class TableError(Exception):
    pass


def split_row(line):
    """Cells of one Markdown table row, each stripped of the blanks around it."""
    body = line.strip()
    if not (body.startswith("|") and body.endswith("|")):
        raise TableError("not a table row: %r" % line)
    return [cell.strip() for cell in body[1:-1].split("|")]


def find_tables(lines):
    """Every Markdown table as (line number of its header, the paragraph before it, header, rows)."""
    tables = []
    i = 0
    while i < len(lines):
        if lines[i].startswith("|") and i + 1 < len(lines) and re.match(r"^\|[-| :]+\|\s*$", lines[i + 1]):
            header = split_row(lines[i])
            start = i
            j = start - 1
            while j >= 0 and not lines[j].strip():
                j -= 1
            intro = lines[j] if j >= 0 else ""
            rows = []
            i += 2
            while i < len(lines) and lines[i].startswith("|"):
                cells = split_row(lines[i])
                if len(cells) != len(header):
                    raise TableError("line %d: %d cells, expected %d" % (i + 1, len(cells), len(header)))
                rows.append((i + 1, cells))
                i += 1
            tables.append((start + 1, intro, header, rows))
        else:
            i += 1
    return tables


def pick_tables(tables):
    """The error table and the three dictionaries; each must occur exactly once."""
    errors = [t for t in tables if t[2] == ERROR_HEADER]
    if len(errors) != 1:
        raise TableError("expected one error table, found %d" % len(errors))
    dicts = {}
    for line, intro, header, rows in tables:
        if header != DICT_HEADER:
            continue
        named = set(int(v) for v in re.findall(r"CDAnet([0-9])Flds", intro))
        if len(named) != 1:
            raise TableError("line %d: cannot tell which version's dictionary this is" % line)
        version = named.pop()
        if version not in DICT_ROWS:
            raise TableError("line %d: dictionary of unknown version %d" % (line, version))
        if version in dicts:
            raise TableError("line %d: second dictionary of version %d" % (line, version))
        dicts[version] = (line, intro, header, rows)
    for version in DICT_ROWS:
        if version not in dicts:
            raise TableError("no dictionary of version %d" % version)
    return errors[0], dicts


def check_count(what, rows, expected):
    if len(rows) != expected:
        raise TableError("%s: %d rows, expected %d" % (what, len(rows), expected))


def check_text(where, text):
    for ch in text:
        if ord(ch) < 32 or ord(ch) == 127:
            raise TableError("%s: control character in %r" % (where, text))
        if ord(ch) > 127 and ch != RIGHT_QUOTE and not (0xC0 <= ord(ch) <= 0xFF and ch.isalpha()):
            raise TableError("%s: unexpected character %r in %r" % (where, ch, text))


def parse_errors(table):
    _, _, _, rows = table
    check_count("error table", rows, ERROR_ROWS)
    defs = []
    for line, (code, fields, english, french) in rows:
        where = "line %d" % line
        if not re.match(r"^[0-9]+$", code):
            raise TableError("%s: error code %r is not a number" % (where, code))
        if fields:
            for entry in fields.split(","):
                if not FIELD_ID.match(entry) and entry != NOT_A_FIELD:
                    raise TableError("%s: bad field list %r" % (where, fields))
        if not english or not french:
            raise TableError("%s: empty text" % where)
        check_text(where, english)
        check_text(where, french)
        defs.append((int(code), english, french, fields))
    codes = [d[0] for d in defs]
    if len(set(codes)) != len(codes):
        raise TableError("error table: duplicate codes %s" % sorted(c for c in set(codes) if codes.count(c) > 1))
    if codes != ERROR_CODES:
        first = next(i for i, (a, b) in enumerate(zip(codes, ERROR_CODES)) if a != b)
        raise TableError("error table: row %d has code %d, expected %d" % (first + 1, codes[first], ERROR_CODES[first]))
    return defs


def parse_dictionary(version, table):
    line0, _, _, rows = table
    check_count("version %d dictionary" % version, rows, DICT_ROWS[version])
    defs = []
    for line, (fid, name, ftype, width) in rows:
        where = "line %d" % line
        if not FIELD_ID.match(fid):
            raise TableError("%s: bad field id %r" % (where, fid))
        if len(name) < 2 or not (name.startswith('"') and name.endswith('"')):
            raise TableError("%s: name %r is not quoted" % (where, name))
        name = name[1:-1]
        if not name or '"' in name or any(ord(ch) < 32 or ord(ch) > 126 for ch in name):
            raise TableError("%s: bad name %r" % (where, name))
        if ftype not in PLAIN_TYPES and not PATTERN_TYPE.match(ftype):
            raise TableError("%s: unknown type %r" % (where, ftype))
        if not re.match(r"^[0-9]+$", width):
            raise TableError("%s: width %r is not an integer >= 0" % (where, width))
        defs.append((fid, name, ftype, int(width)))
    # The engine walks a dictionary from its last hit comparing ids without regard to case, so the
    # ids must rise strictly in that order (which also rules out duplicates).
    for prev, cur in zip(defs, defs[1:]):
        if prev[0].lower() >= cur[0].lower():
            raise TableError("version %d dictionary: %s follows %s (ids must be unique and ascending)"
                             % (version, cur[0], prev[0]))
    return defs


def c_string(text):
    """A C++ string literal holding text as Windows-1252 bytes; a hex escape followed by a hex digit
    closes the literal and opens a new one, since \\x would otherwise swallow the digit."""
    out = []
    after_hex = False
    for byte in text.encode("cp1252"):
        ch = chr(byte)
        if byte > 126 or byte < 32:
            out.append("\\x%02X" % byte)
            after_hex = True
            continue
        if after_hex and ch in "0123456789abcdefABCDEF":
            out.append('" "')
        after_hex = False
        if ch in '"\\':
            out.append("\\" + ch)
        elif ch == "?" and out and out[-1].endswith("?"):
            out.append("\\?")                # never a trigraph
        else:
            out.append(ch)
    return '"' + "".join(out) + '"'


def banner(name, what):
    return ("// relay/cdanet/%s -- %s; generated by scripts/gen_cdanet_tables.py, do not edit.\n"
            % (name, what))


def render_errors(defs):
    lines = [banner(OUTPUTS["errors"], "rows of the CDAnet error table (CDAnetErrDef), in lookup order")]
    for code, english, french, fields in defs:
        lines.append("{%d, %s, %s, %s},\n" % (code, c_string(english), c_string(french), c_string(fields)))
    lines.append("{0, nullptr, nullptr, nullptr},\n")
    return "".join(lines)


def render_dictionary(version, defs):
    lines = [banner(OUTPUTS[version], "rows of the CDAnet version %d field dictionary (CDAnetFldDef), sorted by id"
                    % version)]
    for fid, name, ftype, width in defs:
        lines.append("{%s, %s, %s, %d},\n" % (c_string(fid), c_string(name), c_string(ftype), width))
    lines.append("{nullptr, nullptr, nullptr, 0},\n")
    return "".join(lines)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description="Generate the CDAnet error table and field dictionaries.")
    parser.add_argument("tables", help="the Markdown tables of the CDAnet field dictionaries and error table")
    parser.add_argument("--out-dir", default=os.path.join(here, "..", "relay", "cdanet"))
    args = parser.parse_args()

    try:
        with open(args.tables, encoding="utf-8") as f:
            lines = f.read().split("\n")
        error_table, dict_tables = pick_tables(find_tables(lines))
        outputs = {OUTPUTS["errors"]: render_errors(parse_errors(error_table))}
        for version, table in sorted(dict_tables.items()):
            outputs[OUTPUTS[version]] = render_dictionary(version, parse_dictionary(version, table))
    except (OSError, UnicodeError, TableError) as e:
        print("gen_cdanet_tables: %s" % e, file=sys.stderr)
        return 1

    # Nothing is written until every table has passed, so a failed run leaves the old files whole.
    os.makedirs(args.out_dir, exist_ok=True)
    for name, text in outputs.items():
        path = os.path.join(args.out_dir, name)
        tmp = path + ".tmp"
        with open(tmp, "w", encoding="ascii", newline="\n") as f:
            f.write(text)
        os.replace(tmp, path)
        print("wrote %s (%d rows)" % (os.path.normpath(path), text.count("\n") - 2))
    return 0


if __name__ == "__main__":
    sys.exit(main())
