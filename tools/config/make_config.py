#!/usr/bin/env python3
"""Writes the carried legacy configuration files into config/ from the
readable copies in tools/config/sources/ (UTF-8 text with LF line ends).

The legacy programs read most of these files as UTF-16LE with a byte-order
mark and CR LF line ends, and two of them as single-byte text with CR LF, so
the readable copies are converted here rather than edited in their binary
form. Run tools/config/make_manifest.py afterwards so that MANIFEST.txt
lists the new sizes and hashes.

    python3 tools/config/make_config.py          # rewrite config/
    python3 tools/config/make_config.py --check  # exit 1 if config/ differs
"""
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
SOURCES = ROOT / "tools" / "config" / "sources"
CONFIG = ROOT / "config"

# Path inside config/ -> encoding of the carried file.
FILES = {
    "diduvoz.dat": "utf-16le-bom",
    "ryobi52x.hw": "utf-16le-bom",
    "Presses/Ryobi/RyobiPress520.cfg": "utf-16le-bom",
    "Specials.cfg": "cp1252",
    "diduvoz.cfg": "cp1252",
    "cmnd.hw": "utf-16le-bom",
    "cmnd.cfg": "utf-16le-bom",
}


def encode(text: str, encoding: str) -> bytes:
    text = text.replace("\r\n", "\n").replace("\n", "\r\n")
    if encoding == "utf-16le-bom":
        return b"\xff\xfe" + text.encode("utf-16-le")
    return text.encode(encoding)


def main() -> int:
    check = "--check" in sys.argv[1:]
    stale = []
    for rel, encoding in FILES.items():
        text = (SOURCES / rel).read_text(encoding="utf-8")
        data = encode(text, encoding)
        target = CONFIG / rel
        if check:
            if not target.is_file() or target.read_bytes() != data:
                stale.append(rel)
            continue
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(data)
    if stale:
        print("config/ differs from tools/config/sources: " + ", ".join(stale), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
