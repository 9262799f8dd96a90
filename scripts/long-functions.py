#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
# Copyright (c) 2026 The Tarnel camera SDK developers
"""Lists the functions of the C++ sources over a line limit.

    scripts/long-functions.py [--limit N] [--all] [DIR...]   (default: src, limit 80)

A function body is found by its braces, after comments and literals are
blanked: the outermost '{' that follows a closing parenthesis (with the
usual qualifiers) and is not the block of an if, for, while, switch or
catch. A function whose comment block just above says "Kept in one piece"
states why it stays long and is not listed unless --all is given. Exits 1
when it lists a function, so that it can serve as a check.
"""
import argparse
import os
import re
import sys

REASON = "Kept in one piece"


def blank(text):
    """Comments and literals replaced by spaces, newlines kept."""
    def keep_lines(m):
        return re.sub(r"[^\n]", " ", m.group(0))
    pattern = r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\''
    return re.sub(pattern, keep_lines, text, flags=re.S)


FUNCTION_END = re.compile(r"\)\s*(const)?\s*(override|final)?\s*(noexcept)?\s*(->\s*[\w:<>*& ]+)?$")
CONTROL = re.compile(r"\b(if|for|while|switch|catch)\s*\([^;{}]*\)$")


def long_functions(path, limit):
    raw = open(path, errors="replace").read()
    code = blank(raw)
    raw_lines = raw.split("\n")
    stack = []
    for m in re.finditer(r"[{}]", code):
        if m.group(0) == "{":
            before = code[max(0, m.start() - 300):m.start()].rstrip()
            is_function = bool(FUNCTION_END.search(before)) and not CONTROL.search(before[-200:])
            stack.append((m.start(), is_function and not any(f for _, f in stack)))
            continue
        if not stack:
            continue
        start, is_function = stack.pop()
        if not is_function:
            continue
        first = code.count("\n", 0, start) + 1
        last = code.count("\n", 0, m.start()) + 1
        if last - first <= limit:
            continue
        names = re.findall(r"([\w:~]+)\s*\(", code[max(0, start - 400):start])
        # The signature may span lines: look above its first line for the comment.
        head = first - 1
        while head > 0 and not raw_lines[head - 1].strip().startswith("//") and raw_lines[head - 1].strip():
            head -= 1
        comment = []
        while head > 0 and raw_lines[head - 1].strip().startswith("//"):
            comment.append(raw_lines[head - 1])
            head -= 1
        yield last - first, first, names[-1] if names else "?", any(REASON in c for c in comment)


def main():
    parser = argparse.ArgumentParser(description="Functions over a line limit.")
    parser.add_argument("--limit", type=int, default=80)
    parser.add_argument("--all", action="store_true", help="also those that state why they are long")
    parser.add_argument("dirs", nargs="*", default=["src"])
    args = parser.parse_args()
    found = []
    for top in args.dirs:
        for folder, _, files in os.walk(top):
            for name in sorted(files):
                if name.endswith((".cpp", ".cc", ".h", ".hpp")):
                    path = os.path.join(folder, name)
                    for lines, line, fn, reasoned in long_functions(path, args.limit):
                        if args.all or not reasoned:
                            found.append((lines, f"{path}:{line}", fn, " (states why)" if reasoned else ""))
    for lines, where, fn, note in sorted(found, reverse=True):
        print(f"{lines:5d} {where} {fn}{note}")
    return 1 if any(not note for *_, note in found) else 0


if __name__ == "__main__":
    sys.exit(main())
