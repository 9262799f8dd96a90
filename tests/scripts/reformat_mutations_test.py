#!/usr/bin/python3
"""scripts/reformat_mutations.py on a small tree of its own: formats it with
scripts/check-format.sh and checks that every table line afterwards names a
snippet found once in the formatted file whose replacement gives exactly the
formatted mutated file (what scripts/mutate.sh applies)."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SCRIPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts")
CLANG_FORMAT = os.environ.get("CLANG_FORMAT") or shutil.which("clang-format-14") or shutil.which("clang-format")


def have_clang_format_14():
    if not CLANG_FORMAT:
        return False
    out = subprocess.run([CLANG_FORMAT, "--version"], capture_output=True, text=True).stdout
    return "clang-format version 14." in out


# Each file: unformatted text. Each table line: id, file, original, replacement.
SOURCES = {
    # A call too long for the column limit: formatting breaks the quoted line.
    "src/a/Long.cpp": (
        "int f(int a, int b, int c) { return a + b + c; }\n"
        "int g() {\n"
        "  return f(100000000, 200000000, 300000000) + f(400000000, 500000000, 600000000) + f(1, 2, 3) + f(4, 5, 6) + f(7, 8, 9);\n"
        "}\n"),
    # Trailing comments are aligned: a mutation that changes a line's length
    # moves its neighbours' comments too.
    "src/a/Table.h": (
        "struct S {\n"
        "  int a = 1;  // one\n"
        "  int bb = 2;   // two\n"
        "  int ccc = 3;    // three\n"
        "};\n"),
    # Two statements on one line, split by formatting; the snippet spans the join.
    "src/b/Joined.cpp": (
        "int h(int x) {\n"
        "  if (x < 0) { x = -x; } return x * 2;\n"
        "}\n"
        "int k(int y)   {   return y < 3 ? 1 : 0; }\n"),
    # Already formatted: its table line must stay byte for byte.
    "src/b/Clean.cpp": "int clean(int v) { return v + 1; }\n",
    # Not a C/C++ source: never formatted, its line left alone.
    "src/b/notes.txt": "keep   this   spacing\n",
}
TABLE = [
    ("long-arg", "src/a/Long.cpp", "f(4, 5, 6) + f(7, 8, 9)", "f(4, 5, 6) + f(7, 8, 10)"),
    ("long-sum", "src/a/Long.cpp", "600000000) + f(1, 2, 3) + f(4, 5, 6) + f(7", "600000000) + f(1, 2, 3) + f(4, 5, 6) - f(7"),
    ("still-holds", "src/a/Long.cpp", "return a + b + c;", "return a + b - c;"),
    ("align", "src/a/Table.h", "  int a = 1;  // one", "  int a = 1000000;  // one"),
    ("joined", "src/b/Joined.cpp", "if (x < 0) { x = -x; } return x * 2;", "if (x <= 0) { x = -x; } return x * 2;"),
    ("ternary", "src/b/Joined.cpp", "y < 3 ? 1 : 0", "y < 3 ? 0 : 0"),
    ("clean", "src/b/Clean.cpp", "v + 1", "v - 1"),
    ("text", "src/b/notes.txt", "keep   this", "keep this"),
]
HEADER = "# test table\n@g\tsome_test\n\n"


def table_text(rows):
    return HEADER + "".join(
        "\t".join([i, "sub", f, "@g", o.replace("\n", "<NL>"), r.replace("\n", "<NL>"), "what", ""]) + "\n"
        for i, f, o, r in rows)


def parse(text):
    rows = {}
    for line in text.split("\n"):
        p = line.split("\t")
        if len(p) >= 7 and not line.startswith(("#", "@")):
            rows[p[0]] = (p[2], p[4].replace("<NL>", "\n"), p[5].replace("<NL>", "\n"), line)
    return rows


@unittest.skipUnless(have_clang_format_14(), "clang-format 14 is not installed")
class ReformatMutationsTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="reformat-mutations-test-")
        os.makedirs(os.path.join(self.root, "scripts"))
        for name in ("check-format.sh", "reformat_mutations.py"):
            shutil.copy(os.path.join(SCRIPTS, name), os.path.join(self.root, "scripts", name))
        shutil.copy(os.path.join(SCRIPTS, "..", ".clang-format"), self.root)
        for name, text in SOURCES.items():
            self.write(name, text)
        subprocess.run(["git", "init", "-q", self.root], check=True)
        self.env = dict(os.environ, CLANG_FORMAT=CLANG_FORMAT, TMPDIR=self.root)

    def tearDown(self):
        shutil.rmtree(self.root)

    def write(self, name, text):
        path = os.path.join(self.root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)

    def read(self, name):
        with open(os.path.join(self.root, name), encoding="utf-8") as f:
            return f.read()

    def formatted(self, name, text):
        return subprocess.run([CLANG_FORMAT, "--style=file", "--assume-filename=" + os.path.join(self.root, name)],
                              input=text, capture_output=True, text=True, check=True).stdout

    def run_script(self, *args):
        return subprocess.run([sys.executable, os.path.join(self.root, "scripts", "reformat_mutations.py"), *args],
                              cwd=self.root, env=self.env, capture_output=True, text=True)

    def test_every_line_gives_the_formatted_mutation_after_the_reformat(self):
        self.write("scripts/mutations.txt", table_text(TABLE))
        before = parse(self.read("scripts/mutations.txt"))
        r = self.run_script("--apply-format")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        after = parse(self.read("scripts/mutations.txt"))
        self.assertEqual(sorted(after), sorted(before))
        for ident, name, old, new in TABLE:
            with self.subTest(ident):
                _, old2, new2, _ = after[ident]
                text = self.read(name)
                self.assertEqual(text.count(old2), 1, f"{ident}: {old2!r}")
                if name.endswith(".txt"):
                    self.assertEqual(text, SOURCES[name])
                    continue
                self.assertEqual(text, self.formatted(name, SOURCES[name]))
                mutated = self.formatted(name, SOURCES[name].replace(old, new))
                self.assertEqual(self.formatted(name, text.replace(old2, new2)), mutated)
        # The formatting changed these quotes; the others stay byte for byte.
        for ident in ("long-arg", "long-sum", "joined", "align"):
            self.assertNotEqual(after[ident][3], before[ident][3], ident)
        for ident in ("still-holds", "ternary", "clean", "text"):
            self.assertEqual(after[ident][3], before[ident][3], ident)
        # The tree now passes the check.
        check = subprocess.run(["bash", os.path.join(self.root, "scripts", "check-format.sh")], cwd=self.root,
                               env=self.env, capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)

    def test_stale_table_stops_before_anything_is_formatted(self):
        rows = TABLE + [("gone", "src/a/Long.cpp", "no such code", "other code")]
        self.write("scripts/mutations.txt", table_text(rows))
        r = self.run_script("--apply-format")
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("gone", r.stderr)
        for name, text in SOURCES.items():
            self.assertEqual(self.read(name), text, name)

    def test_record_then_rewrite_equals_one_step(self):
        self.write("scripts/mutations.txt", table_text(TABLE))
        state = os.path.join(self.root, "state.json")
        self.assertEqual(self.run_script("--record", state).returncode, 0)
        fix = subprocess.run(["bash", os.path.join(self.root, "scripts", "check-format.sh"), "--fix"], cwd=self.root,
                             env=self.env, capture_output=True, text=True)
        self.assertEqual(fix.returncode, 0, fix.stdout + fix.stderr)
        r = self.run_script("--rewrite", state)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        two_steps = self.read("scripts/mutations.txt")
        for name, text in SOURCES.items():
            self.write(name, text)
        self.write("scripts/mutations.txt", table_text(TABLE))
        self.assertEqual(self.run_script("--apply-format").returncode, 0)
        self.assertEqual(self.read("scripts/mutations.txt"), two_steps)


class CheckFormatListTest(unittest.TestCase):
    """Which files the check covers, without clang-format's verdict."""

    @unittest.skipUnless(have_clang_format_14(), "clang-format 14 is not installed")
    def test_own_sources_only(self):
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "scripts"))
            shutil.copy(os.path.join(SCRIPTS, "check-format.sh"), os.path.join(root, "scripts"))
            for name in ("src/a.cpp", "src/a.h", "tests/t.cc", "tools/x.hpp", "src/build-x/gen.cpp",
                         "src/node_modules/m.c", "src/third_party/lib.c", "src/readme.txt", "java/J.java",
                         "other/o.cpp"):
                os.makedirs(os.path.dirname(os.path.join(root, name)), exist_ok=True)
                open(os.path.join(root, name), "w").close()
            env = dict(os.environ, CLANG_FORMAT=CLANG_FORMAT)
            for git in (False, True):
                if git:
                    subprocess.run(["git", "init", "-q", root], check=True)
                out = subprocess.run(["bash", os.path.join(root, "scripts", "check-format.sh"), "--list"], cwd=root,
                                     env=env, capture_output=True, text=True, check=True).stdout.split()
                self.assertEqual(sorted(out), ["src/a.cpp", "src/a.h", "tests/t.cc", "tools/x.hpp"], f"git={git}")


if __name__ == "__main__":
    unittest.main()
