#!/usr/bin/env bash
# Include directions between the folders: every arrow points down
# (app -> settings, capture -> screen -> link -> core -> platform), and the window-free floors
# (core, platform, link outside link/ui) include no widget header. Prints each violation and
# exits 1 when there is any.
set -uo pipefail
cd "$(dirname "$0")/.."

sources() {  # the C++ files of a folder, optionally without one sub-folder
  local dir=$1 skip=${2:-}
  [ -d "$dir" ] || return 0
  if [ -n "$skip" ]; then
    find "$dir" -path "$skip" -prune -o -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.inc' \) -print
  else
    find "$dir" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.inc' \)
  fi
}

failures=0
report() {  # rule, then grep -n output lines
  local rule=$1 found=$2 line
  while IFS= read -r line; do
    [ -n "$line" ] || continue
    echo "include rule broken ($rule): $line"
    failures=$((failures + 1))
  done <<<"$found"
}

# forbid <rule> <pattern> <files...>: no line of the files may include a matching path.
forbid() {
  local rule=$1 pattern=$2
  shift 2
  [ $# -gt 0 ] || return 0
  report "$rule" "$(grep -nE "^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<]($pattern)" "$@" /dev/null)"
}

mapfile -t outside_app < <(for d in core platform link screen capture settings tools bench fuzz; do sources "$d"; done)
forbid "only app/ and tests include app/" 'app/' "${outside_app[@]}"

mapfile -t link_files < <(sources link)
forbid "link/ never includes screen/" 'screen/' "${link_files[@]}"
forbid "link/ never includes capture/, settings/" 'capture/|settings/' "${link_files[@]}"

mapfile -t screen_files < <(sources screen)
forbid "screen/ never includes capture/ or settings/" 'capture/|settings/' "${screen_files[@]}"

mapfile -t capture_files < <(sources capture)
forbid "capture/ never includes settings/ or app/" 'settings/|app/' "${capture_files[@]}"

mapfile -t core_files < <(sources core)
forbid "core/ includes nothing above it" 'link/|screen/|capture/|settings/|app/' "${core_files[@]}"

mapfile -t platform_files < <(sources platform)
forbid "platform/ includes nothing above it" 'core/|link/|screen/|capture/|settings/|app/' "${platform_files[@]}"

# Widget headers: every class header Qt Widgets installs, and the module's own paths.
widget_dir=$(find /usr/include -maxdepth 3 -type d -name QtWidgets -path '*qt6*' 2>/dev/null | head -n 1)
widget_names='QtWidgets'
if [ -n "$widget_dir" ]; then
  widget_names+='|'$(find "$widget_dir" -maxdepth 1 -type f -name 'Q*' ! -name '*.h' -printf '%f\n' | sort -u | paste -sd '|')
else
  widget_names+='|QWidget|QDialog|QMessageBox|QApplication|QMainWindow|QFileDialog|QLabel|QPushButton'
fi
mapfile -t windowless < <(sources core; sources platform; sources link link/ui)
forbid "no widget header in core/, platform/ or link/ outside link/ui" "($widget_names)>|QtWidgets/" "${windowless[@]}"

if [ "$failures" -gt 0 ]; then
  echo "$failures include rule(s) broken"
  exit 1
fi
echo "include directions: all arrows point down"
