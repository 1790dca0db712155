#!/usr/bin/env python3
"""Runs scripts/check_layers.py over small trees made for each case."""

import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check_layers.py")

DESIGN = """# Notes
## Layers
| layer | name | packages |
|---|---|---|
| 1 | base | `base` |
| 2 | util | `util` |
| 3 | api | `api` |
## Build
| 9 | not a layer row | `ignored` |
"""

BASE_TREE = {
    "docs/DESIGN.md": DESIGN,
    "src/base/error.h": "#pragma once\n",
    "src/util/text.h": '#pragma once\n#include "base/error.h"\n',
    "src/util/text.cpp": '#include "util/text.h"\n#include <string>\n',
    "src/util/sub/more.h": '#pragma once\n#include "util/text.h"\n',
    "src/api/api.cpp": '#include "util/text.h"\n#include "base/error.h"\n',
    "cmake/areas/base.cmake": "kemor_area(base DIRS base DEPS dep::fmt)\n",
    "cmake/areas/util.cmake": "# links base\nkemor_area(util DIRS util DEPS kemor_base)\n",
    "cmake/areas/api.cmake": "kemor_area(api DIRS api DEPS kemor_util kemor_base)\n",
}


def run(changes):
    tree = dict(BASE_TREE)
    tree.update(changes)
    with tempfile.TemporaryDirectory() as root:
        for rel, text in tree.items():
            if text is None:
                continue
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        p = subprocess.run([sys.executable, CHECK, "--root", root], capture_output=True, text=True)
        return p.returncode, p.stdout


class CheckLayersTest(unittest.TestCase):
    def test_clean_tree_passes(self):
        code, out = run({})
        self.assertEqual(code, 0, out)
        self.assertIn("depend only downward", out)

    def test_faults(self):
        cases = [
            ("upward include",
             {"src/util/text.cpp": '#include "util/text.h"\n#include "api/api.h"\n', "src/api/api.h": "#pragma once\n"},
             ["src/util/text.cpp:2: util (layer 2) includes api/api.h of api (layer 3), an upward include"]),
            ("cycle inside one layer",
             {"src/util/text.h": '#pragma once\n#include "util/sub/more.h"\n'},
             ["include cycle between packages util, util/sub"]),
            ("package without a layer",
             {"src/tools/tool.cpp": '#include "base/error.h"\n'},
             ["package tools has no layer"]),
            ("include of a package without a layer",
             {"src/util/text.cpp": '#include "tools/tool.h"\n', "src/tools/tool.h": "#pragma once\n"},
             ["package tools has no layer", "package tools has no layer"]),
            ("upward library link",
             {"cmake/areas/util.cmake": "kemor_area(util DIRS util DEPS kemor_base kemor_api)\n"},
             ["library kemor_util (layer 2) links kemor_api (layer 3), an upward dependency", "library cycle"]),
            ("deferred upward link",
             {"cmake/areas/late.cmake": "cmake_language(DEFER CALL target_link_libraries kemor_base PUBLIC kemor_util)\n"},
             ["library kemor_base (layer 1) links kemor_util (layer 2)", "library cycle: kemor_base, kemor_util"]),
        ]
        for name, changes, wanted in cases:
            with self.subTest(name):
                code, out = run(changes)
                self.assertEqual(code, 1, out)
                for w in wanted:
                    self.assertIn(w, out)
                self.assertIn(f"{out.count(chr(10)) - 1} fault(s)", out)

    def test_excluded_folders_are_no_folders_of_the_library(self):
        code, out = run({"cmake/areas/util.cmake": "kemor_area(util DIRS util EXCLUDE util/sub DEPS kemor_base)\n"})
        self.assertEqual(code, 0, out)

    def test_headers_not_in_tree_are_ignored(self):
        # System and outside headers in quotes that are not under src/ are no package of ours.
        code, out = run({"src/util/text.cpp": '#include "nlohmann/json.hpp"\n#include "util/text.h"\n'})
        self.assertEqual(code, 0, out)

    def test_missing_table_is_an_error(self):
        code, out = run({"docs/DESIGN.md": "# Notes\n"})
        self.assertNotEqual(code, 0)


if __name__ == "__main__":
    unittest.main()
