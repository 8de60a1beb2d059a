#!/usr/bin/env python3
"""Checks the relative links of every Markdown file in the tree: the file or directory each
points to exists, and an anchor (#name) names a heading of that file, spelt as GitHub spells
heading anchors. Links to other sites are not followed.

    check_links.py [SOURCE_DIR]
"""
import os
import re
import sys

LINK = re.compile(r"!?\[(?:[^\]\\]|\\.)*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")
SKIPPED_DIRS = {".git", "build"}


def anchors(path, cache={}):
    if path not in cache:
        found, counts, fenced = set(), {}, False
        with open(path, encoding="utf-8") as f:
            for line in f:
                if line.startswith("```"):
                    fenced = not fenced
                    continue
                m = None if fenced else HEADING.match(line)
                if not m:
                    continue
                text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", m.group(2))
                slug = re.sub(r"[^\w\- ]", "", text.lower().replace("`", "")).replace(" ", "-")
                n = counts.get(slug, 0)
                counts[slug] = n + 1
                found.add(slug if n == 0 else "%s-%d" % (slug, n))
        cache[path] = found
    return cache[path]


def links(path):
    fenced = False
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if line.startswith("```"):
                fenced = not fenced
            if fenced:
                continue
            for m in LINK.finditer(re.sub(r"`[^`]*`", "", line)):
                yield number, m.group(1)


def main():
    top = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else ".")
    faults = checked = 0
    for directory, subdirs, files in os.walk(top):
        subdirs[:] = sorted(d for d in subdirs if d not in SKIPPED_DIRS)
        for name in sorted(files):
            if not name.endswith(".md"):
                continue
            source = os.path.join(directory, name)
            for number, target in links(source):
                if re.match(r"^[a-z]+:", target):
                    continue
                checked += 1
                file_part, _, anchor = target.partition("#")
                dest = os.path.normpath(os.path.join(directory, file_part)) if file_part else source
                where = "%s:%d: %s" % (os.path.relpath(source, top), number, target)
                if not os.path.exists(dest):
                    print("%s: no such file" % where)
                    faults += 1
                elif anchor and (not dest.endswith(".md") or anchor not in anchors(dest)):
                    print("%s: no heading with that anchor" % where)
                    faults += 1
    print("%d relative links checked, %d broken" % (checked, faults))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
