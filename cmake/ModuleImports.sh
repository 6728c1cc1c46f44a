#!/usr/bin/env bash
# What a module that the program opens takes from the program itself, as two
# files for the program's link: `list`, the symbols the program exports (a
# dynamic list), and `undefined`, the ones it must link in even where its own
# code does not call them (linker arguments).
#
# The module leaves the program's own code undefined: its undefined symbols
# that carry no library's version. Its weak definitions (inline code and the
# statics inside it, type information) are exported too where the program
# has them, so that module and program share the program's one copy.
#
# Usage: ModuleImports.sh <module> <list> <undefined>
set -euo pipefail
module="$1"
list="$2"
undefined="$3"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
nm -D "$module" >"$tmp/symbols"
awk '$1 == "U" && index($2, "@") == 0 { print $2 }' "$tmp/symbols" | sort -u >"$tmp/undefined"
awk 'NF == 3 && ($2 == "W" || $2 == "V" || $2 == "u") { print $3 }' "$tmp/symbols" | sort -u >"$tmp/weak"
{
  echo "{"
  sort -u "$tmp/undefined" "$tmp/weak" | sed 's/.*/  "&";/'
  echo "};"
} >"$tmp/list"
sed 's/.*/-Wl,--undefined=&/' "$tmp/undefined" >"$tmp/args"
cp "$tmp/list" "$list"
cp "$tmp/args" "$undefined"
