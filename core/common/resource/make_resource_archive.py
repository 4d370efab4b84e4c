#!/usr/bin/env python3
"""Assembles the installer's resource archive.

Root: the English string table resource.xml, the language list "locales",
and an empty tbsetup_AgentVarro.msg (the English catalogue is built into the
program). One directory per further language with that language's
resource.xml and its catalogue tbsetup_AgentVarro.msg, written by the
message-catalogue writer from the message table and the language's rows.
Further root members (the product description, private libraries, keys)
come from the --members list: one "name <TAB> file" per line.
Files are deflated; directory entries and empty files are stored.

  make_resource_archive.py --msgcat msgcat.py --table messages.tsv \
      --strings strings.tsv --catalogs catalogs.tsv --members members.tsv \
      --work DIR --out archive.zip
"""

import argparse
import os
import subprocess
import sys
import tempfile
import zipfile
from xml.sax.saxutils import escape, quoteattr

LOCALES = "en,en_GB,bg,cs,da,de,es,fr,ko,id,it,hu,ms,nl,ja,nb,pl,pt,pt_BR,ru,fi,sr,sv,tr,zh,zh_TW"
CATALOG = "tbsetup_AgentVarro.msg"
# Fixed entry time, so that the archive does not change between builds.
STAMP = (2021, 6, 1, 12, 0, 0)


def read_rows(path, columns):
    rows = []
    with open(path, encoding="utf-8") as stream:
        for number, line in enumerate(stream, 1):
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            fields = line.split("\t")
            if len(fields) != columns:
                sys.exit(f"{path}:{number}: expected {columns} tab-separated fields")
            rows.append(fields)
    return rows


def string_table(rows):
    text = '<?xml version="1.0" encoding="utf-8"?>\n<resource>\n'
    for name, value in rows:
        text += "\t<string name=%s>%s</string>\n" % (quoteattr(name), escape(value))
    text += "</resource>\n"
    return text.encode("utf-8")


def main():
    parser = argparse.ArgumentParser()
    for option in ("--msgcat", "--table", "--strings", "--catalogs", "--work", "--out"):
        parser.add_argument(option, required=True)
    parser.add_argument("--members")
    args = parser.parse_args()

    languages = [code for code in LOCALES.split(",") if code != "en"]
    english = []
    translated = {code: {} for code in languages}
    for language, name, value in read_rows(args.strings, 3):
        if language == "en":
            english.append((name, value))
        elif language in translated:
            translated[language][name] = value
        else:
            sys.exit(f"{args.strings}: unknown language {language}")
    overlays = {code: [] for code in languages}
    for language, number, kind, text in read_rows(args.catalogs, 4):
        if language not in overlays:
            sys.exit(f"{args.catalogs}: unknown language {language}")
        overlays[language].append("\t".join((number, kind, text)))

    os.makedirs(args.work, exist_ok=True)
    catalogs = {}
    for code in languages:
        overlay = os.path.join(args.work, code + ".tsv")
        with open(overlay, "w", encoding="utf-8") as stream:
            stream.write("\n".join(overlays[code]) + "\n")
        output = os.path.join(args.work, code + ".msg")
        subprocess.run([sys.executable, args.msgcat, "msg", "--table", args.table,
                        "--overlay", overlay, "--output", output], check=True)
        with open(output, "rb") as stream:
            catalogs[code] = stream.read()

    entries = [("resource.xml", string_table(english)),
               ("locales", LOCALES.encode("ascii")),
               (CATALOG, b"")]
    taken = {name for name, _ in entries}
    for name, path in read_rows(args.members, 2) if args.members else []:
        if not name or name.startswith("/") or ".." in name.split("/") or name in taken:
            sys.exit(f"{args.members}: bad or repeated member name {name!r}")
        taken.add(name)
        with open(path, "rb") as stream:
            entries.append((name, stream.read()))
    for code in languages:
        rows = [(name, translated[code].get(name, value)) for name, value in english]
        entries.append((code + "/", None))
        entries.append((code + "/resource.xml", string_table(rows)))
        entries.append((code + "/" + CATALOG, catalogs[code]))

    directory = os.path.dirname(os.path.abspath(args.out))
    handle, temp = tempfile.mkstemp(dir=directory, prefix=".resources.")
    try:
        with os.fdopen(handle, "wb") as stream:
            with zipfile.ZipFile(stream, "w") as archive:
                for name, data in entries:
                    info = zipfile.ZipInfo(name, STAMP)
                    if data is None:
                        info.external_attr = (0o40755 << 16) | 0x10
                        archive.writestr(info, b"", zipfile.ZIP_STORED)
                    elif not data:
                        archive.writestr(info, b"", zipfile.ZIP_STORED)
                    else:
                        info.external_attr = 0o100644 << 16
                        archive.writestr(info, data, zipfile.ZIP_DEFLATED, 9)
            stream.flush()
            os.fsync(stream.fileno())
        os.replace(temp, args.out)
    except BaseException:
        os.unlink(temp)
        raise


if __name__ == "__main__":
    main()
