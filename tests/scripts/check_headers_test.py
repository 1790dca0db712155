#!/usr/bin/env python3
"""Runs scripts/check_headers.py over small trees made for each case."""

import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check_headers.py")

DESIGN = """# Notes
## Build
### Heavy headers
| heavy include | headers that may include it |
|---|---|
| `nlohmann/json.hpp` | `util/records.h` |
| `boost/` | |
## Other
| `git2` | `not/read.h` |
"""

BASE_TREE = {
    "docs/DESIGN.md": DESIGN,
    "src/util/records.h": "#pragma once\n#include <nlohmann/json.hpp>\n",
    "src/util/light.h": "#pragma once\n#include <nlohmann/json_fwd.hpp>\n#include <string>\n",
    "src/net/conn.cpp": "#include <boost/asio.hpp>\n#include <git2.h>\n",
    "src/net/conn.h": "#pragma once\n#include <git2.h>\n",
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


class CheckHeaders(unittest.TestCase):
    def test_cases(self):
        cases = [
            # name, changes, expected status, text each fault line must hold
            ("listed header and sources may include heavy headers; unlisted prefixes pass", {}, 0, []),
            ("an unlisted header including a heavy header fails",
             {"src/net/conn.h": "#pragma once\n#include <boost/asio/io_context.hpp>\n"}, 1,
             ["src/net/conn.h: includes <boost/...>"]),
            ("a second header including json fails",
             {"src/util/light.h": "#pragma once\n  #  include <nlohmann/json.hpp>\n"}, 1,
             ["src/util/light.h: includes <nlohmann/json.hpp...>"]),
            ("a listed header that dropped the include must leave the list",
             {"src/util/records.h": "#pragma once\n#include <nlohmann/json_fwd.hpp>\n"}, 1,
             ["lists src/util/records.h for <nlohmann/json.hpp...>"]),
            ("a listed header that is gone must leave the list", {"src/util/records.h": None}, 1,
             ["lists src/util/records.h"]),
        ]
        for name, changes, status, texts in cases:
            with self.subTest(name):
                code, out = run(changes)
                self.assertEqual(code, status, out)
                lines = out.splitlines()
                self.assertEqual(len(lines), len(texts), out)
                for line, text in zip(lines, texts):
                    self.assertIn(text, line)

    def test_missing_table_is_an_error(self):
        code, out = run({"docs/DESIGN.md": "# Notes\n"})
        self.assertNotEqual(code, 0)


if __name__ == "__main__":
    unittest.main()
