#!/usr/bin/python3
"""Checks a snapshot of the virtual camera's test card.

usage: check_card.py PICTURE WIDTH HEIGHT [REFERENCE]

The picture must be WIDTH x HEIGHT, show the card's eight colour bars in
order across its top three fifths and a grey ramp that rises from left to
right below them, and carry a frame number from 1 to 64 in its bottom row of
blocks. With REFERENCE (the same snapshot taken by another build), both must
be the same pixel for pixel. Prints each mismatch and exits 1.
"""
import sys

from PIL import Image

BARS = [(255, 255, 255), (255, 255, 0), (0, 255, 255), (0, 255, 0),
        (255, 0, 255), (255, 0, 0), (0, 0, 255), (0, 0, 0)]


def check(path, width, height):
    errors = []
    picture = Image.open(path).convert("RGB")
    if picture.size != (width, height):
        return None, [f"{path}: {picture.size[0]}x{picture.size[1]}, not {width}x{height}"]
    pixels = picture.load()
    for i, colour in enumerate(BARS):
        x = (2 * i + 1) * width // 16
        for y in (height // 10, height // 2):
            if pixels[x, y] != colour:
                errors.append(f"bar {i} at ({x}, {y}): {pixels[x, y]}, not {colour}")
    ramp_y = height * 27 // 40  # between 3/5 and 3/4 of the height
    greys = [pixels[x, ramp_y][0] for x in range(0, width, max(1, width // 8))]
    if greys != sorted(greys) or greys[-1] - greys[0] < 128:
        errors.append(f"the grey ramp at row {ramp_y} does not rise: {greys}")
    block_y = height - 1
    block = width // 16
    frame = 0
    for bit in range(16):
        level = pixels[bit * block + block // 2, block_y][0]
        if level not in (0x10, 0xC0):
            errors.append(f"frame-number block {bit}: level {level}")
        frame = frame << 1 | (level == 0xC0)
    if not 1 <= frame <= 64:
        errors.append(f"frame number {frame}, not from 1 to 64")
    return picture, errors


def main():
    path, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    picture, errors = check(path, width, height)
    if picture is not None and len(sys.argv) > 4:
        reference, reference_errors = check(sys.argv[4], width, height)
        errors += [f"reference: {e}" for e in reference_errors]
        if reference is not None and picture.tobytes() != reference.tobytes():
            errors.append(f"{path} differs from the reference {sys.argv[4]}")
    for error in errors:
        print(f"check_card: {error}")
    if errors:
        return 1
    print(f"check_card: {path}: {width}x{height} test card, all bars in place")
    return 0


if __name__ == "__main__":
    sys.exit(main())
