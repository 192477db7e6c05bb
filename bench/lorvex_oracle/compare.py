#!/usr/bin/env python3
"""Compares lorvex's index of a tree with an oracle's facts of the same tree.

    python3 compare.py --oracle oracle.json --root PROJECT [--list N] [--json]

PROJECT is the tree `lorvex generate` indexed (it reads PROJECT/.lorvex/
symbols.json and files.json); oracle.json is what an oracle script of this
folder printed for it (ts_oracle.js). Only files both sides read are
compared. Prints, per fact:

  definitions  recall = oracle definitions lorvex lists / oracle definitions
               precision = lorvex definitions the oracle has / lorvex's
               (functions and types apart; constants and statics are not
               compared)
  calls        recall all = oracle edges (caller definition -> callee
               definition, the checker's resolution) lorvex links / all;
               cross-file = the same over edges whose callee is in another
               file; links confirmed = lorvex links the oracle confirms /
               lorvex links the oracle judges (a link is confirmed when a
               call or reference inside the caller resolves to that callee,
               contradicted when none does and one of the callee's name
               resolves elsewhere; unresolved ones are not judged)
  exports      files whose export set agrees, and name recall / precision

then up to N misses and extras of each (default 40) for reading by hand.
"""

import argparse
import collections
import json
import os
import sys

FUNCTION_KINDS = {"function"}
TYPE_KINDS = {"type", "interface", "trait"}


def pct(a, b):
    return "–" if b == 0 else f"{100.0 * a / b:.2f}"


def load_lorvex(root):
    with open(os.path.join(root, ".lorvex", "symbols.json"), encoding="utf-8") as f:
        symbols = json.load(f)
    with open(os.path.join(root, ".lorvex", "files.json"), encoding="utf-8") as f:
        files = json.load(f)
    if isinstance(files, dict):
        files = files.get("files", files.get("entries", []))
    return symbols, files


def kind_group(kind):
    k = str(kind).lower()
    if k in FUNCTION_KINDS:
        return "function"
    if k in TYPE_KINDS:
        return "type"
    return None


def match_definitions(oracle_defs, lorvex_defs):
    """Pairs definitions by (file, name, line), then by (file, name) with
    the nearest line within three (decorators and comments may move a
    node's first line). Returns (pairs, misses, extras)."""
    pairs = {}
    by_exact = collections.defaultdict(list)
    for i, d in enumerate(lorvex_defs):
        by_exact[(d["file"], d["name"], d["line"])].append(i)
    used = set()
    left = []
    for j, o in enumerate(oracle_defs):
        cands = [i for i in by_exact.get((o["file"], o["name"], o["line"]), []) if i not in used]
        if cands:
            used.add(cands[0])
            pairs[j] = cands[0]
        else:
            left.append(j)
    by_name = collections.defaultdict(list)
    for i, d in enumerate(lorvex_defs):
        if i not in used:
            by_name[(d["file"], d["name"])].append(i)
    misses = []
    for j in left:
        o = oracle_defs[j]
        cands = [i for i in by_name.get((o["file"], o["name"]), []) if i not in used]
        cands = [i for i in cands if abs(lorvex_defs[i]["line"] - o["line"]) <= 3]
        if cands:
            best = min(cands, key=lambda i: abs(lorvex_defs[i]["line"] - o["line"]))
            used.add(best)
            pairs[j] = best
        else:
            misses.append(j)
    extras = [i for i in range(len(lorvex_defs)) if i not in used]
    return pairs, misses, extras


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--oracle", required=True)
    ap.add_argument("--root", required=True)
    ap.add_argument("--list", type=int, default=40)
    ap.add_argument("--name", default="")
    ap.add_argument("--json", action="store_true", help="print the figures as one JSON line at the end")
    a = ap.parse_args()

    with open(a.oracle, encoding="utf-8") as f:
        oracle = json.load(f)
    symbols, files = load_lorvex(a.root)
    lorvex_files = {f["path"] for f in files}
    oracle_files = set(oracle["exports"].keys())
    both = lorvex_files & oracle_files
    out = []
    say = out.append
    say(f"# {a.name or a.root}: {len(both)} files read by both "
        f"(oracle only {len(oracle_files - lorvex_files)}, lorvex only {len(lorvex_files - oracle_files)})")

    lorvex_defs = []
    by_id = {}
    for s in symbols:
        g = kind_group(s["kind"])
        if g is None or s["file"] not in both:
            continue
        d = {"file": s["file"], "name": s["name"], "line": s["start_line"], "group": g,
             "id": s["stable_id"], "callees": s.get("callees", [])}
        lorvex_defs.append(d)
    for i, d in enumerate(lorvex_defs):
        by_id[d["id"]] = i
    oracle_defs = [dict(o, group=("function" if o["kind"] == "function" else "type"))
                   for o in oracle["definitions"] if o["file"] in both]

    figures = {}
    lines_misses = []
    lines_extras = []
    pairs_all = {}
    for group in ("function", "type"):
        od = [o for o in oracle_defs if o["group"] == group]
        ld_idx = [i for i, d in enumerate(lorvex_defs) if d["group"] == group]
        ld = [lorvex_defs[i] for i in ld_idx]
        pairs, misses, extras = match_definitions(od, ld)
        for j, i in pairs.items():
            o = od[j]
            pairs_all[f'{o["file"]}:{o["name"]}@{o["line"]}'] = ld_idx[i]
        rec = pct(len(pairs), len(od))
        prec = pct(len(pairs), len(ld))
        figures[f"{group}s"] = {"oracle": len(od), "lorvex": len(ld), "matched": len(pairs),
                                "recall": rec, "precision": prec}
        say(f"definitions {group + 's':9}: recall {rec}% ({len(pairs)}/{len(od)}), "
            f"precision {prec}% ({len(pairs)}/{len(ld)})")
        for j in misses:
            o = od[j]
            lines_misses.append(f'  miss  {group:8} {o["file"]}:{o["line"]} {o["name"]}')
        for i in extras:
            d = ld[i]
            lines_extras.append(f'  extra {group:8} {d["file"]}:{d["line"]} {d["name"]}')

    # ---- calls ----
    def lorvex_of(oracle_id):
        i = pairs_all.get(oracle_id)
        return None if i is None else lorvex_defs[i]["id"]

    lorvex_links = set()
    for d in lorvex_defs:
        for c in d["callees"]:
            if c in by_id and c != d["id"]:
                lorvex_links.add((d["id"], c))
    edges = [e for e in oracle["edges"]]
    found = 0
    found_cross = 0
    cross = 0
    call_misses = []
    for e in edges:
        lc, le = lorvex_of(e["caller"]), lorvex_of(e["callee"])
        hit = lc is not None and le is not None and (lc, le) in lorvex_links
        if e["cross"]:
            cross += 1
            found_cross += hit
        found += hit
        if not hit:
            call_misses.append(f'  miss  {"cross" if e["cross"] else "local"} {e["caller"]} -> {e["callee"]}')

    # judging lorvex's links by the sites inside the caller
    oracle_of = {}
    for oid, i in pairs_all.items():
        oracle_of[lorvex_defs[i]["id"]] = oid
    sites_by_caller = collections.defaultdict(list)
    reached = collections.defaultdict(set)
    for s in oracle["sites"]:
        sites_by_caller[(s["caller"], s["name"])].append(s)
        if s["target"] not in (None, "elsewhere"):
            reached[s["caller"]].add(s["target"])
    confirmed = contradicted = unjudged = 0
    wrong = []
    unjudged_list = []
    for (lc, le) in sorted(lorvex_links):
        oc, oe = oracle_of.get(lc), oracle_of.get(le)
        callee_name = lorvex_defs[by_id[le]]["name"]
        if oc is None:
            unjudged += 1
            unjudged_list.append(f"  unjudged (caller not in oracle) {lc} -> {le}")
            continue
        sites = sites_by_caller.get((oc, callee_name), [])
        # A call under another name (`const f = K.create; f()`) that the
        # checker resolves to the callee confirms the link too.
        if oe is not None and oe in reached.get(oc, ()):
            confirmed += 1
        elif any(s["target"] is not None for s in sites):
            contradicted += 1
            where = sorted({s["target"] for s in sites if s["target"] is not None})
            lines = sorted({s["line"] for s in sites})
            wrong.append(f"  wrong {lc} -> {le} (line {','.join(map(str, lines))}; checker: {', '.join(where)})")
        else:
            unjudged += 1
            why = "unresolved" if sites else "no call of that name"
            unjudged_list.append(f"  unjudged ({why}) {lc} -> {le}")
    judged = confirmed + contradicted
    figures["calls"] = {"edges": len(edges), "found": found, "cross": cross, "found_cross": found_cross,
                        "recall": pct(found, len(edges)), "recall_cross": pct(found_cross, cross),
                        "links": len(lorvex_links), "confirmed": confirmed, "contradicted": contradicted,
                        "unjudged": unjudged, "confirmed_pct": pct(confirmed, judged)}
    say(f"calls: recall all {pct(found, len(edges))}% ({found}/{len(edges)}), "
        f"cross-file {pct(found_cross, cross)}% ({found_cross}/{cross}), "
        f"links confirmed {pct(confirmed, judged)}% ({confirmed}/{judged}; {unjudged} of {len(lorvex_links)} not judged)")

    # ---- exports ----
    agree = 0
    o_names = l_names = common = 0
    export_lines = []
    lorvex_exports = {f["path"]: set(f.get("exports", [])) for f in files}
    for path in sorted(both):
        o = set(oracle["exports"].get(path, []))
        l = lorvex_exports.get(path, set())
        o_names += len(o)
        l_names += len(l)
        common += len(o & l)
        if o == l:
            agree += 1
        else:
            export_lines.append(f"  exports {path}: missing {sorted(o - l)} extra {sorted(l - o)}")
    figures["exports"] = {"files": len(both), "agree": agree, "recall": pct(common, o_names),
                          "precision": pct(common, l_names)}
    say(f"exports: files agreeing {agree}/{len(both)}, names recall {pct(common, o_names)}% "
        f"precision {pct(common, l_names)}%")

    n = a.list
    for title, rows in (("definition misses", lines_misses), ("definition extras", lines_extras),
                        ("call misses", call_misses), ("wrong links", wrong),
                        ("links not judged", unjudged_list), ("export differences", export_lines)):
        if rows:
            say(f"{title} ({len(rows)}):")
            out.extend(rows[:n])
            if len(rows) > n:
                say(f"  ... {len(rows) - n} more")
    print("\n".join(out))
    if a.json:
        print(json.dumps(figures))


if __name__ == "__main__":
    sys.exit(main())
