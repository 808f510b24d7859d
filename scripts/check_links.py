#!/usr/bin/env python3
"""Checks that every relative link in the checkout's Markdown files leads somewhere.

    scripts/check_links.py [<checkout>]

A link's file must exist beside the file that links to it, and its anchor (`#...`) must be a heading
of the Markdown file it names, spelled as GitHub spells a heading's anchor. Links to other sites are
not followed, and a link written from the root (`/docs/x.md`) counts as broken: on GitHub it would
leave the repository. Links inside code blocks and code spans are no links. Prints one line per broken
link and ends with status 1 when there is one.
"""
import os
import re
import sys

SKIPPED_FOLDERS = {".git", "build"}
FENCE = re.compile(r"^ {0,3}(```|~~~)")
HEADING = re.compile(r"^ {0,3}(#{1,6})\s+(.*?)\s*#*\s*$")
CODE_SPAN = re.compile(r"(`+)(.+?)\1")
# [text](target) and ![alt](target); the text may hold code spans and one level of brackets.
LINK = re.compile(r"!?\[(?:[^\[\]]|\[[^\]]*\])*\]\(\s*(<[^>]*>|[^)\s]+)(?:\s+\"[^\"]*\")?\s*\)")
SCHEME = re.compile(r"^[a-zA-Z][a-zA-Z0-9+.-]*:")


def anchor_of(heading):
    """The anchor GitHub gives a heading: the text without its markup, lower case, without
    punctuation, each blank a '-'."""
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", heading)  # a link's text stays
    text = text.lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def outside_code_blocks(text):
    """The lines outside fenced code blocks, with their numbers, as written."""
    fence = None
    for number, line in enumerate(text.split("\n"), 1):
        opening = FENCE.match(line)
        if fence:
            if opening and opening.group(1) == fence:
                fence = None
            continue
        if opening:
            fence = opening.group(1)
            continue
        yield number, line


def markdown_lines(text):
    """The lines outside fenced code blocks, with their numbers, code spans blanked out."""
    for number, line in outside_code_blocks(text):
        yield number, CODE_SPAN.sub(lambda m: " " * len(m.group(0)), line)


def raw_headings(text):
    """Headings with their code spans' text, for anchors: code spans name keys and options."""
    for _, line in outside_code_blocks(text):
        heading = HEADING.match(line)
        if heading:
            yield heading.group(2).replace("`", "")


def heading_anchors(text):
    seen = {}
    found = set()
    for heading in raw_headings(text):
        anchor = anchor_of(heading)
        count = seen.get(anchor, 0)
        seen[anchor] = count + 1
        found.add(anchor if count == 0 else f"{anchor}-{count}")
    return found


def links(text):
    """(line number, target) of each link outside code."""
    for number, line in markdown_lines(text):
        for link in LINK.finditer(line):
            target = link.group(1)
            if target.startswith("<"):
                target = target[1:-1]
            yield number, target


def broken_links(root):
    """One text for each link under root that leads nowhere, in file and line order."""
    files = []
    for folder, folders, names in os.walk(root):
        folders[:] = sorted(f for f in folders if f not in SKIPPED_FOLDERS)
        files += [os.path.join(folder, n) for n in sorted(names) if n.endswith(".md")]
    anchor_cache = {}

    def anchors_of(path):
        if path not in anchor_cache:
            with open(path, encoding="utf-8") as f:
                anchor_cache[path] = heading_anchors(f.read())
        return anchor_cache[path]

    problems = []
    for path in files:
        with open(path, encoding="utf-8") as f:
            text = f.read()
        where = os.path.relpath(path, root)
        for number, target in links(text):
            if SCHEME.match(target):
                continue
            if target.startswith("/"):
                problems.append(f"{where}:{number}: {target}: written from the root, not relative")
                continue
            file_part, _, anchor = target.partition("#")
            linked = os.path.normpath(os.path.join(os.path.dirname(path), file_part)) if file_part else path
            if not os.path.exists(linked):
                problems.append(f"{where}:{number}: {target}: no such file")
                continue
            if anchor and not linked.endswith(".md"):
                problems.append(f"{where}:{number}: {target}: an anchor into a file that is not Markdown")
            elif anchor and anchor not in anchors_of(linked):
                problems.append(f"{where}:{number}: {target}: no heading with the anchor #{anchor}")
    return problems


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    problems = broken_links(os.path.abspath(root))
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
