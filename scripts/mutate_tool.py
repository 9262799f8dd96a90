#!/usr/bin/env python3
"""Helper of scripts/mutate.sh: copies the tree, reads the mutation table,
applies and restores one change, finds the test binaries behind a CTest
regex and writes the summary. Sub-commands are called by mutate.sh only."""
import filecmp
import json
import os
import re
import shutil
import subprocess
import sys

FIELDS = ["id", "subsystem", "file", "tests", "from", "to", "what", "why"]


def fail(msg):
    sys.stderr.write("mutate: " + msg + "\n")
    sys.exit(1)


def read_table(path):
    rows = []
    seen = set()
    aliases = {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            if line.startswith("@"):
                name, _, value = line.partition("\t")
                aliases[name] = " ".join(expand(value, aliases))
                continue
            parts = line.split("\t")
            if len(parts) < 7 or len(parts) > 8:
                fail(f"{path}:{number}: {len(parts)} tab-separated fields, want 7 or 8")
            row = dict(zip(FIELDS, parts + [""] * (8 - len(parts))))
            row["tests"] = " ".join(expand(row["tests"], aliases))
            for key in ("from", "to"):
                row[key] = row[key].replace("<NL>", "\n")
            if row["id"] in seen:
                fail(f"{path}:{number}: id {row['id']} twice")
            if row["from"] == row["to"]:
                fail(f"{path}:{number}: {row['id']} changes nothing")
            seen.add(row["id"])
            row["line"] = number
            rows.append(row)
    return rows


def expand(tests, aliases):
    out = []
    for item in tests.split():
        if item.startswith("@"):
            if item not in aliases:
                fail(f"unknown test group {item}")
            out.extend(aliases[item].split())
        else:
            out.append(item)
    return out


def sync(repo, dest):
    files = subprocess.run(["git", "-C", repo, "ls-files", "-co", "--exclude-standard", "-z"],
                           check=True, capture_output=True).stdout.decode().split("\0")
    for rel in files:
        if not rel or rel.startswith("build"):
            continue
        s = os.path.join(repo, rel)
        d = os.path.join(dest, rel)
        if not os.path.isfile(s):
            continue
        if os.path.exists(d) and filecmp.cmp(s, d, shallow=False):
            continue
        os.makedirs(os.path.dirname(d), exist_ok=True)
        shutil.copy2(s, d)
        os.utime(d)  # newer than any object built from the old content


def select(table, tree, subsystems, ids):
    subs = set(filter(None, subsystems.split(",")))
    wanted = set(filter(None, ids.split(",")))
    rows = read_table(table)
    known = {r["id"] for r in rows}
    for i in wanted - known:
        fail(f"no mutation with id {i}")
    bad = []
    for r in rows:
        path = os.path.join(tree, r["file"])
        if not os.path.isfile(path):
            bad.append(f"{r['id']}: no file {r['file']}")
            continue
        with open(path, encoding="utf-8") as f:
            n = f.read().count(r["from"])
        if n != 1:
            bad.append(f"{r['id']} (line {r['line']}): original found {n} times in {r['file']}")
    if bad:
        fail("stale table:\n  " + "\n  ".join(bad))
    for r in rows:
        if subs and r["subsystem"] not in subs:
            continue
        if wanted and r["id"] not in wanted:
            continue
        print("\t".join([r["id"], r["subsystem"], r["file"], r["tests"], r["why"]]))


def apply(table, tree, ident, state):
    row = next(r for r in read_table(table) if r["id"] == ident)
    path = os.path.join(tree, row["file"])
    with open(path, encoding="utf-8") as f:
        text = f.read()
    if text.count(row["from"]) != 1:
        fail(f"{ident}: original not found exactly once in {row['file']}")
    shutil.copy2(path, state)  # the original, with its time stamp
    with open(state + ".path", "w", encoding="utf-8") as f:
        f.write(path)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text.replace(row["from"], row["to"]))


def restore(tree, state):
    if not os.path.exists(state + ".path"):
        return
    with open(state + ".path", encoding="utf-8") as f:
        path = f.read()
    shutil.copyfile(state, path)
    os.utime(path)  # rebuild what the mutated content left behind
    os.remove(state + ".path")


def test_list(build):
    out = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"],
                         check=True, capture_output=True).stdout
    return json.loads(out).get("tests", [])


def resolve(build, items):
    """Covering tests of a table line: each item is a test binary (all its
    tests, found in the build, so tests added to it later are covered) or
    test:NAME for one CTest test that is no binary of ours (the JVM tests).
    Prints the CTest regex, a tab, and the build targets."""
    tests = test_list(build)
    suites = set()
    binaries = set()
    whole = False
    for item in items.split():
        if item.startswith("test:"):
            name = item[5:]
            if not any(t["name"] == name for t in tests):
                fail(f"no CTest test {name}")
            suites.add(re.escape(name) + "$")
            whole = True
            continue
        found = False
        for t in tests:
            cmd = t.get("command") or []
            if cmd and os.path.basename(cmd[0]) == item:
                found = True
                name = t["name"]
                suites.add(re.escape(name.split(".")[0]) + (r"\." if "." in name else "$"))
        if not found:
            fail(f"no tests of binary {item} in {build}")
        binaries.add(item)
    regex = "^(" + "|".join(sorted(suites)) + ")"
    print(regex + "\t" + ("all" if whole else " ".join(sorted(binaries))))


def union(build, selected):
    covering = set()
    with open(selected, encoding="utf-8") as f:
        for line in f:
            covering.update(line.rstrip("\n").split("\t")[3].split())
    resolve(build, " ".join(sorted(covering)))


def summary(results, selected):
    why = {}
    with open(selected, encoding="utf-8") as f:
        for line in f:
            p = line.rstrip("\n").split("\t")
            why[p[0]] = p[4]
    order = []
    counts = {}
    with open(results, encoding="utf-8") as f:
        for line in f:
            ident, sub, _, outcome, _ = line.rstrip("\n").split("\t")
            if sub not in counts:
                order.append(sub)
                counts[sub] = {}
            counts[sub][outcome] = counts[sub].get(outcome, 0) + 1
    cols = ["caught", "caught (build)", "timeout", "survived (explained)", "survived (merge)", "survived", "no tests"]
    print("| Subsystem | Mutations | Caught | Caught (build) | Timeout | Survived, explained | Survived, test on another branch | Survived | No tests |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    total = {c: 0 for c in cols}
    for sub in order:
        c = counts[sub]
        n = sum(c.values())
        print(f"| {sub} | {n} | " + " | ".join(str(c.get(k, 0)) for k in cols) + " |")
        for k in cols:
            total[k] += c.get(k, 0)
    print(f"| all | {sum(total.values())} | " + " | ".join(str(total[k]) for k in cols) + " |")
    with open(results, encoding="utf-8") as f:
        rows = [line.rstrip("\n").split("\t") for line in f]
    left = [r for r in rows if r[3].startswith("survived") or r[3] == "no tests"]
    if left:
        print("\nSurvivors:")
        for r in left:
            print(f"- {r[0]} ({r[2]}): {r[3]}" + (f": {why[r[0]]}" if why.get(r[0]) else ""))


def main():
    cmd, args = sys.argv[1], sys.argv[2:]
    {"sync": sync, "select": select, "apply": apply, "restore": restore,
     "resolve": resolve, "union": union, "summary": summary}[cmd](*args)


if __name__ == "__main__":
    main()
