# Shared by the benchmark scripts (sourced): timing of whole commands over $runs runs.

# measure OUTPUT CMD...: runs CMD $runs times (OUTPUT removed before each), prints
# "median min max cpu" in ms and the peak memory of the median run in kB.
measure() {
  local out=$1; shift
  local stats times rows=()
  stats=$(mktemp)
  times=$(mktemp)
  for _ in $(seq "$runs"); do
    rm -f "$out"
    sync
    # bash's time gives milliseconds (GNU time only hundredths); GNU time gives the peak memory.
    { TIMEFORMAT='%3R %3U %3S'; time /usr/bin/time -f '%M' -o "$stats" "$@" >/dev/null; } 2>"$times"
    rows+=("$(awk -v rss="$(cat "$stats")" '{ printf "%.1f %.1f %d\n", $1 * 1000, ($2 + $3) * 1000, rss }' "$times")")
  done
  rm -f "$stats" "$times"
  printf '%s\n' "${rows[@]}" | sort -g | awk '
    { wall[NR] = $1; cpu[NR] = $2; rss[NR] = $3 }
    END { m = int((NR + 1) / 2); printf "%s %s %s %s %s\n", wall[m], wall[1], wall[NR], cpu[m], rss[m] }'
}

line() {  # line NAME "median min max cpu rss" BASELINE_MS
  read -r median low high cpu rss <<<"$2"
  awk -v n="$1" -v m="$median" -v l="$low" -v h="$high" -v b="$3" -v c="$cpu" -v r="$rss" 'BEGIN {
    printf "%s: median %.1f ms (%.1f..%.1f), baseline %.1f ms, ratio %.2f, cpu %.1f ms, peak memory %d MB\n",
      n, m, l, h, b, m / b, c, r / 1024 }'
}

