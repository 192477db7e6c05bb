#!/usr/bin/env python3
"""C and C++ definitions of lorvex against universal-ctags.

    ctags_oracle.py prepare DEST --corpus c|cpp
        copies the corpus below into DEST and commits it as a git
        repository of its own (identity set in that repository).
    ctags_oracle.py compare ROOT [--lorvex BIN] [--generate] [--lists N]
                            [--ctags BIN] [--align LIST]
        runs universal-ctags over the C and C++ files of ROOT, reads
        ROOT/.lorvex/symbols.json (after running `BIN generate` in ROOT when
        --generate is given) and prints the recall / precision tables of
        functions and types, raw and with the alignments of --align, then up
        to N of each list of misses and extras (of the aligned count).

The oracle never reads lorvex's index to decide anything: definitions come
from ctags' own tags; `symbols.json` is only compared with them.

What is counted (the symbol index's rules, on both sides):
- functions: ctags' `function` tags (definitions with a body; prototypes
  are not counted) against lorvex's `Function` records;
- types: ctags' `struct`, `class`, `union`, `enum` and `typedef` tags
  (`using` aliases are typedefs to ctags) against lorvex's `Type` records;
  ctags' anonymous types (`__anon...`) have no name in the source and are
  left out;
- a pair is the same file and name and the same first line, else the same
  file and name with the nearest first line within three lines.

Alignments (`--align`, comma-separated; `all` for every one, `none` for
none; the raw table is always printed first):
- `unread`: lines ctags does not read are left out of both sides: the rest
  of a file after a `u8'...'` character literal (ctags stops tagging
  there), the `#else` / `#elif` branches of a directive group (ctags reads
  the first branch only) and the lines a macro-named ctags function spans
  (see `macro`);
- `macro`: ctags function tags named after a macro of the corpus (a
  `#define` ctags reports; `DEFINE_X(a) { ... }` tagged as a function
  `DEFINE_X`) are left out of the oracle;
- `template`: lorvex definitions under a `template <...>` head (on their
  first line or the eight lines above) that ctags does not tag (no tag of
  that name within three lines) are left out;
- `specialization`: a type's template arguments are left out of its name
  (`formatter<weekday, Char>` is `formatter` to ctags);
- `onetype`: the rule of one type per name in a C/C++ file (the first
  record of each name kept) applied to the oracle's types too, and to the
  index's again when `specialization` made names alike;
- `bodyless`: lorvex's records of a body-less `enum x v;` / `union x v;`
  use (no `{` in the record's lines, neither `typedef` nor `using`) are left
  out: ctags tags only types with a body.
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
from collections import defaultdict

from corpus_repo import commit_tree

EXTS = {"c", "h", "cc", "hh", "cpp", "cxx", "hpp", "hxx"}
TYPE_KINDS = {"struct", "class", "union", "enum", "typedef"}
ALIGNMENTS = ["unread", "macro", "template", "specialization", "onetype", "bodyless"]

# The corpora: (source folder, folder in the copy).
CORPORA = {
    "c": [("/work/corpus/linux/fs/ext4", "fs/ext4"), ("/work/corpus/linux/lib", "lib")],
    "cpp": [("/usr/src/googletest", "googletest"),  # Debian package googletest
            ("/usr/include/nlohmann", "nlohmann"),  # nlohmann-json3-dev
            ("/usr/include/fmt", "fmt")],  # libfmt-dev
}


def prepare(dest, corpus, linux):
    if os.path.exists(dest):
        sys.exit(f"{dest} already exists")
    pairs = CORPORA[corpus]
    if corpus == "c" and linux:
        pairs = [(os.path.join(linux, sub), sub) for _, sub in pairs]
    for src, sub in pairs:
        if not os.path.isdir(src):
            sys.exit(f"{src} is not a folder")
        shutil.copytree(src, os.path.join(dest, sub), symlinks=True)
    commit_tree(dest)
    n = sum(1 for _, _, fs in os.walk(dest) for f in fs if ext_of(f) in EXTS)
    print(f"{n} C/C++ files in {dest}")


def ext_of(path):
    base = path.rsplit("/", 1)[-1]
    return base.rsplit(".", 1)[-1] if "." in base else ""


def c_files(root):
    out = []
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = sorted(d for d in dirnames if d not in (".git", ".lorvex"))
        for f in sorted(filenames):
            if ext_of(f) in EXTS:
                out.append(os.path.relpath(os.path.join(dirpath, f), root).replace(os.sep, "/"))
    return out


def run_ctags(root, files, ctags):
    cmd = [ctags, "--output-format=json", "--fields=+neKSZ", "--fields-C++=+{template}",
           "--kinds-C=+p", "--kinds-C++=+p", "--languages=C,C++", "-f", "-", "-L", "-"]
    out = subprocess.run(cmd, cwd=root, input="\n".join(files) + "\n", capture_output=True,
                         text=True, check=True).stdout
    tags = []
    for line in out.splitlines():
        t = json.loads(line)
        if t.get("_type") == "tag":
            tags.append(t)
    return tags


# ---------------------------------------------------------------------------
# Lines ctags does not read.

U8_CHAR = re.compile(r"""u8'(?:\\.|[^'\\])*'""")
DIRECTIVE = re.compile(r"^\s*#\s*(if|ifdef|ifndef|elif|else|endif)\b")


def unread_lines(lines):
    """1-based line numbers ctags does not read in one file (u8 literal,
    non-first branches of directive groups)."""
    skip = set()
    stack = []  # per open group: True while in a non-first branch
    for i, text in enumerate(lines, 1):
        m = DIRECTIVE.match(text)
        if m:
            d = m.group(1)
            if d.startswith("if"):
                stack.append(False)
            elif d in ("elif", "else") and stack:
                stack[-1] = True
            elif d == "endif" and stack:
                stack.pop()
            continue
        if any(stack):
            skip.add(i)
    for i, text in enumerate(lines, 1):
        if U8_CHAR.search(text):
            skip.update(range(i + 1, len(lines) + 1))
            break
    return skip


TEMPLATE_HEAD = re.compile(r"\btemplate\s*<")


def under_template(lines, start):
    lo = max(1, start - 8)
    return any(TEMPLATE_HEAD.search(lines[i - 1]) for i in range(lo, start + 1) if i <= len(lines))


def bodyless(lines, start, end):
    text = "\n".join(lines[start - 1:end])
    return "{" not in text and not re.search(r"\b(typedef|using)\b", text)


# ---------------------------------------------------------------------------


def pair(oracle, index, spans):
    """Pairs keys (file, name, line): exact first, then nearest line within 3,
    then a record whose lines hold the oracle's line (ctags puts a typedef at
    its name, after the body; the index at the `typedef`)."""
    exact = set(oracle) & set(index)
    matched = [(k, k) for k in sorted(exact)]
    o_left, i_left = set(oracle) - exact, set(index) - exact
    by_fn = defaultdict(list)
    for k in i_left:
        by_fn[(k[0], k[1])].append(k)
    for k in sorted(o_left):
        cands = [c for c in by_fn.get((k[0], k[1]), []) if abs(c[2] - k[2]) <= 3]
        if not cands:
            cands = [c for c in by_fn.get((k[0], k[1]), []) if c[2] <= k[2] <= spans.get(c, c[2])]
        if cands:
            c = min(cands, key=lambda c: (abs(c[2] - k[2]), c[2]))
            by_fn[(k[0], k[1])].remove(c)
            matched.append((k, c))
    o_m = {a for a, _ in matched}
    i_m = {b for _, b in matched}
    return sorted(set(oracle) - o_m), sorted(set(index) - i_m), len(matched)


def name_of(name):
    # `operator ==` (ctags) and `operator==` (the index) are one name.
    if name.startswith("operator"):
        return "operator" + re.sub(r"\s+", "", name[len("operator"):])
    return name


def bare(name):
    # `formatter<weekday, Char>` (a specialisation, as the index names it)
    # is `formatter` to ctags.
    return name if name.startswith("operator") else name.split("<", 1)[0].strip()


def pct(a, b):
    return f"{100.0 * a / b:.2f}%" if b else "-"


def fmt(key):
    return f"{key[0]}:{key[1]}@{key[2]}"


def compare(root, ctags, align, lists):
    files = c_files(root)
    fileset = set(files)
    src = {}
    for rel in files:
        with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as fh:
            src[rel] = fh.read().split("\n")
    tags = run_ctags(root, files, ctags)
    macros = {t["name"] for t in tags if t["kind"] == "macro"}
    with open(os.path.join(root, ".lorvex", "symbols.json"), encoding="utf-8") as fh:
        symbols = [s for s in json.load(fh) if s["file"] in fileset]

    o_fn = [(t["path"], name_of(t["name"]), t["line"], t.get("end", t["line"])) for t in tags
            if t["kind"] == "function" and not t["name"].startswith("__anon")]
    o_ty = [(t["path"], name_of(t["name"]), t["line"], t.get("end", t["line"])) for t in tags
            if t["kind"] in TYPE_KINDS and not t["name"].startswith("__anon")]
    l_fn = [(s["file"], name_of(s["name"]), s["start_line"], s["end_line"]) for s in symbols
            if s["kind"] == "Function"]
    l_ty = [(s["file"], name_of(s["name"]), s["start_line"], s["end_line"]) for s in symbols if s["kind"] == "Type"]
    print(f"files: {len(files)} C/C++; ctags tags {len(tags)}; lorvex records {len(symbols)}")

    def table(title, of, ot, lf, lt):
        rows = []
        for what, o, l in (("functions", of, lf), ("types", ot, lt)):
            okeys = {x[:3] for x in o}
            lkeys = {x[:3] for x in l}
            miss, extra, n = pair(okeys, lkeys, {x[:3]: x[3] for x in l})
            rows.append((what, okeys, lkeys, miss, extra, n))
        print(f"\n### {title}\n| definitions | recall | precision |\n|---|---|---|")
        for what, okeys, lkeys, miss, extra, n in rows:
            print(f"| {what} | {pct(n, len(okeys))} ({n} / {len(okeys)}) | "
                  f"{pct(len(lkeys) - len(extra), len(lkeys))} ({len(lkeys) - len(extra)} / {len(lkeys)}) |")
        return rows

    table("raw", o_fn, o_ty, l_fn, l_ty)
    if not align:
        return

    notes = []
    unread = defaultdict(set)
    if "unread" in align:
        for rel in files:
            unread[rel] = unread_lines(src[rel])
    listed = defaultdict(list)
    for x in l_fn:
        listed[(x[0], x[1])].append(x[2])
    macro_tags = [t for t in o_fn if t[1] in macros and not any(abs(n - t[2]) <= 3 for n in listed[(t[0], t[1])])
                  ] if "macro" in align else []
    if "macro" in align and "unread" in align:
        for t in macro_tags:
            unread[t[0]].update(range(t[2] + 1, t[3] + 1))
    mset = set(macro_tags)

    def drop(items, pred, label):
        kept = [x for x in items if not pred(x)]
        if len(kept) != len(items):
            notes.append(f"{label}: {len(items) - len(kept)}")
        return kept

    if "macro" in align:
        o_fn = drop(o_fn, lambda x: x in mset, "oracle functions named after a macro")
    if "unread" in align:
        gone = lambda x: x[2] in unread[x[0]]
        o_fn = drop(o_fn, gone, "oracle functions on lines ctags does not read")
        o_ty = drop(o_ty, gone, "oracle types on lines ctags does not read")
        l_fn = drop(l_fn, gone, "lorvex functions on lines ctags does not read")
        l_ty = drop(l_ty, gone, "lorvex types on lines ctags does not read")
    if "template" in align:
        tagged = defaultdict(list)
        for t in tags:
            tagged[(t["path"], bare(name_of(t["name"])))].append(t["line"])
        not_tagged = lambda x: (under_template(src[x[0]], x[2]) and
                                not any(abs(n - x[2]) <= 3 for n in tagged[(x[0], bare(x[1]))]))
        l_fn = drop(l_fn, not_tagged, "lorvex functions under a template head ctags does not tag")
        l_ty = drop(l_ty, not_tagged, "lorvex types under a template head ctags does not tag")
    if "specialization" in align:
        n = sum(1 for x in l_ty if bare(x[1]) != x[1])
        l_ty = [(x[0], bare(x[1])) + x[2:] for x in l_ty]
        notes.append(f"lorvex type names whose template arguments are left out: {n}")

    def one_per_name(items, who):
        seen, first = set(), []
        for x in sorted(items, key=lambda x: (x[0], x[2])):
            if (x[0], x[1]) not in seen:
                seen.add((x[0], x[1]))
                first.append(x)
        if len(first) != len(items):
            notes.append(f"{who} types after the first of their name in a file: {len(items) - len(first)}")
        return first

    if "onetype" in align:
        o_ty = one_per_name(o_ty, "oracle")
        l_ty = one_per_name(l_ty, "lorvex")
    if "bodyless" in align:
        l_ty = drop(l_ty, lambda x: bodyless(src[x[0]], x[2], x[3]), "lorvex body-less enum/union uses")

    rows = table("aligned (" + ",".join(a for a in ALIGNMENTS if a in align) + ")", o_fn, o_ty, l_fn, l_ty)
    print("\nleft out:")
    for n in notes:
        print(f"  {n}")
    for what, okeys, lkeys, miss, extra, n in rows:
        for title, items in ((f"{what} missed", miss), (f"{what} extra", extra)):
            print(f"\n## {title} ({len(items)})")
            for it in items[:lists]:
                print("  " + fmt(it))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="cmd", required=True)
    p = sub.add_parser("prepare")
    p.add_argument("dest")
    p.add_argument("--corpus", choices=sorted(CORPORA), required=True)
    p.add_argument("--linux", help="a Linux tree to take fs/ext4 and lib from (default /work/corpus/linux)")
    c = sub.add_parser("compare")
    c.add_argument("root")
    c.add_argument("--lorvex", default="lorvex")
    c.add_argument("--ctags", default="ctags")
    c.add_argument("--generate", action="store_true")
    c.add_argument("--align", default="all")
    c.add_argument("--lists", type=int, default=1000000)
    args = ap.parse_args()
    if args.cmd == "prepare":
        prepare(args.dest, args.corpus, args.linux)
        return
    align = set(ALIGNMENTS) if args.align == "all" else set() if args.align == "none" else set(args.align.split(","))
    bad = align - set(ALIGNMENTS)
    if bad:
        sys.exit(f"unknown alignment {sorted(bad)[0]!r} (known: {', '.join(ALIGNMENTS)}, all, none)")
    if args.generate:
        env = dict(os.environ, LORVEX_CLI="1")
        subprocess.run([args.lorvex, "generate", "--purpose", "C/C++ corpus"], cwd=args.root, env=env,
                       check=True, stdout=subprocess.DEVNULL)
    compare(args.root, args.ctags, align, args.lists)


if __name__ == "__main__":
    main()
