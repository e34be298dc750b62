#!/usr/bin/env bash
# Sets up and builds what the module needs and is missing, then runs the search job of
# examples/sqlite_search.py on a real corpus: it indexes the first 100,000 Tang and Song poems
# (traditional script) into an SQLite database under build/demo/ and answers a few queries, with
# their times. Arguments are passed on to the query command (for example --top 5).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# The whole corpus (311,855 poems) takes about three times as long and makes a 490 MB database; this
# many take about ten seconds on two cores.
POEMS=100000
QUERIES=("明月故鄉" "春風楊柳" "黃河入海流" "白髮三千丈" "長安落葉")

"$ROOT/scripts/setup.sh" --demo

demo_dir="$BUILD_DIR/demo"
mkdir -p "$demo_dir"
head -n "$POEMS" "$POETRY_CORPUS" > "$demo_dir/poems.txt"
printf '%s\n' "${QUERIES[@]}" > "$demo_dir/queries.txt"

search() {
  PYTHONPATH="$BUILD_DIR:$ROOT/python" "$VENV_DIR/bin/python" -m pyvexle_jobs.search "$@"
}
log "indexing $POEMS poems of $POETRY_CORPUS into $demo_dir/poems.db"
search index --replace --db "$demo_dir/poems.db" --corpus "$demo_dir/poems.txt" \
  --dict-dir "$CPPJIEBA_DIR/dict"
search query --db "$demo_dir/poems.db" --top 3 --times --queries "$demo_dir/queries.txt" "$@"
