# Copies a library with its import of libabsent_library renamed to a name holding an ANSI
# escape, BEL and a byte that is no UTF-8 (the same length, so nothing else in the file moves),
# for the tests of how modhost shows the names a library file holds.
# Usage: python3 rename_import.py SOURCE COPY
import sys

IMPORTED = b"libabsent_library."
HOSTILE = b"lib\x1b[31m\x07\xffabsent_."
assert len(IMPORTED) == len(HOSTILE)

source, copy = sys.argv[1], sys.argv[2]
with open(source, "rb") as file:
    data = file.read()
if IMPORTED not in data:
    sys.exit(f"{source} does not import libabsent_library")
with open(copy, "wb") as file:
    file.write(data.replace(IMPORTED, HOSTILE))
