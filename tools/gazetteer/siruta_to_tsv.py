#!/usr/bin/python3
"""Builds the gazetteer text of Romanian localities from the SIRUTA register.

Usage: siruta_to_tsv.py DIR > data/gazetteer/localitati.tsv

DIR holds judete.csv, uat.csv, localitati.csv and metadata.json (UTF-8, NFC,
comma-below ș and ț, rows sorted by SIRUTA code). The output is the text the
program embeds: seven comment lines, one line per county, then one line per
administrative unit and locality in ascending SIRUTA order. The same input
always gives the same bytes.
"""
import csv
import json
import os
import sys
import unicodedata

TITLE = "# Localitățile României pentru instrumentul cauta_localitate (Corvane)."
ROW_FORMAT = ("# Rânduri: J<TAB>cod județ<TAB>nume județ  |  cod SIRUTA<TAB>TIP<TAB>cod județ"
              "<TAB>SIRUTA superior (gol la UAT)<TAB>nume<TAB>populație (gol dacă lipsește)")
ATTRIBUTION_MARK = "Attribution to keep wherever this data or a file derived from it is shipped:"

# Capital city: its county-level row and its administrative-unit row.
CAPITAL_COUNTY_CODE = 40
CAPITAL_NAME = "București"

# Connector words written in lower case when they are not a name's first word.
LOWER_WORDS = {"de", "din", "lui", "la", "pe", "cu", "sub"}

# Prefixes of unit names that the gazetteer leaves out.
UNIT_PREFIXES = ("MUNICIPIUL ", "ORAȘ ")
SECTOR_PREFIX = "BUCUREȘTI SECTORUL "

# Locality types left out when their name only repeats their unit's name:
# the main locality of a municipality (9), of a town (17), the commune seat (22).
REPEAT_TYPES = {9, 17, 22}


def fold(text):
    """Case- and diacritic-insensitive form: NFD, marks dropped, lower case."""
    decomposed = unicodedata.normalize("NFD", text)
    return "".join(c for c in decomposed if not unicodedata.combining(c)).lower()


def proper_part(part):
    return part[:1].upper() + part[1:].lower()


def proper_word(word):
    """Upper-cases the first letter of the word and of every part after - or ."""
    out = []
    start = True
    for ch in word:
        out.append(ch.upper() if start else ch.lower())
        start = ch in "-."
    return "".join(out)


def proper_case(name):
    words = name.split(" ")
    out = []
    for i, word in enumerate(words):
        if i > 0 and word.lower() in LOWER_WORDS:
            out.append(word.lower())
        else:
            out.append(proper_word(word))
    return " ".join(out)


def strip_prefix(name):
    if name.startswith(SECTOR_PREFIX):
        return "SECTORUL " + name[len(SECTOR_PREFIX):]
    for prefix in UNIT_PREFIXES:
        if name.startswith(prefix):
            return name[len(prefix):]
    return name


def read_rows(path):
    with open(path, encoding="utf-8", newline="") as f:
        return list(csv.DictReader(f))


def attribution(readme_path):
    with open(readme_path, encoding="utf-8") as f:
        text = f.read()
    at = text.index(ATTRIBUTION_MARK) + len(ATTRIBUTION_MARK)
    rest = text[at:]
    first = rest.index('"')
    last = rest.index('"', first + 1)
    return rest[first + 1:last]


def county_name(row):
    if int(row["judet_cod_numeric"]) == CAPITAL_COUNTY_CODE:
        return CAPITAL_NAME
    name = row["nume"]
    if name.startswith("JUDEȚUL "):
        name = name[len("JUDEȚUL "):]
    return proper_case(name)


def county_order(code):
    # 1-39, then 51 and 52, then the capital (40) last.
    return (1, code) if code == CAPITAL_COUNTY_CODE else (0, code)


def convert(src):
    meta = json.load(open(os.path.join(src, "metadata.json"), encoding="utf-8"))
    source = meta["sursa"]
    source_file = source["url"].rsplit("/", 1)[-1]

    counties = read_rows(os.path.join(src, "judete.csv"))
    units = read_rows(os.path.join(src, "uat.csv"))
    localities = read_rows(os.path.join(src, "localitati.csv"))

    out = [
        TITLE,
        "# " + attribution(os.path.join(src, "README.md")),
        "# Licența: " + source["license_url"],
        "# Modificări: nume cu majuscule și minuscule, ș și ț cu virgulă dedesubt, fără prefixele "
        "administrative (municipiul, oraș); o localitate care doar repetă numele unității ei "
        "administrative e omisă.",
        "# Populație: ediția aceasta nu conține populații (câmpul e gol pe toate rândurile).",
        "# Fișier sursă: " + source_file + " (SHA-256 " + source["sha256"] + ").",
        ROW_FORMAT,
    ]

    for row in sorted(counties, key=lambda r: county_order(int(r["judet_cod_numeric"]))):
        out.append("\t".join(["J", str(int(row["judet_cod_numeric"])), county_name(row)]))

    unit_names = {}
    for row in units:
        unit_names[row["siruta"]] = fold(strip_prefix(row["nume"]))

    lines = []
    for row in units:
        code = int(row["siruta"])
        tip = int(row["tip"])
        if tip == 9:
            name = CAPITAL_NAME
            parent = row["siruta_parinte"]
        else:
            name = proper_case(strip_prefix(row["nume"]))
            parent = "" if tip in (1, 2, 3, 4) else row["siruta_parinte"]
        lines.append((code, [str(code), str(tip), str(int(row["judet_cod_numeric"])), parent, name, ""]))
    for row in localities:
        tip = int(row["tip"])
        parent = row["siruta_parinte"]
        if tip in REPEAT_TYPES and fold(row["nume"]) == unit_names.get(parent):
            continue
        code = int(row["siruta"])
        lines.append((code, [str(code), str(tip), str(int(row["judet_cod_numeric"])), parent,
                             proper_case(row["nume"]), ""]))
    lines.sort(key=lambda item: item[0])
    out.extend("\t".join(fields) for _, fields in lines)
    return "".join(line + "\n" for line in out)


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: siruta_to_tsv.py DIR\n")
        return 2
    text = convert(argv[1])
    sys.stdout.buffer.write(text.encode("utf-8"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
