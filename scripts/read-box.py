#!/usr/bin/python3
"""Reads a box of one field of a dataset from a Pelyx data server, at a chosen level, into a
numpy array of shape (z, y, x, components) and saves it as a .npy file.

Usage: read-box.py SERVER DATASET FIELD "X1 X2 Y1 Y2 [Z1 Z2]" LEVEL OUT.npy
Example: read-box.py http://127.0.0.1:10000 sample rgb "0 200 0 149" 14 coarse.npy
"""
import sys
import urllib.error
import urllib.parse
import urllib.request
import zlib

import numpy

TYPES = {"int8": "i1", "uint8": "u1", "int16": "<i2", "uint16": "<u2", "int32": "<i4",
         "uint32": "<u4", "int64": "<i8", "uint64": "<u8", "float32": "<f4", "float64": "<f8"}


def header(server, dataset):
    """The dataset's .idx text as a dict: keyword (without parentheses) -> its lines."""
    text = urllib.request.urlopen(f"{server}/{dataset}/readidx").read().decode()
    sections, key = {}, None
    for line in text.splitlines():
        if line.startswith("(") and line.endswith(")"):
            key = line[1:-1]
            sections[key] = []
        elif key is not None:
            sections[key].append(line)
    return sections


def field_type(sections, name):
    """(numpy type, components) of the field: "rgb 3*uint8 compressed" gives ("u1", 3)."""
    for field in " ".join(sections["fields"]).split(" + "):
        words = field.split()
        if words[0] == name:
            components, type_name = words[1].split("*")
            return numpy.dtype(TYPES[type_name]), int(components)
    sys.exit(f"no field {name}")


def samples_per_axis(pattern, level, first, last):
    """Samples of [first, last] along each axis at level: the multiples of the axis's stride,
    2 to the number of the axis's digits in the pattern after the level's."""
    counts = []
    for axis, (p1, p2) in enumerate(zip(first, last)):
        stride = 2 ** pattern[level:].count(str(axis))
        counts.append(p2 // stride - -(-p1 // stride) + 1)
    return counts


def read_box(server, dataset, field, box, level):
    sections = header(server, dataset)
    pattern = sections["bits"][0][1:]  # the digits after the lead letter
    if "{" in pattern:
        sys.exit("a pattern with a repeated group is not handled here")
    dtype, components = field_type(sections, field)
    numbers = [int(n) for n in box.split()] + [0, 0]
    first, last = numbers[0:6:2], numbers[1:6:2]  # x1 x2 y1 y2 z1 z2: first and last corner
    nx, ny, nz = samples_per_axis(pattern, level, first, last)

    session = urllib.request.urlopen(f"{server}/createsession").headers["session"]
    query = urllib.parse.urlencode({
        "session": session, "mode": 1, "maxh": len(pattern), "fromh": 0, "toh": level,
        "field": field, "box": " ".join(map(str, first + last)), "compression": "zip"})
    try:
        answer = urllib.request.urlopen(f"{server}/{dataset}/getdata?{query}")
    except urllib.error.HTTPError as refusal:  # 404: the query cannot be made
        sys.exit(f"refused: {refusal}")
    body = answer.read()
    packed = body[:int(answer.headers["pelyx-buffer-size"])]
    raw_size = nx * ny * nz * components * dtype.itemsize
    if answer.headers["pelyx-compression"] == "zip" and len(packed) < raw_size:
        packed = zlib.decompress(packed)
    return numpy.frombuffer(packed, dtype).reshape(nz, ny, nx, components)


if __name__ == "__main__":
    if len(sys.argv) != 7:
        sys.exit(__doc__)
    server, dataset, field, box, level, out = sys.argv[1:]
    samples = read_box(server, dataset, field, box, int(level))
    numpy.save(out, samples)
    print(f"{out}: shape {samples.shape} of {samples.dtype}, "
          f"from {samples.min()} to {samples.max()}")
