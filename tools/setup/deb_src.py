#!/usr/bin/env python3
"""Turns the system's own apt sources into source-package sources, for ./web.sh's apt
configuration of its own (libxmp's source package): the same archives, mirrors or proxies, suites,
components and keys the system installs from, nothing named here.

  deb_src.py APT_ETC OUT_DIR

APT_ETC is the system's apt folder (/etc/apt): its sources.list (one-line format) and
sources.list.d/*.list and *.sources (deb822). Every enabled "deb" entry becomes a "deb-src" entry
with the same options, written to OUT_DIR/system.list and OUT_DIR/system.sources (either may be
empty). Exit status 0, or 1 with one line on standard error when the system has no such entry.
"""
import glob
import os
import sys


def one_line_entries(path):
    """The "deb" lines of a one-line sources file, as deb-src lines."""
    out = []
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                line = line.split("#", 1)[0].strip()
                words = line.split(None, 1)
                if len(words) == 2 and words[0] == "deb":
                    out.append("deb-src " + words[1])
    except OSError:
        pass
    return out


def deb822_stanzas(path):
    """The stanzas of a deb822 sources file whose Types include deb and that are not disabled,
    with Types set to deb-src; every other field (URIs, Suites, Signed-By, even an inline key) is
    kept as written."""
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
    except OSError:
        return []
    stanzas, current = [], []
    for line in text.splitlines() + [""]:
        if line.startswith("#"):
            continue
        if line.strip() == "":
            if current:
                stanzas.append(current)
            current = []
            continue
        if line[0] in " \t" and current:
            current[-1][1].append(line)   # a continuation line of the field before
        elif ":" in line:
            name, value = line.split(":", 1)
            current.append([name.strip(), [value.strip()]])
    out = []
    for fields in stanzas:
        lookup = {name.lower(): lines for name, lines in fields}
        types = " ".join(lookup.get("types", [""])).split()
        enabled = " ".join(lookup.get("enabled", ["yes"])).strip().lower()
        if "deb" not in types or enabled == "no" or "uris" not in lookup:
            continue
        lines = ["Types: deb-src"]
        for name, values in fields:
            if name.lower() == "types":
                continue
            lines.append(name + ":" + (" " + values[0] if values[0] else ""))
            lines.extend(values[1:])
        out.append("\n".join(lines))
    return out


def main():
    if len(sys.argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    etc, out_dir = sys.argv[1], sys.argv[2]
    lines = one_line_entries(os.path.join(etc, "sources.list"))
    stanzas = []
    for path in sorted(glob.glob(os.path.join(etc, "sources.list.d", "*.list"))):
        lines += one_line_entries(path)
    for path in sorted(glob.glob(os.path.join(etc, "sources.list.d", "*.sources"))):
        stanzas += deb822_stanzas(path)
    if not lines and not stanzas:
        sys.stderr.write("web.sh: no package archive in the system's apt sources (%s/sources.list, "
                         "%s/sources.list.d/*.sources): add the one this system installs from, "
                         "then run this again\n" % (etc, etc))
        return 1
    os.makedirs(out_dir, exist_ok=True)
    with open(os.path.join(out_dir, "system.list"), "w", encoding="utf-8") as f:
        f.write("".join(line + "\n" for line in lines))
    with open(os.path.join(out_dir, "system.sources"), "w", encoding="utf-8") as f:
        f.write("\n".join(stanza + "\n" for stanza in stanzas))
    return 0


if __name__ == "__main__":
    sys.exit(main())
