#!/usr/bin/env python3
"""Go and Rust facts of lorvex against each language's own front end.

    native_oracle.py prepare go|rust DEST
        copies the language's corpus (Debian packages, below) into DEST and
        commits it as a git repository of its own (identity set there).
    native_oracle.py compare go|rust ROOT [--lorvex BIN] [--generate]
                     [--work DIR] [--lists N]
        builds the oracle program into DIR (default ROOT/../oracle-build),
        runs it on ROOT, reads ROOT/.lorvex/ (after `BIN generate` in ROOT
        when --generate is given) and prints the recall / precision tables,
        raw and aligned, then up to N of each list of misses and extras.

The oracles are `go/ast` (Debian's golang-go, `go_oracle/`) and `syn` 1.0
(Debian's librust-syn-dev, `rust_oracle/`, built offline against Debian's
crate registry). They never read lorvex's index; `symbols.json` and
`files.json` are only compared with what they print.

Both print {file: {"definitions": [{name, kind, line, end, public,
top_level, nested, ...}], "exports": [...]}}. The aligned figures apply the
symbol index's rules to both sides; the raw figures take every definition
the oracle prints and every function or type lorvex lists.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
from collections import defaultdict

from corpus_repo import commit_tree

HERE = os.path.dirname(os.path.abspath(__file__))

GO_SRC = "/usr/share/gocode/src"
GO_MODULES = [  # Debian package -> module folder under GO_SRC
    ("golang-github-gin-gonic-gin-dev", "github.com/gin-gonic/gin"),
    ("golang-github-pelletier-go-toml-dev", "github.com/pelletier/go-toml"),
    ("golang-github-spf13-pflag-dev", "github.com/spf13/pflag"),
    ("golang-github-sirupsen-logrus-dev", "github.com/sirupsen/logrus"),
    ("golang-github-google-go-cmp-dev", "github.com/google/go-cmp"),
    ("golang-github-stretchr-testify-dev", "github.com/stretchr/testify"),
    ("golang-github-spf13-cobra-dev", "github.com/spf13/cobra"),
    ("golang-github-burntsushi-toml-dev", "github.com/BurntSushi/toml"),
    ("golang-gopkg-yaml.v3-dev", "gopkg.in/yaml.v3"),
]
RUST_REGISTRY = "/usr/share/cargo/registry"
RUST_CRATES = [  # Debian package -> crate folder under RUST_REGISTRY
    ("librust-regex-dev", "regex-1.7.1"),
    ("librust-aho-corasick-dev", "aho-corasick-0.7.19"),
    ("librust-memchr-dev", "memchr-2.5.0"),
    ("librust-serde-dev", "serde-1.0.152"),
]
EXT = {"go": ".go", "rust": ".rs"}


def prepare(lang, dest):
    if os.path.exists(dest):
        sys.exit(f"{dest} already exists")
    src, parts = (GO_SRC, GO_MODULES) if lang == "go" else (RUST_REGISTRY, RUST_CRATES)
    for package, rel in parts:
        if not os.path.isdir(os.path.join(src, rel)):
            sys.exit(f"{os.path.join(src, rel)} is missing: apt-get install {package}")
        # Debian's trees hold symbolic links into other packages' folders:
        # copy what they point at.
        shutil.copytree(os.path.join(src, rel), os.path.join(dest, rel), symlinks=False)
    commit_tree(dest)
    n = sum(f.endswith(EXT[lang]) for _, _, fs in os.walk(dest) for f in fs)
    print(f"{n} {EXT[lang]} files in {dest}")


def build_oracle(lang, work):
    os.makedirs(work, exist_ok=True)
    if lang == "go":
        exe = os.path.join(work, "go_oracle")
        env = dict(os.environ, GOFLAGS="-mod=mod", GOPROXY="off",
                   GOCACHE=os.path.join(work, "gocache"))
        subprocess.run(["go", "build", "-o", exe, "."], cwd=os.path.join(HERE, "go_oracle"), env=env, check=True)
        return exe
    # Cargo writes its lock file beside the manifest: build a copy.
    build = os.path.join(work, "rust_oracle")
    shutil.rmtree(build, ignore_errors=True)
    shutil.copytree(os.path.join(HERE, "rust_oracle"), build)
    env = dict(os.environ, CARGO_HOME=os.path.join(work, "cargo-home"))
    subprocess.run(["cargo", "build", "--offline", "--release", "-q"], cwd=build, env=env, check=True)
    return os.path.join(build, "target", "release", "rust_oracle")


def pct(a, b):
    return f"{100.0 * a / b:.2f}%" if b else "–"


def fmt(key):
    return f"{key[0]}:{key[2]} {key[1]}"


def pair(oracle, lorvex):
    """Pairs (file, name, line) keys: same line first, else the same file
    and name with the nearest line within three. Returns {oracle key:
    lorvex key}."""
    out = {}
    left = defaultdict(list)
    taken = set()
    for k in oracle:
        if k in lorvex:
            out[k] = k
            taken.add(k)
    for k in lorvex:
        if k not in taken:
            left[(k[0], k[1])].append(k)
    for k in sorted(oracle):
        if k in out:
            continue
        cands = [c for c in left.get((k[0], k[1]), []) if c not in taken and abs(c[2] - k[2]) <= 3]
        if cands:
            c = min(cands, key=lambda c: abs(c[2] - k[2]))
            out[k] = c
            taken.add(c)
    return out


def table_rows(title, oracle, lorvex, lists, shows):
    m = pair(oracle, lorvex)
    found = len(m)
    matched = set(m.values())
    miss = sorted(k for k in oracle if k not in m)
    extra = sorted(k for k in lorvex if k not in matched)
    print(f"| {title} | {pct(found, len(oracle))} ({found} / {len(oracle)}) | "
          f"{pct(len(matched), len(lorvex))} ({len(matched)} / {len(lorvex)}) |")
    shows.append((f"{title}: missed", miss))
    shows.append((f"{title}: extra", extra))
    return m


# ---- The index's rules, applied alike to both sides ----

def go_indexed(rel):
    # The file walk leaves out generated protobuf code and zz_generated.*.
    name = rel.rsplit("/", 1)[-1]
    return not (name.endswith(".pb.go") or name.startswith("zz_generated."))


def go_sides(facts, symbols, aligned):
    """Oracle and lorvex key sets: functions, types and listed literals."""
    o = {"functions": {}, "types": {}, "literals": {}}
    for rel, f in facts.items():
        if aligned and not go_indexed(rel):
            continue
        for d in f["definitions"]:
            k = (rel, d["name"], d["line"])
            if d["kind"] in ("function", "method"):
                o["functions"][k] = d
            elif d["kind"] == "literal":
                # A literal inside another is not listed (it is nested).
                if not aligned:
                    o["functions"][k] = d
                elif not d["nested"]:
                    o["literals"][k] = d
            else:
                o["types"][k] = d
    lv = {"functions": {}, "types": {}, "literals": {}}
    for s in symbols:
        if not s["file"].endswith(".go"):
            continue
        k = (s["file"], s["name"], s["start_line"])
        if s["kind"] == "Function":
            if aligned and s["name"] == "<anonymous>":
                lv["literals"][k] = s
            else:
                lv["functions"][k] = s
        elif s["kind"] in ("Type", "Interface"):
            lv["types"][k] = s
    return o, lv


def rust_sides(facts, symbols, aligned):
    o = {"functions": {}, "types": {}, "literals": {}}
    for rel, f in facts.items():
        for d in f["definitions"]:
            k = (rel, d["name"], d["line"])
            if d["kind"] in ("function", "method"):
                # A function declared inside a function's body is not listed.
                if aligned and d["nested"]:
                    continue
                o["functions"][k] = d
            else:
                # Type aliases and unions are not listed as types.
                if aligned and d["kind"] in ("alias", "union"):
                    continue
                o["types"][k] = d
    lv = {"functions": {}, "types": {}, "literals": {}}
    for s in symbols:
        if not s["file"].endswith(".rs"):
            continue
        k = (s["file"], s["name"], s["start_line"])
        if s["kind"] == "Function":
            lv["functions"][k] = s
        elif s["kind"] in ("Type", "Interface", "Trait", "Enum", "Struct"):
            lv["types"][k] = s
    return o, lv


def compare(lang, root, facts, lists):
    with open(os.path.join(root, ".lorvex", "symbols.json"), encoding="utf-8") as fh:
        symbols = json.load(fh)
    with open(os.path.join(root, ".lorvex", "files.json"), encoding="utf-8") as fh:
        files = json.load(fh)
    ext = EXT[lang]
    indexed = {f["path"] for f in files if f["path"].endswith(ext)}
    print(f"files: oracle {len(facts)}, indexed {len(indexed)}; parse errors "
          f"{sum(1 for f in facts.values() if f.get('error'))}")
    sides = go_sides if lang == "go" else rust_sides
    shows = []
    pairs = {}
    for aligned in (False, True):
        o, lv = sides(facts, symbols, aligned)
        label = "aligned" if aligned else "raw"
        print(f"\n### definitions, {label}\n\n| definitions | recall | precision |\n|---|---|---|")
        for what in ("functions", "types", "literals"):
            if o[what] or lv[what]:
                m = table_rows(f"{what} ({label})", set(o[what]), set(lv[what]), lists, shows)
                if aligned:
                    pairs[what] = (m, o[what], lv[what])
        if aligned:
            # Recall by what the oracle calls each definition.
            kinds = defaultdict(lambda: [0, 0])
            for what in ("functions", "types", "literals"):
                for k, d in o[what].items():
                    kinds[d["kind"]][0] += 1
                    kinds[d["kind"]][1] += k in pairs[what][0] if what in pairs else 0
            print("\n| oracle kind (aligned) | recall |\n|---|---|")
            for kind in sorted(kinds):
                t, f = kinds[kind]
                print(f"| {kind} | {pct(f, t)} ({f} / {t}) |")

    # Visibility of the paired definitions, as the language sets it.
    print("\n### visibility and lines (aligned, paired definitions)\n\n"
          "| definitions | visibility agreeing | first and last lines agreeing |\n|---|---|---|")
    vis_diff, span_diff = [], []
    for what in ("functions", "types", "literals"):
        if what not in pairs:
            continue
        m, od, ld = pairs[what]
        ok = spans = 0
        for ok_key, lk in m.items():
            if ok_key[2] == lk[2] and od[ok_key]["end"] == ld[lk]["end_line"]:
                spans += 1
            else:
                span_diff.append((ok_key, f"oracle {ok_key[2]}-{od[ok_key]['end']}",
                                  f"lorvex {lk[2]}-{ld[lk]['end_line']}"))
            want = od[ok_key]["public"]
            have = ld[lk].get("visibility") == "Public"
            if want == have:
                ok += 1
            else:
                vis_diff.append((ok_key, "public" if want else "not public", ld[lk].get("visibility")))
        print(f"| {what} | {pct(ok, len(m))} ({ok} / {len(m)}) | {pct(spans, len(m))} ({spans} / {len(m)}) |")
    shows.append(("visibility differing", vis_diff))
    shows.append(("lines differing", span_diff))

    if lang == "go":
        lorvex_exports = {f["path"]: f.get("exports", []) for f in files if f["path"].endswith(ext)}
        print("\n### exports\n\n| exports | files agreeing | names recall | names precision |\n|---|---|---|---|")
        exp_diffs = []
        for aligned in (False, True):
            agree = total = want_n = have_n = both = 0
            diffs = []
            for rel, f in sorted(facts.items()):
                if aligned and not go_indexed(rel):
                    continue
                total += 1
                w, h = set(f["exports"]), set(lorvex_exports.get(rel, []))
                want_n += len(w)
                have_n += len(h)
                both += len(w & h)
                agree += w == h
                if w != h:
                    diffs.append((rel, sorted(w - h), sorted(h - w)))
            label = "aligned" if aligned else "raw"
            print(f"| {label} | {pct(agree, total)} ({agree} / {total}) | {pct(both, want_n)} ({both} / {want_n}) | "
                  f"{pct(both, have_n)} ({both} / {have_n}) |")
            if aligned:
                exp_diffs = diffs
        shows.append(("exports differing", exp_diffs))

    for title, items in shows:
        print(f"\n## {title} ({len(items)})")
        for it in items[:lists]:
            if isinstance(it[0], tuple):
                print("  " + fmt(it[0]) + "  " + " ".join(str(x) for x in it[1:]))
            elif len(it) == 3 and isinstance(it[1], list):
                print(f"  {it[0]}: missing {it[1]} extra {it[2]}")
            else:
                print("  " + fmt(it))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="cmd", required=True)
    p = sub.add_parser("prepare")
    p.add_argument("lang", choices=["go", "rust"])
    p.add_argument("dest")
    c = sub.add_parser("compare")
    c.add_argument("lang", choices=["go", "rust"])
    c.add_argument("root")
    c.add_argument("--lorvex", default="lorvex")
    c.add_argument("--generate", action="store_true")
    c.add_argument("--work")
    c.add_argument("--lists", type=int, default=1000000)
    args = ap.parse_args()
    if args.cmd == "prepare":
        prepare(args.lang, args.dest)
        return
    root = os.path.abspath(args.root)
    work = args.work or os.path.join(os.path.dirname(root), "oracle-build")
    exe = build_oracle(args.lang, work)
    facts = json.loads(subprocess.run([exe, root], check=True, stdout=subprocess.PIPE).stdout)
    if args.generate:
        env = dict(os.environ, LORVEX_CLI="1")
        subprocess.run([args.lorvex, "generate", "--purpose", f"{args.lang} oracle corpus"], cwd=root, env=env,
                       check=True, stdout=subprocess.DEVNULL)
    compare(args.lang, root, facts, args.lists)


if __name__ == "__main__":
    main()
