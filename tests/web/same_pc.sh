#!/bin/bash
# The same PC in WebAssembly: each case runs a program natively and as the
# web build's WebAssembly under node, headless, with the same options, and
# the two runs must leave the same bytes: the capture's pictures and
# timing.tsv, the WAV, the files written to drive C: (with their modes),
# what the program printed and its exit status.
#
#   same_pc.sh NATIVE_BUILD WEB_BUILD WORK_DIR [CASE]
set -u
native=$1 web=$2 work=$3 only=${4:-}
medium=$native/medium
node=${NODE:-node}

[ -d "$medium/ANI" ] || { echo "no demo medium in $medium" >&2; exit 1; }
for p in quarvel-fli quarvel-install; do
  [ -f "$web/apps/$p/$p.js" ] || { echo "no $web/apps/$p/$p.js: run scripts/web" >&2; exit 1; }
done

rm -rf "$work" && mkdir -p "$work"
# The animation that is no FLI, and the keys that end the intro early.
printf 'not an animation\n' > "$work/notes.txt"
printf 'wait 2500\nkey Space\nwait 700.25\nkey Esc\nwait 300\ntext x\n' > "$work/keys.txt"
printf 'wait 1500\nkey Enter\nwait 1500\nkey Enter\nwait 1500\nkey Enter\nwait 4000\nkey Enter\n' > "$work/answers.txt"

# name | program | needs drive C: | host options and DOS arguments (OUT is the run's folder)
cases=(
  "intro|quarvel-fli|no|--drive D=$medium,ro --cwd D:\\ANI --capture OUT/capture --audio-out OUT/sound.wav -- intro.dat"
  "keys|quarvel-fli|no|--drive D=$medium,ro --cwd D:\\ANI --input $work/keys.txt --capture OUT/capture --audio-out OUT/sound.wav -- LOOP akt2.fli"
  "not-fli|quarvel-fli|no|--capture OUT/capture -- $work/notes.txt"
  "install|quarvel-install|yes|--medium $medium --drive C=OUT/c --input $work/answers.txt --capture OUT/capture --audio-out OUT/sound.wav"
)

run() {  # SIDE PROGRAM NEEDS_C ARGS
  local side=$1 program=$2 needs_c=$3 args=$4
  local out=$work/$name/$side
  mkdir -p "$out"
  [ "$needs_c" = yes ] && mkdir -p "$out/c"
  local line=${args//OUT/$out}
  local -a argv
  read -r -a argv <<< "$line"
  if [ "$side" = native ]; then
    "$native/apps/$program/$program" --headless "${argv[@]}" > "$out/stdout" 2> "$out/stderr"
  else
    "$node" "$web/apps/$program/$program.js" --headless "${argv[@]}" > "$out/stdout" 2> "$out/stderr"
  fi
  echo $? > "$out/status"
  # The runs' own folders appear in what they print: each side names its own.
  sed -i "s|$out|OUT|g" "$out/stdout" "$out/stderr"
}

failed=0 passed=0
for c in "${cases[@]}"; do
  IFS='|' read -r name program needs_c args <<< "$c"
  [ -n "$only" ] && [ "$only" != "$name" ] && continue
  run native "$program" "$needs_c" "$args"
  run web "$program" "$needs_c" "$args"
  a=$work/$name/native b=$work/$name/web
  if [ ! -s "$a/capture/timing.tsv" ] && [ "$name" != not-fli ]; then
    echo "$name: the native run wrote no capture (status $(cat "$a/status"))"
    failed=$((failed + 1))
    continue
  fi
  # The files' modes and kinds too (each side's listing beside its files).
  for side in "$a" "$b"; do (cd "$side" && find . -printf '%P %y %m\n' | sort > "$work/$name/modes.$(basename "$side")"); done
  if diff -r "$a" "$b" > "$work/$name/diff" 2>&1 &&
     diff "$work/$name/modes.native" "$work/$name/modes.web" >> "$work/$name/diff" 2>&1; then
    pictures=$(ls "$a/capture" 2>/dev/null | grep -c '\.png$')
    echo "$name: the same ($pictures pictures, status $(cat "$a/status"))"
    passed=$((passed + 1))
  else
    echo "$name: the web build's run differs:"
    head -n 20 "$work/$name/diff"
    failed=$((failed + 1))
  fi
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
