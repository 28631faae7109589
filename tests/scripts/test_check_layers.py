"""The layer check on small trees: a tree that keeps the table passes, and
each way of breaking it is reported for the file or target that breaks it."""

import importlib.util
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-layers.py")
loader_spec = importlib.util.spec_from_file_location("check_layers", SCRIPT)
check_layers = importlib.util.module_from_spec(loader_spec)
loader_spec.loader.exec_module(check_layers)

TABLE = """\
# Architecture

| layer | folders and units | target | may include | system libraries | holds |
|---|---|---|---|---|---|
| app | `app` | station | lib/Top, lib/Base, platform/rtl | — | the program |
| lib/Top | `lib/Top` | top | special, lib/Base, platform/rtl | — | upper units |
| special | `lib/Top/Special` | top | platform/rtl | — | a unit held lower than its folder |
| lib/Base | `lib/Base` | base | platform/rtl | — | lower units |
| platform/rtl | `platform/rtl` | prtl | — | libxml2, /proc | the run-time layer |

Text after the table.
"""

FILES = {
    "docs/architecture.md": TABLE,
    "platform/rtl/Xml.h": "#pragma once\n#include <string>\n",
    "platform/rtl/Xml.cpp": '#include "platform/rtl/Xml.h"\n#include <libxml/parser.h>\n'
                            'static const char* stat = "/proc/self/stat";\n',
    "lib/Base/Base.h": '#pragma once\n#include "platform/rtl/Xml.h"\n',
    "lib/Base/Base.cpp": '#include "lib/Base/Base.h"\n'
                         '// Reads no "/proc/self/cmdline" and calls no abi::__cxa_demangle( itself.\n'
                         '/* nor newlocale(), nor <cxxabi.h> */\n',
    "lib/Top/Special.h": '#pragma once\n#include "platform/rtl/Xml.h"\n',
    "lib/Top/Special.cpp": '#include "lib/Top/Special.h"\n',
    "lib/Top/Top.h": '#pragma once\n#include "lib/Top/Special.h"\n',
    "lib/Top/Top.cpp": '#include "lib/Top/Top.h"\n#include "lib/Base/Base.h"\n',
    "app/main.cpp": '#include "lib/Top/Top.h"\n#include "platform/rtl/Xml.h"\n#include <vector>\n',
    "tests/lib/Base/BaseTest.cpp": '#include <gtest/gtest.h>\n#include "lib/Base/Base.h"\n',
}

LINKS = {
    "prtl": ("platform/rtl", ["Threads::Threads", "PkgConfig::LIBXML2"], []),
    "base": ("lib/Base", ["prtl"], []),
    "top": ("lib/Top", ["base", "prtl"], []),
    # The program links the lower folder whole without including it.
    "station": ("app", ["top", "base", "prtl"], ["base"]),
    "test_base": ("tests/lib/Base", ["base", "GTest::gtest"], []),
}


def run_check(files_edit=None, links_edit=None):
    files = dict(FILES)
    files.update(files_edit or {})
    links = dict(LINKS)
    links.update(links_edit or {})
    with tempfile.TemporaryDirectory() as root:
        for rel, text in files.items():
            if text is None:
                continue
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        links_path = os.path.join(root, "links.txt")
        with open(links_path, "w", encoding="utf-8") as f:
            for name, (folder, deps, whole) in links.items():
                f.write(f"{name}\t{folder}\t{';'.join(deps)}\t{';'.join(whole)}\n")
        return check_layers.check(root, links_path)


class CheckLayersTest(unittest.TestCase):
    def test_tree_that_keeps_the_table_passes(self):
        errors, notes = run_check()
        self.assertEqual(errors, [])
        self.assertEqual(notes, [])

    def test_each_broken_rule_is_reported(self):
        base_cpp = FILES["lib/Base/Base.cpp"]
        cases = [
            ("upward include",
             {"lib/Base/Base.cpp": base_cpp + '#include "lib/Top/Top.h"\n'}, None,
             ["lib/Base/Base.cpp: includes lib/Top/Top.h from lib/Top, which lib/Base may not include"]),
            ("unit held below its folder includes the folder's other layer",
             {"lib/Top/Special.cpp": '#include "lib/Top/Special.h"\n#include "lib/Base/Base.h"\n'}, None,
             ["lib/Top/Special.cpp: includes lib/Base/Base.h from lib/Base, which special may not include"]),
            ("test of a lower folder includes an upper one",
             {"tests/lib/Base/BaseTest.cpp": '#include "lib/Top/Top.h"\n'}, None,
             ["tests/lib/Base/BaseTest.cpp: includes lib/Top/Top.h from lib/Top, which lib/Base may not include"]),
            ("Qt header outside platform",
             {"lib/Base/Base.h": '#pragma once\n#include <QtWidgets/QWidget>\n#include "platform/rtl/Xml.h"\n'}, None,
             ["lib/Base/Base.h: uses Qt (<QtWidgets/QWidget>), which lib/Base may not use"]),
            ("ALSA header in a test",
             {"tests/lib/Base/BaseTest.cpp": '#include <alsa/asoundlib.h>\n'}, None,
             ["tests/lib/Base/BaseTest.cpp: uses ALSA (<alsa/asoundlib.h>), which lib/Base may not use"]),
            ("read of /proc outside platform",
             {"lib/Base/Base.cpp": base_cpp + 'std::ifstream f("/proc/self/cmdline");\n'}, None,
             ['lib/Base/Base.cpp: uses /proc ("/proc/), which lib/Base may not use']),
            ("demangling outside platform",
             {"lib/Top/Top.cpp": FILES["lib/Top/Top.cpp"] + "#include <cxxabi.h>\n"
                                 "char* n = abi::__cxa_demangle(x, 0, 0, &s);\n"}, None,
             ["lib/Top/Top.cpp: uses C++ ABI (<cxxabi.h>), which lib/Top may not use",
              "lib/Top/Top.cpp: uses C++ ABI (abi::__cxa_demangle), which lib/Top may not use"]),
            ("C locale object outside platform",
             {"lib/Base/Base.cpp": base_cpp + "locale_t l = newlocale (LC_CTYPE_MASK, \"C\", 0);\n"}, None,
             ["lib/Base/Base.cpp: uses C locale objects (newlocale), which lib/Base may not use"]),
            ("system library outside the file without a layer",
             {"bench/Bench.cpp": "#include <zlib.h>\n"}, None,
             ["bench/Bench.cpp: uses zlib (<zlib.h>), outside platform/"]),
            ("platform layer uses a library its row does not give it",
             {"platform/rtl/Sound.cpp": "#include <alsa/asoundlib.h>\n"}, None,
             ["platform/rtl/Sound.cpp: uses ALSA (<alsa/asoundlib.h>), which platform/rtl may not use"]),
            ("target uses another without linking it",
             None, {"top": ("lib/Top", ["prtl"], [])},
             ["top: uses base (lib/Top/Top.cpp includes lib/Base/Base.h) without linking it"]),
            ("target links one it includes nothing from",
             {"lib/Top/Top.cpp": '#include "lib/Top/Top.h"\n'}, None,
             ["top: links base and includes nothing of it"]),
            ("program links a folder it neither includes nor takes whole",
             None, {"station": ("app", ["top", "base", "prtl"], [])},
             ["station: links base and includes nothing of it"]),
            ("link against the layering",
             None, {"base": ("lib/Base", ["prtl", "top"], [])},
             ["base: links top, which its layers may not include",
              "targets link in a cycle: base -> top -> base"]),
            ("system library linked by a layer without it",
             None, {"base": ("lib/Base", ["prtl", "PkgConfig::LIBXML2"], [])},
             ["base: links PkgConfig::LIBXML2 (libxml2), which its layers may not use"]),
            ("system library linked and unused",
             {"platform/rtl/Xml.cpp": '#include "platform/rtl/Xml.h"\n'}, None,
             ["prtl: links PkgConfig::LIBXML2 (libxml2) and uses nothing of it"]),
            ("table lets layers include each other",
             {"docs/architecture.md": TABLE.replace("| `lib/Base` | base | platform/rtl |",
                                                    "| `lib/Base` | base | lib/Top, platform/rtl |")}, None,
             ["layer table: layers include each other: lib/Top -> lib/Base -> lib/Top"]),
            ("table names an unknown layer and library",
             {"docs/architecture.md": TABLE.replace("| `lib/Base` | base | platform/rtl | — |",
                                                    "| `lib/Base` | base | lib/Nowhere, platform/rtl | GTK |")}, None,
             ["layer table: lib/Base may include unknown layer lib/Nowhere",
              "layer table: lib/Base names unknown system library GTK"]),
        ]
        for name, files_edit, links_edit, expected in cases:
            with self.subTest(name):
                errors, _ = run_check(files_edit, links_edit)
                self.assertEqual(errors, expected)

    def test_a_test_folder_with_its_own_row_keeps_that_row(self):
        table = TABLE.replace("| lib/Base | `lib/Base` |",
                              "| tests of lib/Base | `tests/lib/Base` | test_base | lib/Top, lib/Base, platform/rtl | — | "
                              "tests run against the upper folder |\n| lib/Base | `lib/Base` |")
        upward = {"docs/architecture.md": table,
                  "tests/lib/Base/BaseTest.cpp": '#include "lib/Top/Top.h"\n#include "lib/Base/Base.h"\n'}
        errors, _ = run_check(upward, {"test_base": ("tests/lib/Base", ["base", "top", "GTest::gtest"], [])})
        self.assertEqual(errors, [])
        # The row does not widen what the tested folder itself may include.
        errors, _ = run_check(dict(upward, **{"lib/Base/Base.cpp": FILES["lib/Base/Base.cpp"] + '#include "lib/Top/Top.h"\n'}))
        self.assertEqual(errors, ["lib/Base/Base.cpp: includes lib/Top/Top.h from lib/Top, which lib/Base may not include"])

    def test_document_without_the_table_fails(self):
        errors, _ = run_check({"docs/architecture.md": "# Architecture\n\nNo table.\n"})
        self.assertEqual(len(errors), 1)
        self.assertIn("no layer table", errors[0])

    def test_command_fails_exactly_when_a_rule_breaks(self):
        with tempfile.TemporaryDirectory() as root:
            for rel, text in FILES.items():
                os.makedirs(os.path.join(root, os.path.dirname(rel)), exist_ok=True)
                with open(os.path.join(root, rel), "w", encoding="utf-8") as f:
                    f.write(text)
            links = os.path.join(root, "links.txt")
            with open(links, "w", encoding="utf-8") as f:
                for name, (folder, deps, whole) in LINKS.items():
                    f.write(f"{name}\t{folder}\t{';'.join(deps)}\t{';'.join(whole)}\n")
            command = [sys.executable, SCRIPT, "--root", root, "--links", links]
            self.assertEqual(subprocess.run(command, capture_output=True).returncode, 0)
            with open(os.path.join(root, "lib/Base/Base.h"), "a", encoding="utf-8") as f:
                f.write('#include "lib/Top/Top.h"\n')
            result = subprocess.run(command, capture_output=True, text=True)
            self.assertEqual(result.returncode, 1)
            self.assertIn("lib/Base/Base.h: includes lib/Top/Top.h", result.stdout)


if __name__ == "__main__":
    unittest.main()
