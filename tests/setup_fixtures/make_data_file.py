#!/usr/bin/env python3
"""Writes a resource data file for a copy of the installer: the installer's
resource archive with install.xml replaced, so that the copy (beside which
the file lies as <program>.dat) reads another product description.

  make_data_file.py ARCHIVE INSTALL_XML OUT
"""

import os
import sys
import zipfile


def main():
    archive, install_xml, out = sys.argv[1:4]
    temp = out + ".tmp"
    with zipfile.ZipFile(archive) as source, zipfile.ZipFile(temp, "w", zipfile.ZIP_DEFLATED) as target:
        for info in source.infolist():
            if info.filename != "install.xml":
                target.writestr(info, source.read(info))
        with open(install_xml, "rb") as stream:
            target.writestr(zipfile.ZipInfo("install.xml", (2021, 6, 1, 12, 0, 0)), stream.read(),
                            zipfile.ZIP_DEFLATED)
    os.chmod(temp, 0o644)
    os.replace(temp, out)


if __name__ == "__main__":
    main()
