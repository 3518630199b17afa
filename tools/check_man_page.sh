#!/usr/bin/env bash
# Checks the manual page of the command-line program.
#   tools/check_man_page.sh warnings PAGE
#       man-db renders PAGE without a single warning from groff.
#   tools/check_man_page.sh commands PAGE PROGRAM
#       Every command, report kind and option that PROGRAM's usage and --help
#       texts name is in PAGE, and every option PAGE names is one of them.
set -euo pipefail
mode=$1 page=$2
export LC_ALL=C.UTF-8 MANROFFSEQ=''

# The page as plain text, in lines too long to be broken (or hyphenated).
render() { MANWIDTH=1000 man -E UTF-8 -l "$page"; }

case "$mode" in
  warnings)
    warnings=$(MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
    if [ -n "$warnings" ]; then
      echo "$page: groff warns:" >&2
      echo "$warnings" >&2
      exit 1
    fi
    lines=$(render | wc -l)
    [ "$lines" -gt 50 ] || { echo "$page renders to only $lines lines" >&2; exit 1; }
    echo "$page: no warnings, $lines lines"
    ;;
  commands)
    set -f  # the usage texts hold brackets: split them into words, never match files
    program=$3
    text=$(render)
    # The usage without a command, then each command's own help.
    usage=$("$program" 2>&1 >/dev/null || true)
    helps=$usage
    words=()
    # Adds to `words` the command words of each usage line of $1:
    # "usage: shepherdfolio export|restore ... [--db FILE]": the words after
    # the program's name up to the first option, placeholder or bracket.
    usage_words() {
      local line token names
      while read -r line; do
        set -- ${line#usage:}
        shift
        for token in "$@"; do
          [[ $token =~ ^[a-z][a-z|-]*$ ]] || break
          IFS='|' read -r -a names <<<"$token"
          words+=("${names[@]}")
        done
      done < <(printf '%s\n' "$1" | grep -E '^(usage:)?[[:space:]]+shepherdfolio ')
    }
    usage_words "$usage"
    commands=()
    for w in "${words[@]}"; do
      [ "$w" = report ] || [[ " ${commands[*]} " == *" $w "* ]] || commands+=("$w")
    done
    commands+=(report)
    for c in "${commands[@]}"; do
      help=$("$program" "$c" --help 2>&1 || true)
      helps+=$'\n'"$help"
      usage_words "$help"
    done
    mapfile -t options < <(printf '%s\n' "$helps" | grep -oE -- '--[a-z][a-z-]*' | sort -u)
    mapfile -t documented < <(printf '%s\n' "$text" | grep -oE -- '--[a-z][a-z-]*' | sort -u)
    mapfile -t words < <(printf '%s\n' "${words[@]}" | sort -u)
    missing=()
    for w in "${words[@]}" "${options[@]}"; do
      grep -qE -- "(^|[^a-z-])$w([^a-z-]|\$)" <<<"$text" || missing+=("$w")
    done
    unknown=()
    for o in "${documented[@]}"; do
      [[ " ${options[*]} " == *" $o "* ]] || unknown+=("$o")
    done
    [ ${#words[@]} -ge 10 ] && [ ${#options[@]} -ge 10 ] ||
      { echo "found too few commands (${words[*]}) or options (${options[*]}) in $program's help" >&2; exit 1; }
    [ ${#missing[@]} = 0 ] || echo "$page does not name: ${missing[*]}" >&2
    [ ${#unknown[@]} = 0 ] || echo "$page names options $program does not know: ${unknown[*]}" >&2
    [ ${#missing[@]} = 0 ] && [ ${#unknown[@]} = 0 ] || exit 1
    echo "$page names all ${#words[@]} commands and report kinds and ${#options[@]} options: ${words[*]} ${options[*]}"
    ;;
  *) echo "usage: $0 warnings PAGE | commands PAGE PROGRAM" >&2; exit 2 ;;
esac
