#!/usr/bin/env python3
"""Writes a resource archive for a variant of the installer: the installer's
own archive with its product description changed. A copy of the program
reads it when it lies beside the copy as <program>.dat; a program can also
carry it as its own archive.

  make_data_file.py ARCHIVE OUT [--component NAME TITLE]... [--pdb-installer]
                    [--without-registry-values]

--component adds a component after the shipped ones (its package NAME must
be in the bundle the test installs); --pdb-installer adds the pdb_installer
parameter; --without-registry-values drops the components' reg-value
elements.
"""

import argparse
import os
import re
import zipfile

STAMP = (2021, 6, 1, 12, 0, 0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("archive")
    parser.add_argument("out")
    parser.add_argument("--component", nargs=2, action="append", default=[], metavar=("NAME", "TITLE"))
    parser.add_argument("--pdb-installer", action="store_true")
    parser.add_argument("--without-registry-values", action="store_true")
    args = parser.parse_args()

    with zipfile.ZipFile(args.archive) as source:
        description = source.read("install.xml").decode("utf-8")
        if args.without_registry_values:
            description = re.sub(r"[ \t]*<reg-value>.*?</reg-value>\n?", "", description, flags=re.S)
        added = ""
        if args.pdb_installer:
            added += "\t<pdb_installer />\n"
        for name, title in args.component:
            added += '\t<feature_def name="%s">\n\t\t<title>%s</title>\n\t</feature_def>\n' % (name, title)
        end = description.rindex("</msidb>")
        description = description[:end] + added + description[end:]
        temp = args.out + ".tmp"
        with zipfile.ZipFile(temp, "w", zipfile.ZIP_DEFLATED) as target:
            for info in source.infolist():
                if info.filename != "install.xml":
                    target.writestr(info, source.read(info))
            target.writestr(zipfile.ZipInfo("install.xml", STAMP), description.encode("utf-8"),
                            zipfile.ZIP_DEFLATED)
    os.chmod(temp, 0o644)
    os.replace(temp, args.out)


if __name__ == "__main__":
    main()
