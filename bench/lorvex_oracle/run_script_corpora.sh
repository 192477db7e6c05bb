#!/usr/bin/env bash
# Measures lorvex against the TypeScript compiler and checker on the five
# TypeScript and JavaScript corpora (see README.md).
#
#   bench/lorvex_oracle/run_script_corpora.sh WORK [LORVEX] [CORPUS...]
#
# WORK is a scratch folder: the npm packages are installed into WORK/npm
# once, each corpus is copied to WORK/proj/<corpus> (a copy, so lorvex's
# .lorvex/ folder lands outside the package), indexed with LORVEX generate
# (default: build/lorvex/src/lorvex of this tree) and compared; the oracle's
# facts go to WORK/<corpus>.oracle.json and the report to
# WORK/<corpus>.report.txt. CORPUS is any of rxjs zod tanstack eslint
# express (default: all five).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="${1:?usage: run_script_corpora.sh WORK [LORVEX] [CORPUS...]}"
lorvex="${2:-$here/../../build/lorvex/src/lorvex}"
shift $(( $# >= 2 ? 2 : $# ))
corpora=("$@")
[ ${#corpora[@]} -gt 0 ] || corpora=(rxjs zod tanstack eslint express)
mkdir -p "$work"
work="$(cd "$work" && pwd)"
lorvex="$(cd "$(dirname "$lorvex")" && pwd)/$(basename "$lorvex")"

npm_dir="$work/npm"
if [ ! -d "$npm_dir/node_modules/typescript" ]; then
  mkdir -p "$npm_dir"
  (cd "$npm_dir" && [ -f package.json ] || echo '{"name":"lorvex-oracle-corpora","private":true}' > package.json)
  (cd "$npm_dir" && npm install --ignore-scripts --no-audit --no-fund \
    typescript@5.3.3 rxjs@7.8.1 zod@3.25.76 @tanstack/query-core@5.17.9 eslint@8.56.0 express@4.18.2)
fi
nm="$npm_dir/node_modules"

# corpus -> "package folder|part copied|--js or nothing"
declare -A corpus_of=(
  [rxjs]="rxjs|src|"
  [zod]="zod|src/v3|"
  [tanstack]="@tanstack/query-core|src|"
  [eslint]="eslint|.|--js"
  [express]="express|.|--js"
)

for corpus in "${corpora[@]}"; do
  IFS='|' read -r package part js <<<"${corpus_of[$corpus]}"
  proj="$work/proj/$corpus"
  rm -rf "$proj"
  mkdir -p "$proj/$part"
  (cd "$nm/$package/$part" && tar cf - --exclude=node_modules .) | (cd "$proj/$part" && tar xf -)
  (cd "$proj" && LORVEX_CLI=1 "$lorvex" generate --purpose "A corpus measured against its language's own front end." >/dev/null)
  # The oracle reads the files lorvex indexed.
  python3 -c 'import json,sys; [print(f["path"]) for f in json.load(open(sys.argv[1]))]' \
    "$proj/.lorvex/files.json" | grep -E '\.(ts|tsx|js|mjs|jsx)$' > "$work/$corpus.files"
  node --max-old-space-size=8000 "$here/ts_oracle.js" --typescript "$nm/typescript" --root "$proj" \
    --files "$work/$corpus.files" $js > "$work/$corpus.oracle.json"
  python3 "$here/compare.py" --name "$corpus" --oracle "$work/$corpus.oracle.json" --root "$proj" --list 100000 \
    --json > "$work/$corpus.report.txt"
  head -5 "$work/$corpus.report.txt"
done
