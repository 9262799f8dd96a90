#!/usr/bin/python3
"""Carries the mutation table (scripts/mutations.txt) across a clang-format
run of the tree. Each line quotes an exact snippet of a source file; once the
file is reformatted the snippet may no longer be found. For every line this
script keeps the file and the mutated file as they were before the run, formats
both the same way afterwards and takes the new snippet pair from where the two
formatted texts differ, widened until the original occurs once in the file.

  scripts/reformat_mutations.py --apply-format     one step: record, format the
                                                   tree (check-format.sh --fix),
                                                   rewrite the table
  scripts/reformat_mutations.py --record STATE     before formatting by other means
  scripts/reformat_mutations.py --rewrite STATE    after it

Options: --table PATH (default scripts/mutations.txt), --jobs N (parallel
clang-format runs, default 4), --dry-run (report, do not write the table).
A line whose file formatting leaves alone stays as it is, and so does one whose
snippet still occurs once and still gives the same mutated code. The result is
checked as mutate.sh -n checks it, and further: the rewritten change applied to
the formatted file gives the formatted mutated file. Lines that cannot be
carried over are listed and left unchanged (exit status 1).
"""
import argparse
import concurrent.futures
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".cxx", ".h", ".hh", ".hpp", ".hxx", ".inc", ".ipp")
FROM_FIELD, TO_FIELD = 4, 5  # tab-separated fields of a table line (0-based)


def fail(msg):
    sys.stderr.write("reformat_mutations: " + msg + "\n")
    sys.exit(2)


def clang_format_binary():
    explicit = os.environ.get("CLANG_FORMAT")
    if explicit:
        return explicit
    return shutil.which("clang-format-14") or "clang-format"


def clang_format(binary, path, text):
    """The text formatted as the file at path (its .clang-format, its language)."""
    r = subprocess.run([binary, "--style=file", "--assume-filename=" + path],
                       input=text.encode("utf-8"), capture_output=True, check=False)
    if r.returncode != 0:
        raise RuntimeError(f"clang-format failed on {path}: {r.stderr.decode(errors='replace')}")
    return r.stdout.decode("utf-8")


def read_rows(table):
    """The mutation lines of the table: (line index, id, file, from, to)."""
    rows = []
    with open(table, encoding="utf-8") as f:
        lines = f.read().split("\n")
    for index, line in enumerate(lines):
        if not line.strip() or line.startswith("#") or line.startswith("@"):
            continue
        parts = line.split("\t")
        if len(parts) < 7:
            fail(f"{table}:{index + 1}: {len(parts)} fields, want 7 or 8")
        rows.append({"index": index, "id": parts[0], "file": parts[2],
                     "from": parts[FROM_FIELD].replace("<NL>", "\n"),
                     "to": parts[TO_FIELD].replace("<NL>", "\n")})
    return lines, rows


def record(repo, table):
    """Before formatting: each table file's text and each line's mutated text."""
    _, rows = read_rows(table)
    files = {}
    stale = []
    for r in rows:
        path = os.path.join(repo, r["file"])
        if r["file"] not in files:
            if not os.path.isfile(path):
                stale.append(f"{r['id']}: no file {r['file']}")
                continue
            with open(path, encoding="utf-8") as f:
                files[r["file"]] = f.read()
        text = files[r["file"]]
        n = text.count(r["from"])
        if n != 1:
            stale.append(f"{r['id']}: original found {n} times in {r['file']}")
            continue
        r["mutated"] = text.replace(r["from"], r["to"])
    if stale:
        fail("the table is stale before formatting; fix it first (scripts/mutate.sh -n):\n  "
             + "\n  ".join(stale))
    return {"table": os.path.relpath(table, repo), "files": files, "rows": rows}


def word_bounds(text, lo, hi, start, end, words):
    """[start, end) widened by `words` whitespace-separated words on each side,
    staying inside [lo, hi) (one line)."""
    s, e = start, end
    # Finish the words the region cuts first, then take more.
    while s > lo and not text[s - 1].isspace():
        s -= 1
    while e < hi and not text[e].isspace():
        e += 1
    for _ in range(words):
        while s > lo and text[s - 1].isspace():
            s -= 1
        while s > lo and not text[s - 1].isspace():
            s -= 1
        while e < hi and text[e].isspace():
            e += 1
        while e < hi and not text[e].isspace():
            e += 1
    return s, e


def candidate_spans(fu, start, end):
    """Spans of fu around the changed region [start, end), smallest first:
    whole words within the line, then whole lines, then more lines."""
    line_lo = fu.rfind("\n", 0, start) + 1
    line_hi = fu.find("\n", end)
    if line_hi == -1:
        line_hi = len(fu)
    if fu.find("\n", start, end) == -1:  # the change is inside one line
        for words in range(0, 4):
            yield word_bounds(fu, line_lo, line_hi, start, end, words)
    s, e = line_lo, line_hi
    for _ in range(12):
        yield s, e
        if e < len(fu):  # the next line, then the previous one
            nxt = fu.find("\n", e + 1)
            e = len(fu) if nxt == -1 else nxt
        if s > 0:
            s = fu.rfind("\n", 0, s - 1) + 1


def pair_at(fu, fm, s, e):
    """The snippet pair that turns fu into fm by replacing fu[s:e], or None."""
    tail = len(fu) - e
    e2 = len(fm) - tail
    if e2 < s or fu[:s] != fm[:s] or fu[e:] != fm[e2:]:
        return None
    return fu[s:e], fm[s:e2]


def usable(fu, pair):
    if pair is None:
        return False
    old, new = pair
    return (old.strip() != "" and old != new and fu.count(old) == 1
            and "\t" not in old + new and "<NL>" not in old + new)


def relocate(fu, fm, old):
    """The old snippet found in fu up to whitespace, as a pair, or None."""
    chars = [re.escape(c) for c in old if not c.isspace()]
    if not chars:
        return None
    matches = list(re.finditer(r"\s*".join(chars), fu))
    if len(matches) != 1:
        return None
    s, e = matches[0].span()
    if old[0].isspace():  # the snippet held the indentation: keep it if the line still starts here
        t = s
        while t > 0 and fu[t - 1] in " \t":
            t -= 1
        if t == 0 or fu[t - 1] == "\n":
            s = t
    if old[-1].isspace():  # and trailing blanks up to the line's end
        t = e
        while t < len(fu) and fu[t] in " \t":
            t += 1
        if t == len(fu) or fu[t] == "\n":
            e = t
    pair = pair_at(fu, fm, s, e)
    return pair if usable(fu, pair) else None


def derive(fu, fm):
    """The smallest snippet pair around where fu and fm differ, or None."""
    n = min(len(fu), len(fm))
    a = 0
    while a < n and fu[a] == fm[a]:
        a += 1
    b = 0
    while b < n - a and fu[-1 - b] == fm[-1 - b]:
        b += 1
    for s, e in candidate_spans(fu, a, len(fu) - b):
        pair = pair_at(fu, fm, s, e)
        if usable(fu, pair):
            return pair
    return None


def rewrite(repo, state, binary, jobs, dry_run):
    table = os.path.join(repo, state["table"])
    lines, rows = read_rows(table)
    recorded = {r["id"]: r for r in state["rows"]}
    now = {}
    for name in state["files"]:
        path = os.path.join(repo, name)
        with open(path, encoding="utf-8") as f:
            now[name] = f.read()

    def formatted_mutation(r):
        return clang_format(binary, os.path.join(repo, r["file"]), r["mutated"])

    def reformatted_file(name):
        return clang_format(binary, os.path.join(repo, name), state["files"][name])

    changed = [n for n in state["files"] if now[n] != state["files"][n]]
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        expected = dict(zip(changed, pool.map(reformatted_file, changed)))
        todo = [recorded[r["id"]] for r in rows if r["id"] in recorded and r["file"] in changed]
        fms = dict(zip([r["id"] for r in todo], pool.map(formatted_mutation, todo)))

    counts = {"untouched (file not reformatted)": 0, "untouched (snippet still holds)": 0,
              "re-found up to whitespace": 0, "derived from the formatted change": 0}
    problems = []
    new_lines = list(lines)
    checks = []  # (id, file, from, to, formatted mutated text) to verify at the end
    for r in rows:
        rec = recorded.get(r["id"])
        if rec is None or (rec["from"], rec["to"], rec["file"]) != (r["from"], r["to"], r["file"]):
            problems.append(f"{r['id']}: the table line changed since it was recorded")
            continue
        name = r["file"]
        if name not in changed:
            counts["untouched (file not reformatted)"] += 1
            continue
        fu, fm = now[name], fms[r["id"]]
        if fu != expected[name]:
            problems.append(f"{r['id']}: {name} is not what clang-format makes of the recorded file "
                            "(edited since?)")
            continue
        old, new = r["from"], r["to"]
        if fu.count(old) == 1 and (fu.replace(old, new) == fm or clang_format(
                binary, os.path.join(repo, name), fu.replace(old, new)) == fm):
            counts["untouched (snippet still holds)"] += 1
            checks.append((r["id"], name, old, new, fm))
            continue
        pair = relocate(fu, fm, old)
        how = "re-found up to whitespace"
        if pair is None:
            pair = derive(fu, fm)
            how = "derived from the formatted change"
        if pair is None:
            problems.append(f"{r['id']}: no unique snippet around the change in {name}; fix by hand")
            continue
        counts[how] += 1
        checks.append((r["id"], name, pair[0], pair[1], fm))
        parts = lines[r["index"]].split("\t")
        parts[FROM_FIELD] = pair[0].replace("\n", "<NL>")
        parts[TO_FIELD] = pair[1].replace("\n", "<NL>")
        new_lines[r["index"]] = "\t".join(parts)

    # What mutate.sh will do with each rewritten line, done here once more.
    for ident, name, old, new, fm in checks:
        fu = now[name]
        if fu.count(old) != 1:
            problems.append(f"{ident}: new original found {fu.count(old)} times in {name}")
        elif fu.replace(old, new) != fm and clang_format(binary, os.path.join(repo, name),
                                                         fu.replace(old, new)) != fm:
            problems.append(f"{ident}: the new change does not give the formatted mutated file")

    rewritten = sum(1 for a, b in zip(lines, new_lines) if a != b)
    for how, n in counts.items():
        print(f"  {n:4d}  {how}")
    print(f"reformat_mutations: {len(rows)} lines, {rewritten} rewritten"
          + (" (dry run, table not written)" if dry_run else f" in {state['table']}"))
    if not dry_run and rewritten:
        with open(table, "w", encoding="utf-8") as f:
            f.write("\n".join(new_lines))
    if problems:
        print("reformat_mutations: lines left as they were:\n  " + "\n  ".join(problems),
              file=sys.stderr)
        return 1
    return 0


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    mode = p.add_mutually_exclusive_group(required=True)
    mode.add_argument("--apply-format", action="store_true",
                      help="record, format the tree with scripts/check-format.sh --fix, rewrite")
    mode.add_argument("--record", metavar="STATE", help="save the table's files before formatting")
    mode.add_argument("--rewrite", metavar="STATE", help="rewrite the table after formatting")
    p.add_argument("--table", default=os.path.join(REPO, "scripts", "mutations.txt"))
    p.add_argument("--jobs", type=int, default=4)
    p.add_argument("--dry-run", action="store_true")
    args = p.parse_args()
    table = os.path.abspath(args.table)
    binary = clang_format_binary()

    if args.record:
        state = record(REPO, table)
        with open(args.record, "w", encoding="utf-8") as f:
            json.dump(state, f)
        print(f"reformat_mutations: {len(state['rows'])} lines of {len(state['files'])} files "
              f"recorded in {args.record}")
        return 0
    if args.rewrite:
        with open(args.rewrite, encoding="utf-8") as f:
            state = json.load(f)
        return rewrite(REPO, state, binary, args.jobs, args.dry_run)

    state = record(REPO, table)
    # Kept on disk so that a run cut short can be finished with --rewrite.
    fd, saved = tempfile.mkstemp(prefix="reformat-mutations-", suffix=".json")
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        json.dump(state, f)
    print(f"reformat_mutations: table recorded ({saved}); formatting the tree")
    env = dict(os.environ, CLANG_FORMAT=binary, JOBS=str(args.jobs))
    fix = subprocess.run(["bash", os.path.join(REPO, "scripts", "check-format.sh"), "--fix"],
                         cwd=REPO, env=env, check=False)
    if fix.returncode != 0:
        print("reformat_mutations: the tree did not format cleanly; rewriting the table anyway",
              file=sys.stderr)
    rc = rewrite(REPO, state, binary, args.jobs, args.dry_run)
    if rc == 0 and fix.returncode == 0:
        os.remove(saved)
    return rc or fix.returncode


if __name__ == "__main__":
    sys.exit(main())
