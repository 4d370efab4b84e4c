#!/usr/bin/env python3
"""Writes the package archive that rpmvault carries in its ".zip" section.

The archive is written by hand rather than with zipfile so that every field
is under control: PKZIP 2.0 records, deflate for files with contents, stored
for directory entries and the empty root catalogue, a 36-byte NTFS time
stamp extra field on every entry, MS-DOS 6.3 as the creating system, entries
sorted by name without regard to case, and no archive comment, so that the
end record is the last 22 bytes. Offsets start at 0: once the archive is
placed into the section, they count from the start of the section.

  make_package_archive.py --rpms DIR --kernel-list FILE --out FILE [--rpm FILE]...

With --rpm, the archive carries the packages given (in that order in its
member list) in place of the demo bundle's; test bundles are made so.
"""

import argparse
import os
import struct
import sys
import time
import zlib

RPMS = [
    "QuillstreamAgent-12.5.12420-1.i386.rpm",
    "voltrap_modules-0.7.120-1.noarch.rpm",
    "voltrap26_modules-0.7.120-1.noarch.rpm",
    "dkms20-2.0.21-1.noarch.rpm",
    "dkms-2.2.0.3-99.noarch.rpm",
]
KERNEL_LIST = "voltrap26_modules.lst"
LOCALES = "en,en_GB,bg,cs,da,de,es,fr,ko,id,it,hu,ms,nl,ja,nb,pl,pt,pt_BR,ru,fi,sr,sv,tr,zh,zh_TW"
LANGUAGES = ["bg", "cs", "da", "de", "en_GB", "es", "fi", "fr", "hu", "id", "it", "ja", "ko",
             "ms", "nb", "nl", "pl", "pt", "pt_BR", "ru", "sr", "sv", "tr", "zh", "zh_TW"]
CATALOG = "rpmvault_AgentVarro.msg"
CATALOG_ENTRIES = 60

# Fixed time of every entry, so that the archive does not change between builds.
STAMP = int(os.environ.get("SOURCE_DATE_EPOCH", "1622548800"))


def version_file():
    lines = ["MAJOR_VERSION=12", "MINOR_VERSION=5", "BUILD_NUMBER=12420"] + [""] * 5
    return "".join(line + "\r\n" for line in lines).encode("ascii")


def member_list(rpms):
    # The four rows are indented, the file elements are not.
    text = '<?xml version="1.0" encoding="utf-8"?>\n<resource>\n'
    text += '\t<string name="CORVANE_INTERNAL"/>\n'
    text += '\t<string name="install_data_dir">AgentVarro</string>\n'
    text += '\t<string name="rpm_name32">CorvaneAgentVarroLinux</string>\n'
    text += '\t<string name="rpm_name64">CorvaneAgentVarroLinux64</string>\n'
    for name in rpms[:3] + [KERNEL_LIST] + rpms[3:] + ["Vers.ion"]:
        text += '<file href="%s"/>\n' % name
    text += "</resource>\n"
    return text.encode("utf-8")


EDITIONS = [
    ("Workstation", "workstation"), ("Server for Linux", "server-linux"),
    ("Virtual Edition", "virtual"), ("Advanced Server", "advanced-server"),
    ("Advanced Workstation", "advanced-workstation"), ("Small Business Server", "sbs"),
    ("Enterprise Server", "enterprise"), ("Cloud Backup", "cloud"),
    ("Disaster Recovery", "disaster-recovery"), ("Storage Node", "storage-node"),
    ("Management Server", "management-server"), ("Universal Restore", "universal-restore"),
    ("Deduplication", "deduplication"), ("Tape Support", "tape"),
    ("Online Backup", "online"), ("Data Center", "data-center"),
    ("Essentials", "essentials"), ("Standard", "standard"),
    ("Premium", "premium"), ("Trial", "trial"),
]


def catalog(language):
    """A catalogue in the core runtime's format: size word, entry count, one
    self-relative offset per entry, then NUL-terminated UTF-16LE texts."""
    texts = []
    for title, slug in EDITIONS:
        texts.append("Corvane Quillstream %s" % title)
        texts.append("Corvane Quillstream %s protects the files, volumes and applications of "
                     "this machine with scheduled and on-demand backups (%s)." % (title, language))
        texts.append("https://www.corvane.com/%s/products/quillstream/%s/" % (language.lower(), slug))
    assert len(texts) == CATALOG_ENTRIES
    header = 8 + 4 * CATALOG_ENTRIES
    body = b""
    offsets = []
    for index, text in enumerate(texts):
        offsets.append(header + len(body) - (8 + 4 * index))
        body += text.encode("utf-16-le") + b"\0\0"
    size = header + len(body)
    return struct.pack("<II", size, CATALOG_ENTRIES) + struct.pack("<%di" % CATALOG_ENTRIES, *offsets) + body


def dos_time(stamp):
    t = time.gmtime(stamp)
    return ((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec // 2),
            ((t.tm_year - 1980) << 9) | (t.tm_mon << 5) | t.tm_mday)


def ntfs_extra(stamp):
    filetime = (stamp + 11644473600) * 10000000
    # Tag 0x000A, reserved word, attribute 1 with modification, access and
    # creation times: 36 bytes in all.
    return struct.pack("<HHIHHQQQ", 0x000A, 32, 0, 0x0001, 24, filetime, filetime, filetime)


def write_archive(entries, out):
    """entries: (name, data or None for a directory, stored)."""
    mtime, mdate = dos_time(STAMP)
    extra = ntfs_extra(STAMP)
    central = b""
    blob = bytearray()
    for name, data, stored in entries:
        raw = name.encode("ascii")
        content = data or b""
        crc = zlib.crc32(content) & 0xFFFFFFFF
        if stored:
            method, packed = 0, content
        else:
            compressor = zlib.compressobj(9, zlib.DEFLATED, -15, 9)
            method, packed = 8, compressor.compress(content) + compressor.flush()
        if len(packed) >= 1 << 32 or len(content) >= 1 << 32 or len(blob) >= 1 << 32:
            sys.exit("archive too large for a ZIP without ZIP64 records: " + name)
        offset = len(blob)
        blob += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, method, mtime, mdate,
                            crc, len(packed), len(content), len(raw), len(extra))
        blob += raw + extra + packed
        attributes = 0x10 if data is None else 0x20
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x003F, 20, 0, method,
                               mtime, mdate, crc, len(packed), len(content), len(raw),
                               len(extra), 0, 0, 0, attributes, offset)
        central += raw + extra
    directory_offset = len(blob)
    blob += central
    blob += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries),
                        len(central), directory_offset, 0)
    temp = out + ".tmp"
    with open(temp, "wb") as stream:
        stream.write(blob)
        stream.flush()
        os.fsync(stream.fileno())
    os.replace(temp, out)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rpms", required=True)
    parser.add_argument("--kernel-list", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--rpm", action="append", default=[])
    args = parser.parse_args()

    paths = args.rpm or [os.path.join(args.rpms, name) for name in RPMS]
    names = [os.path.basename(path) for path in paths]
    resource = member_list(names)
    entries = []
    for name, path in zip(names, paths):
        with open(path, "rb") as stream:
            entries.append((name, stream.read(), False))
    with open(args.kernel_list, "rb") as stream:
        entries.append((KERNEL_LIST, stream.read(), False))
    entries.append(("Vers.ion", version_file(), False))
    entries.append(("locales", LOCALES.encode("ascii"), False))
    entries.append(("resource.xml", resource, False))
    entries.append((CATALOG, b"", True))
    for language in LANGUAGES:
        entries.append((language + "/", None, True))
        entries.append((language + "/" + CATALOG, catalog(language), False))
        entries.append((language + "/resource.xml", resource, False))
    entries.sort(key=lambda entry: entry[0].upper())
    assert len(entries) == 80 + len(names)
    write_archive(entries, args.out)


if __name__ == "__main__":
    main()
