#!/usr/bin/python3
"""Writes tests/lib/Common/data/language_de_golden.txt: the language file that
saving the culture "de" must produce for the items of kyxLocalizerTest's
golden case, built here from the file rules alone (UTF-16LE with BOM, 16
header lines of 92 characters ending in CR LF, entries sorted by key without
regard to case, CR LF between entries and none at the end, untranslated texts
marked "*** ")."""
import os

W = 92
header = ["#" * W]
for line in [
    "#",
    '#  Execute application with key "-lang xx" to create the language file',
    "#  Instead of xx please use 2-letters language code according to ISO 639-1 standard",
    "#",
    "#  * See list of ISO 631-1 language codes in Wikipedia",
    "#    https://en.wikipedia.org/wiki/List_of_ISO_639-1_codes",
    "#  * Leave format specifiers like  %d, %s, %2.2f, %2.2f%% in the same place in your",
    "#    translated string and in the same order!",
    "#  * Keep all line breaks where they occur in the text!",
    "#  * Try to translate a short word with a short word.",
    "#  * Keep case sensitivity of initial letters of a line.",
    "#  * For languages with non-Latin alphabets - save the file with Unicode encoding.",
    '#  * Lines beginning with "#" are comments.',
    "#",
]:
    assert len(line) <= W
    header.append(line.ljust(W))
header.append("#" * W)
assert len(header) == 16

# (key, comment, English default); an empty default is not written.
items = [
    ("SAlpha_Hello", "greeting at start", "Hello"),
    ("sAardvark", "", "A"),
    ("SBeta_Percent", "", "Level %2.2f%%"),
    ("SEmpty", "", ""),
    ("SDelta_Micro", "unit", "\u00b5s"),
    ("SGamma_Multi", "", "Line1\r\nLine2"),
]
items.sort(key=lambda it: it[0].lower())
entries = []
for key, comment, text in items:
    if not text:
        continue
    entry = ""
    if comment:
        entry += "# %s: %s\r\n" % (key, comment)
    entry += "%s=*** %s" % (key, text)
    entries.append(entry)
# The first sorted item is written, so entries are joined by CR LF alone.
assert items[0][2]
text = "".join(h + "\r\n" for h in header) + "\r\n".join(entries)
out = os.path.join(os.path.dirname(__file__), "..", "lib", "Common", "data", "language_de_golden.txt")
with open(out, "wb") as f:
    f.write(b"\xff\xfe" + text.encode("utf-16-le"))
