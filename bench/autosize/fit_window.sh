#!/usr/bin/env bash
# Times the fit in the real program, from outside, as a user sees it: the file is loaded, then
# buAdjColWidth is clicked, and the time until the process stops using the processor (no CPU
# time added for 0.5 s; polled every 20 ms) is the fit's time. Also the fit's peak memory above
# what the process held before the click (VmHWM, reset just before the click). Needs an X
# server ($DISPLAY), xdotool, python3, and root or the program's own user (for clear_refs).
#   fit_window.sh PATH/TO/PRX472 KIND [ROUNDS]
# KIND: words      two fields of 39.7 MB, words of a six-word list with single spaces (own load)
#       base64     one field of 10 MB of base64 (own load)
#       base64-40  one field of 40 MB of base64 (own load)
#       punctuated one quoted field of 40 MB, words with ", " and ". " between them (built-in load)
#       cjk        two fields of 40 MB of Han, Hiragana and ideographic stops (own load)
#       emoji      two fields of 40 MB of emoji and spaces (own load)
#       hebrew     two fields of 40 MB of Hebrew words, right to left (own load)
#       mixed      two fields of 40 MB of Hebrew and Latin words and numbers (own load)
#       bidi       two fields of 40 MB of Hebrew and Latin words with explicit embeddings,
#                  isolates and marks (own load)
#       arabic     two fields of 40 MB of Arabic words, right to left (own load)
#       tabbed     two fields of 40 MB of Hebrew and Latin words and numbers with tabs between
#                  (own load)
#       bidi-tabbed  the bidi words with tabs inside embeddings and bracket pairs, and after a
#                  stop after Hebrew (own load)
#       embedded   one field of 40 MB of the mixed words inside one right-to-left embedding
#                  (own load)
#       isolated   the same inside one right-to-left isolate (own load)
#       first-strong  the same inside one isolate whose direction its text sets (own load)
#       overridden the same inside one right-to-left override (own load)
#       nested     the same inside a left-to-right isolate inside a right-to-left one (own load)
#       arabic-tabbed  one field of 40 MB of Arabic and Latin words and numbers in a left-to-right
#                  paragraph, with tabs after stops after Arabic (own load)
#       overridden-tabbed  one field of 40 MB of the tabbed words inside one right-to-left
#                  override (own load)
#       unclosed   two fields of 40 MB of the mixed words with brackets between, most never
#                  closed (own load)
set -euo pipefail
prog=$(realpath "$1")
kind=$2
rounds=${3:-3}
work=$(mktemp -d)
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
pid=""
trap 'if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi; rm -rf "$work"' EXIT

. "$(dirname "$0")/../../scripts/xwindows.sh"
now_ms() { date +%s%3N; }

python3 - "$kind" "$work/TestDataPRX472.txt" <<'PY'
import random, sys
kind, path = sys.argv[1], sys.argv[2]
rng = random.Random(24)
def words(n, gap_choices):
    six = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta"]
    parts, size = [], 0
    while size < n:
        w = rng.choice(six) + rng.choice(gap_choices)
        parts.append(w)
        size += len(w)
    return "".join(parts)[:n]
def b64(n):
    a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
    return "".join(rng.choice(a) for _ in range(n))
def mix(choices, n):
    parts, size = [], 0
    while True:
        w = rng.choice(choices)
        b = len(w.encode())
        if size + b > n:
            return "".join(parts)
        parts.append(w)
        size += b
mb = 1000 * 1000
cjk = ["\u6771", "\u4eac", "\u90fd", "\u306e", "\u3002"]
emoji = ["\U0001F600", "\U0001F44D", "\U0001F389", " "]
hebrew = ["\u05e9\u05dc\u05d5\u05dd ", "\u05e2\u05d5\u05dc\u05dd ", "\u05d8\u05d5\u05d1 "]
mixed = ["\u05e9\u05dc\u05d5\u05dd ", "\u05d8\u05d5\u05d1 ", "alpha ", "beta ", "2024 ", "12.5 "]
bidi = ["\u05e9\u05dc\u05d5\u05dd ", "alpha ", "\u202bbeta\u202c ", "\u2067gamma\u2069 ", "\u200f12 ",
        "\u05d8\u05d5\u05d1\u200e "]
arabic = ["\u0633\u0644\u0627\u0645 ", "\u0645\u0631\u062d\u0628\u0627 ", "\u0639\u0631\u0628\u064a "]
tabbed = mixed + ["\t", "\u05e9\u05dc\u05d5\u05dd\t", "alpha\t", "2024\t"]
arabic_tabbed = arabic + ["alpha ", "beta ", "2024\t", "\u0633\u0644\u0627\u0645.\t"]
unclosed = mixed + ["(", "(alpha) ", "(\u05d8\u05d5\u05d1) "]
bidi_tabbed = bidi + ["\u202bbeta\tx\u202c ", "(alpha\t\u05d8\u05d5\u05d1) ", "\u05e9\u05dc\u05d5\u05dd.\t", "\t"]
# One field of 40 MB: what stands before it, what it is mixed of, what stands after it.
wrapped = {"embedded": ("\u202b", mixed, "\u202c"), "isolated": ("\u2067", mixed, "\u2069"),
           "first-strong": ("\u2068", mixed, "\u2069"), "overridden": ("\u202e", mixed, "\u202c"),
           "nested": ("\u2067\u2066", mixed, "\u2069\u2069"), "arabic-tabbed": ("alpha ", arabic_tabbed, ""),
           "overridden-tabbed": ("\u202e", tabbed, "\u202c")}
with open(path, "w", encoding="utf-8") as f:
    if kind == "words":
        f.write(words(int(39.7 * mb), [" "]) + "z," + words(int(39.7 * mb), [" "]) + "z\n")
    elif kind == "base64":
        f.write(b64(10 * mb) + ",short\n")
    elif kind == "base64-40":
        f.write(b64(40 * mb) + ",short\n")
    elif kind == "punctuated":
        f.write('"' + words(40 * mb, [" ", " ", " ", ", ", ". "]) + 'x",short\n')
    elif kind in wrapped:
        before, choices, after = wrapped[kind]
        f.write(before + mix(choices, 40 * mb) + after + ",short\n")
    elif kind in ("cjk", "emoji", "hebrew", "mixed", "bidi", "arabic", "tabbed", "bidi-tabbed", "unclosed"):
        choices = {"cjk": cjk, "emoji": emoji, "hebrew": hebrew, "mixed": mixed, "bidi": bidi,
                   "arabic": arabic, "tabbed": tabbed, "bidi-tabbed": bidi_tabbed, "unclosed": unclosed}[kind]
        f.write(mix(choices, 40 * mb) + "," + mix(choices, 40 * mb) + "\n")
    else:
        sys.exit("unknown kind " + kind)
PY

cpu_ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
# Waits until the process has added no CPU time for 0.5 s; prints when it last did (ms).
await_idle() {
  local last_ticks last_change quiet=0 t
  last_ticks=$(cpu_ticks)
  last_change=$(now_ms)
  while [ "$quiet" -lt 25 ]; do
    sleep 0.02
    t=$(cpu_ticks)
    if [ "$t" != "$last_ticks" ]; then
      last_ticks=$t
      last_change=$(now_ms)
      quiet=0
    else
      quiet=$((quiet + 1))
    fi
  done
  echo "$last_change"
}

# One fit per start of the program, on the file just loaded: a second click on the same
# widths is not what a user times.
printf '%-11s %-6s %10s %14s\n' kind round fit_ms extra_peak_MB
for ((r = 1; r <= rounds; r++)); do
  (cd "$work" && exec "$prog") &
  pid=$!
  win=""
  for _ in $(seq 200); do
    win=$(windows_named "PRX472- Load CSV into StringGrid- ver: 1 Oct 16" | head -1)
    [ -n "$win" ] && break
    sleep 0.1
  done
  [ -n "$win" ] || { echo "no main window"; exit 1; }
  sleep 0.5
  load_x=$((8 + 116))
  [ "$kind" = punctuated ] && load_x=$((264 + 97))
  xdotool windowfocus --sync "$win"
  click "$load_x" $((40 + 12))
  await_idle >/dev/null
  rss_kb=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")
  echo 5 >"/proc/$pid/clear_refs"
  xdotool windowfocus --sync "$win"
  start=$(now_ms)
  click $((509 + 52)) $((8 + 12))
  end=$(await_idle)
  hwm_kb=$(awk '/^VmHWM/ {print $2}' "/proc/$pid/status")
  printf '%-11s %-6s %10d %14d\n' "$kind" "$r" $((end - start)) $(((hwm_kb - rss_kb) / 1024))
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  pid=""
done
