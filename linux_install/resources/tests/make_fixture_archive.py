#!/usr/bin/env python3
"""Writes the resource archive of the extraction tests.

  make_fixture_archive.py OUT.dat LIBRARY

Members: text files, a program, a loadable library (LIBRARY), a file whose
name holds ".so" in its middle, and a deflated member whose data is damaged
in its second half, so that a reader gets its first blocks and then fails.
"""
import random
import sys
import zipfile

out, library = sys.argv[1], sys.argv[2]
table = ('<?xml version="1.0" encoding="utf-8"?>\n<resource>\n'
         '\t<string name="brand_name">Corvane</string>\n'
         '\t<string name="product_short_name">Quillstream</string>\n'
         '</resource>\n')
rng = random.Random(7)
noise = bytes(rng.getrandbits(8) for _ in range(400000))
with zipfile.ZipFile(out, "w") as archive:
    archive.writestr("resource.xml", table, zipfile.ZIP_DEFLATED)
    archive.writestr("locales", "en")
    archive.writestr("notes.txt", "hello\n", zipfile.ZIP_DEFLATED)
    archive.writestr("gpg_public_key.txt", "-----BEGIN PGP PUBLIC KEY BLOCK-----\nkey\n", zipfile.ZIP_DEFLATED)
    archive.writestr("tool", "#!/bin/sh\necho tool\n", zipfile.ZIP_DEFLATED)
    archive.writestr("libfake.so.text", "not a library\n", zipfile.ZIP_DEFLATED)
    with open(library, "rb") as stream:
        archive.writestr("libempty.so", stream.read(), zipfile.ZIP_DEFLATED)
    archive.writestr("broken.bin", noise, zipfile.ZIP_STORED)
# Damage the stored member's bytes past its first 300000: the CRC fails when
# the reader reaches its end.
with open(out, "r+b") as stream:
    data = stream.read()
    start = data.index(noise[:64])
    stream.seek(start + 300000)
    stream.write(bytes(b ^ 0xFF for b in noise[300000:300016]))
