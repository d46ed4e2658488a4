#!/usr/bin/env bash
# modhost.exe's render child reads the input files the parent opened and checked, by the
# handles it is handed, never by their names again: an input replaced once the parent has made
# its output's temporary (and so has opened every input), while the child is still starting,
# changes nothing. Each row renders an input that is swapped so; the output must be the one the
# original gives. A swap too late to matter passes too, so a sound modhost never fails by chance.
#   input_handover_dll.sh EMULATOR MODHOST_EXE LIBRARY FOLDER
set -euo pipefail
emulator=$1 modhost=$2 library=$3 folder=$4
rm -rf "$folder"
mkdir -p "$folder/sources" "$folder/out"
trap 'rm -rf "$folder"' EXIT
run() { "$emulator" "$modhost" "$@"; }

# The original and what replaces it differ in what they hold and in their rate, which sets the
# render's length.
run render "$library" -i const:0.5 -i const:1 -o "$folder/original.wav" --seconds 0.5 -q
run render "$library" -i const:-0.25 -i const:1 -o "$folder/replacement.wav" --seconds 0.25 --rate 22050 -q
input=$folder/sources/in.wav

# name|the sources, comma-separated (one file under two names is one handle)
rows=("one-name|$input,const:1"
      "two-names|$input,$folder/sources/./in.wav")
for row in "${rows[@]}"; do
  name=${row%%|*}
  IFS=, read -r -a sources <<<"${row#*|}"
  arguments=()
  for source in "${sources[@]}"; do arguments+=(-i "$source"); done
  cp "$folder/original.wav" "$input"
  run render "$library" "${arguments[@]}" -o "$folder/expected.wav" -q

  run render "$library" "${arguments[@]}" -o "$folder/out/n.wav" -q 2>"$folder/err" &
  render=$!
  # The output's temporary appears once every input is open; then the input is replaced.
  for _ in $(seq 20000); do
    if [ -n "$(ls -A "$folder/out")" ] || ! kill -0 "$render" 2>/dev/null; then break; fi
  done
  cp "$folder/replacement.wav" "$folder/sources/new.wav"
  mv -f "$folder/sources/new.wav" "$input"
  status=0
  wait "$render" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "$name: exit $status: $(cat "$folder/err")" >&2
    exit 1
  fi
  if ! cmp -s "$folder/out/n.wav" "$folder/expected.wav"; then
    echo "$name: the render read the file put in the input's place" >&2
    exit 1
  fi
  left=$(ls -A "$folder/out")
  if [ "$left" != n.wav ]; then
    echo "$name: left behind: $left" >&2
    exit 1
  fi
  rm -f "$folder/out/n.wav"
done
