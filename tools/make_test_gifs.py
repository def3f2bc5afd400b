#!/usr/bin/python3
"""Test images for tests/io/GifGridReaderTest.cpp, with Pillow as the oracle.

Usage: make_test_gifs.py OUTPUT_DIR

Writes NAME.gif and NAME.txt for every case. NAME.txt holds "width height"
and then the palette indices of the screen, row by row from the top, as an
independent decoder (Pillow) reads them; for files with several images the
indices are those of the last image, which covers the changed screen parts.

Pillow always writes 8-bit LZW data, so a small encoder below writes the
other minimum code sizes (2 to 7), odd sub-block sizes, all extension kinds,
and 12-bit codes with and without a clear code once the table is full.
Pillow decodes those files too, so the encoder itself is checked.
"""
import os
import random
import sys

import numpy as np
from PIL import Image

LONGEST_CODE = 12


def lzw_codes(pixels, m, clear_when_full=True):
    """GIF LZW codes with their bit sizes for a sequence of pixel indices."""
    clear, end = 1 << m, (1 << m) + 1
    out = []
    size = m + 1
    # code table size as the decoder sees it: it adds an entry with every
    # code except the first of a run, one step after the encoder
    decoder_entries = end + 1
    run_start = True

    def write(code):
        nonlocal size, decoder_entries, run_start
        out.append((code, size))
        if code == clear:
            size, decoder_entries, run_start = m + 1, end + 1, True
            return
        if run_start:
            run_start = False
            return
        if decoder_entries < (1 << LONGEST_CODE):
            decoder_entries += 1
            if decoder_entries == (1 << size) and size < LONGEST_CODE:
                size += 1

    def reset():
        return {}, end + 1

    table, next_code = reset()
    write(clear)
    prefix = None
    for px in pixels:
        if prefix is None:
            prefix = px
            continue
        key = (prefix, px)
        if key in table:
            prefix = table[key]
            continue
        write(prefix)
        if next_code < (1 << LONGEST_CODE):
            table[key] = next_code
            next_code += 1
        elif clear_when_full:
            write(clear)
            table, next_code = reset()
        prefix = px
    if prefix is not None:
        write(prefix)
    write(end)
    return out


def pack(codes):
    data = bytearray()
    acc = bits = 0
    for code, size in codes:
        acc |= code << bits
        bits += size
        while bits >= 8:
            data.append(acc & 0xFF)
            acc >>= 8
            bits -= 8
    if bits:
        data.append(acc & 0xFF)
    return bytes(data)


def sub_blocks(data, sizes):
    out = bytearray()
    i = k = 0
    while i < len(data):
        n = sizes[k % len(sizes)]
        k += 1
        out.append(len(data[i:i + n]))
        out += data[i:i + n]
        i += n
    out.append(0)
    return bytes(out)


def word(v):
    return bytes((v & 0xFF, v >> 8))


def own_gif(a, m, extensions=b"", sizes=(255,), clear_when_full=True):
    """A GIF with a global colour table of 2**m entries and one image."""
    h, w = a.shape
    head = b"GIF89a" + word(w) + word(h) + bytes((0x80 | (m - 1), 0, 0))
    palette = bytes(random.Random(m).randrange(256) for _ in range(3 * (1 << m)))
    codes = lzw_codes([int(v) for v in a.flatten()], m, clear_when_full)
    image = b"," + word(0) + word(0) + word(w) + word(h) + b"\x00" + bytes((m,))
    return head + palette + extensions + image + sub_blocks(pack(codes), sizes) + b";"


EXTENSIONS = (
    b"!\xfe" + sub_blocks(b"made for a grid reader test", (5, 255))
    + b"!\x01" + sub_blocks(b"\x00\x00\x00\x00\x10\x00\x10\x00\x08\x08\x01\x00", (12,))[:-1]
    + sub_blocks(b"plain text", (255,))
    + b"!\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"
    + b"!\xf9\x04\x00\x00\x00\x00\x00"
)


def pil_image(a):
    im = Image.fromarray(a.astype(np.uint8), "P")
    im.putpalette([v for i in range(256) for v in (i, 255 - i, (7 * i) % 256)])
    return im


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    rng = np.random.RandomState(20240611)
    cases = {}

    # written by Pillow (always 8-bit codes)
    cases["pil_ramp_4x3"] = ("pil", np.array([[0, 1, 2, 3], [3, 2, 1, 0], [1, 1, 2, 2]]), {})
    cases["pil_random_256x256"] = (
        "pil", rng.randint(0, 256, (256, 256)), dict(comment=b"random indices", loop=0, transparency=255))
    yy, xx = np.mgrid[0:200, 0:300]
    cases["pil_smooth_300x200"] = ("pil", (xx // 7 + yy // 11) % 256, {})
    cases["pil_column_1x70"] = ("pil", rng.randint(0, 256, (70, 1)), {})
    cases["pil_row_90x1"] = ("pil", rng.randint(0, 256, (1, 90)), {})
    # Pillow interlaces images of 16 pixels and more in both directions
    cases["pil_interlaced_37x29"] = ("pil_interlaced", rng.randint(0, 12, (29, 37)), {})
    # by our own encoder
    cases["own_m2_13x7"] = ("own", rng.randint(0, 2, (7, 13)), dict(m=2, sizes=(1, 2, 3)))
    cases["own_m3_40x25"] = ("own", rng.randint(0, 8, (25, 40)), dict(m=3, extensions=EXTENSIONS, sizes=(7, 200)))
    cases["own_m4_runs_64x50"] = ("own", np.repeat(rng.randint(0, 16, (50, 8)), 8, axis=1), dict(m=4))
    cases["own_m5_200x150"] = ("own", rng.randint(0, 32, (150, 200)), dict(m=5, sizes=(254, 255, 1)))
    cases["own_m7_full_table_no_clear_180x160"] = (
        "own", rng.randint(0, 128, (160, 180)), dict(m=7, clear_when_full=False))
    cases["own_m8_uniform_255_50x40"] = ("own", np.full((40, 50), 255), dict(m=8))

    for name, (kind, a, opts) in cases.items():
        path = os.path.join(out, name + ".gif")
        if kind == "own":
            with open(path, "wb") as f:
                f.write(own_gif(a, **opts))
        else:
            pil_image(a).save(path, interlace=(kind == "pil_interlaced"), optimize=False, **opts)
        decoded = np.array(Image.open(path))
        if not np.array_equal(decoded, a):
            sys.exit(name + ": Pillow does not read back the indices written")
        write_indices(os.path.join(out, name + ".txt"), decoded)

    # two images: the second only covers the changed block, at its own position
    first = rng.randint(0, 250, (30, 40))
    second = first.copy()
    second[10:14, 5:9] = 251
    path = os.path.join(out, "pil_two_frames_40x30.gif")
    pil_image(first).save(path, save_all=True, append_images=[pil_image(second)], interlace=False, optimize=False)
    write_indices(os.path.join(out, "pil_two_frames_40x30.txt"), second)


def write_indices(path, a):
    h, w = a.shape
    with open(path, "w") as f:
        f.write("%d %d\n" % (w, h))
        for row in a:
            f.write(" ".join(str(int(v)) for v in row) + "\n")


if __name__ == "__main__":
    main()
