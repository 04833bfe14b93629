#!/usr/bin/python3
"""Cuts the QR code out of a page screenshot and writes the three images a reader must decode:
the code as the screen shows it, scaled to 60 % with a smooth filter, and blurred by one pixel then
scaled to 60 %. Usage: qr_variants.py SCREENSHOT LEFT TOP RIGHT BOTTOM OUTDIR (device pixels)."""
import sys

from PIL import Image, ImageFilter


def main() -> None:
    shot, left, top, right, bottom, out = sys.argv[1], *map(int, sys.argv[2:6]), sys.argv[6]
    code = Image.open(shot).convert("L").crop((left, top, right, bottom))
    small = (round(code.width * 0.6), round(code.height * 0.6))
    code.save(f"{out}/qr-100.png")
    code.resize(small, Image.LANCZOS).save(f"{out}/qr-60.png")
    code.filter(ImageFilter.GaussianBlur(1)).resize(small, Image.LANCZOS).save(f"{out}/qr-60-blur.png")


if __name__ == "__main__":
    main()
