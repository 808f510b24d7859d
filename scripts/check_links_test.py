#!/usr/bin/env python3
"""Cases for check_links.py: GitHub's anchors, and which links count as broken."""
import os
import tempfile
import unittest

import check_links

ANCHORS = [
    # heading as written, the anchor GitHub gives it
    ("The two commands", "the-two-commands"),
    ("The start-up cache: Startup-Cache=", "the-start-up-cache-startup-cache"),
    ("Would it start? A dry run", "would-it-start-a-dry-run"),
    ("The test-mode flag and DEBUG_LAUNCHER", "the-test-mode-flag-and-debug_launcher"),
    ("The .ini", "the-ini"),
    ("JDK 13 to 18: make the archive once, then name it", "jdk-13-to-18-make-the-archive-once-then-name-it"),
    ("`Vm=` and `Class-Path=`", "vm-and-class-path"),
    ("What [the install](x.md) checks", "what-the-install-checks"),
    ("Bad input: how it is tested", "bad-input-how-it-is-tested"),
    ("Größe und Ärger", "größe-und-ärger"),
    ("Two  blanks", "two--blanks"),
]

PAGE = """# Guide

## Results

## Results

## `Startup-Cache=`

```
## Not a heading
[inside a code block](missing.md)
```

Text with `[a code span](missing.md)` in it.
"""

# (link as written in other.md, whether check_links takes it for broken)
LINKS = [
    ("[ok](guide.md)", False),
    ("[ok](guide.md#guide)", False),
    ("[ok](guide.md#results)", False),
    ("[ok](guide.md#results-1)", False),
    ("[ok](guide.md#startup-cache)", False),
    ("[ok](sub/)", False),
    ("[ok](#other)", False),
    ("[ok](https://example.com/none.md#none)", False),
    ("[ok](<guide.md>)", False),
    ('[ok](guide.md "a title")', False),
    ("[broken](guid.md)", True),
    ("[broken](guide.md#results-2)", True),
    ("[broken](guide.md#not-a-heading)", True),
    ("[broken](guide.md#Results)", True),
    ("[broken](#nowhere)", True),
    ("[broken](/guide.md)", True),
    ("[broken](sub/#x)", True),
    ("![broken](missing.png)", True),
    ("[broken `code` text](missing.md)", True),
]


class Anchors(unittest.TestCase):
    def test_headings(self):
        for heading, anchor in ANCHORS:
            with self.subTest(heading=heading):
                self.assertEqual(check_links.anchor_of(heading.replace("`", "")), anchor)

    def test_repeated_headings_and_code_blocks(self):
        self.assertEqual(check_links.heading_anchors(PAGE),
                         {"guide", "results", "results-1", "startup-cache"})


class Links(unittest.TestCase):
    def test_each_link(self):
        for link, broken in LINKS:
            with self.subTest(link=link), tempfile.TemporaryDirectory() as root:
                os.mkdir(os.path.join(root, "sub"))
                with open(os.path.join(root, "guide.md"), "w", encoding="utf-8") as f:
                    f.write(PAGE)
                with open(os.path.join(root, "other.md"), "w", encoding="utf-8") as f:
                    f.write(f"# Other\n\nSee {link}.\n")
                problems = check_links.broken_links(root)
                self.assertEqual(bool(problems), broken, problems)
                if broken:
                    self.assertTrue(problems[0].startswith("other.md:3: "), problems)

    def test_build_folder_is_not_read(self):
        with tempfile.TemporaryDirectory() as root:
            os.mkdir(os.path.join(root, "build"))
            with open(os.path.join(root, "build", "notes.md"), "w", encoding="utf-8") as f:
                f.write("[broken](missing.md)\n")
            self.assertEqual(check_links.broken_links(root), [])


if __name__ == "__main__":
    unittest.main()
