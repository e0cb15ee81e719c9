#!/usr/bin/env bash
# Writes the seed corpora of the quorin targets (config_json, import_lines,
# setting_value, report_args) into fuzz/corpus/, from real exports: a
# sample board made by the quorin of BUILD_DIR (a normal build), its
# databases exported in both forms, and tarnex.dat exported from the config
# target's seed files (the defaults among them) and after a few changes.
# Works in a scratch directory; the same seeds every time.
#   fuzz/make_quorin_seeds.sh BUILD_DIR
set -euo pipefail
quorin=$(cd "$1" && pwd)/quorin
here=$(cd "$(dirname "$0")" && pwd)
[ -x "$quorin" ] || { echo "make_quorin_seeds: $quorin is missing" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
corpus=$here/corpus
mkdir -p "$corpus"/{config_json,import_lines,setting_value,report_args}
q() { "$quorin" -C "$work/board" "$@" 2>/dev/null; }

# --- config_json: exports of tarnex.dat, and a few short documents.
mkdir -p "$work/board"
for dat in "$here"/corpus/config/*.dat; do
  cp "$dat" "$work/board/tarnex.dat"
  q config export "$work/out.json"
  cp "$work/out.json" "$corpus/config_json/$(basename "$dat" .dat).json"
done
rm -f "$work/board/tarnex.dat"*
q config set --create 'sysop_id=Jürgen Ölçü' 'sysop_password=½¼░▒▓' 'line_address[3]=ABCD' \
  'time_limit[2]=1440' 'required_bulletins=10100000000000000000000000000001' \
  'library[7].category[8]=☺☻♥♦' 'menu[5].command[30]=@files' 'download_path[30]=d:\\up'
q config export "$work/out.json"
cp "$work/out.json" "$corpus/config_json/changed_values.json"
printf '%s' '{"format": "quorin config export 1", "settings": {"sysop_id": "x"}, "slack": {}}' \
  >"$corpus/config_json/one_setting.json"
printf '%s' '{"format": "quorin config export 1", "settings": {"modem_init[99]": 1, "sysop_ID": 2},
 "slack": {"sysop_id": {"offset": 3, "bytes": "41ff"}}}' >"$corpus/config_json/unknown_names.json"

# --- import_lines: the layout and form byte, then the file.
#   0 dload JSON, 1 email JSON, 2 account JSON, 3 to 5 the same in CSV.
seed_file() {  # NAME BYTE FILE
  { printf "\\x$(printf %02x "$2")"; cat "$3"; } >"$corpus/import_lines/$1"
}
for records in 1 30; do
  rm -rf "$work/board" && mkdir -p "$work/board"
  q sample --records "$records"
  layout=0
  for name in dload email account; do
    q export "$name" --format json --output "$work/$name.jsonl"
    q export "$name" --format csv --output "$work/$name.csv"
    seed_file "${name}_${records}.jsonl" "$layout" "$work/$name.jsonl"
    seed_file "${name}_${records}.csv" $((layout + 3)) "$work/$name.csv"
    layout=$((layout + 1))
  done
done
# Records with every kind of extra: leftovers after a text, bytes past the
# layout, a day past the host's calendar as older exports gave it and a key
# of its own; taken by import and exported again in both forms.
head -n 1 "$work/dload.jsonl" | sed -e 's/"record_length":[0-9]*/"record_length":900/' \
  -e 's/"last_download_date":"[^"]*"/"last_download_date":null/' \
  -e 's/}$/,"raw":{"file_name":"00C3","beyond_layout":"7F0001","last_download_date":50000,"index_key":"4B4559"}}/' \
  >"$work/extras.jsonl"
rm -f "$work/board"/dload.*
q import dload --from "$work/extras.jsonl"
q export dload --format json --output "$work/extras_out.jsonl"
q export dload --format csv --output "$work/extras_out.csv"
grep -q beyond_layout "$work/extras_out.jsonl"
seed_file dload_extras.jsonl 0 "$work/extras_out.jsonl"
seed_file dload_extras.csv 3 "$work/extras_out.csv"

# --- setting_value: the setting's index (two bytes), the direction (0 the
# stored bytes, 1 a text), then those.
rm -rf "$work/board" && mkdir -p "$work/board"
index_of() { q config list | grep -n "^$1=" | cut -d: -f1 | head -n 1; }
seed_setting() {  # FILE SETTING DIRECTION BYTES(printf format)
  local at=$(($(index_of "$2") - 1))
  printf "\\x$(printf %02x $((at & 255)))\\x$(printf %02x $((at >> 8)))\\x0$3$4" \
    >"$corpus/setting_value/$1"
}
seed_setting text_sysop_id.txt sysop_id 1 'sysop'
seed_setting text_modem_init.txt 'modem_init\[15\]' 1 'ATE0 M0 S0=1 S2=1 V0 X4 &C1 &D2'
seed_setting text_time_limit.txt 'time_limit\[0\]' 1 '-32768'
seed_setting text_line_address.txt 'line_address\[0\]' 1 '3F8'
seed_setting text_baud_rate.txt 'baud_rate\[0\]' 1 '65535'
seed_setting text_required_bulletins.txt required_bulletins 1 '10100000000000000000000000000001'
seed_setting text_new_general_flags.txt new_general_flags 1 '1111111111111'
seed_setting bytes_mail_attach_path.bin mail_attach_path 0 'c:\\mailatt\\\x00\x41\x42'
seed_setting bytes_account_prefix_full.bin account_prefix 0 'ABCD'
seed_setting bytes_daily_limit.bin 'daily_limit\[5\]' 0 '\xa0\x05'
seed_setting bytes_line_address.bin 'line_address\[1\]' 0 '\xf8\x02'
seed_setting bytes_new_general_flags.bin new_general_flags 0 '\xff\x1f\x00\x80'
seed_setting bytes_download_path.bin 'download_path\[30\]' 0 '\x00\x01\x02'

# --- report_args: the words, separated by zero bytes.
seed_words() {  # FILE WORD...
  local file=$corpus/report_args/$1
  shift
  : >"$file"
  local first=1
  for word in "$@"; do
    [ "$first" = 1 ] || printf '\0' >>"$file"
    printf '%s' "$word" >>"$file"
    first=0
  done
}
seed_words iso_date.txt 1991-05-07
seed_words host_date.txt 5/7/91
seed_words host_date_2000.txt 1/1/100
seed_words leap_1900.txt 2/29/1900
seed_words host_date_2026.txt 1/15/126
seed_words last_day.txt 2079-06-04
seed_words since_top_ansi.txt --since 12/31/2018 --top 100 --ansi
seed_words equals_forms.txt --since=1900-01-01 --top=1 --output=out
seed_words missing_value.txt --output out --since
