#!/usr/bin/env python3
"""Regenerates config/MANIFEST.txt: one FILE line per carried configuration
file with its role, true size in bytes, SHA-256 and the path it had in the
legacy installation. Run it after every change to a file in config/.

    python3 tools/config/make_manifest.py          # rewrite the manifest
    python3 tools/config/make_manifest.py --check  # exit 1 if it is stale
"""
import hashlib
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
CONFIG = ROOT / "config"
HOME = "C:\\Raz Azovuz Avudar-CIP4(PPF)"

# Path inside config/ -> role. "read" files steer the conversion; the
# "reference" files are what Diduvoz last wrote, kept for comparison.
ROLES = {
    "diduvoz.dat": "read",
    "ryobi52x.hw": "read",
    "Presses/Ryobi/RyobiPress520.cfg": "read",
    "Specials.cfg": "read",
    "diduvoz.cfg": "read",
    "cmnd.hw": "reference",
    "cmnd.cfg": "reference",
}

HEADER = """\
Inkhaven carried configuration
Copies of the configuration files of one installation of the legacy suite,
whose home folder was C:\\Raz Azovuz Avudar-CIP4(PPF). Each FILE line gives,
separated by TABs: FILE, the path in this folder, the role (read: steers the
conversion; reference: written by Diduvoz, kept for comparison), the size in
bytes, the SHA-256 and the path in the installation.
Regenerate with tools/config/make_manifest.py after changing any file.

"""


def manifest() -> str:
    lines = []
    for rel, role in ROLES.items():
        data = (CONFIG / rel).read_bytes()
        original = HOME + "\\" + rel.replace("/", "\\")
        sha = hashlib.sha256(data).hexdigest()
        lines.append("\t".join(["FILE", rel, role, str(len(data)), sha, original]))
    return HEADER + "\n".join(lines) + "\n"


def main() -> int:
    text = manifest()
    target = CONFIG / "MANIFEST.txt"
    if "--check" in sys.argv[1:]:
        if not target.is_file() or target.read_text(encoding="utf-8") != text:
            print("config/MANIFEST.txt is stale; run tools/config/make_manifest.py", file=sys.stderr)
            return 1
        return 0
    target.write_bytes(text.encode("utf-8"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
