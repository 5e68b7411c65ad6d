#!/usr/bin/env bash
# Builds the Debian package in a finished build folder (default: build), installs it with
# apt-get, checks the installed tool, its manual page and its completions, runs a project
# round trip with the installed program, and removes the package again.
# Usage: bash scripts/package-test.sh [build-folder]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

passed=0
pass() { echo "ok: $1"; passed=$((passed + 1)); }
fail() {
  echo "FAILED: $1" >&2
  echo "packaging: $passed passed, 1 failed"
  exit 1
}

work=$(mktemp -d)
installed=no
cleanup() {
  if [ "$installed" = yes ]; then $sudo apt-get remove -y mossferry >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

if dpkg-query -W -f='${Status}' mossferry 2>/dev/null | grep -q "install ok installed"; then
  echo "note: a mossferry package is already installed; it is replaced and removed at the end"
fi

# -- The package.
rm -f "$build"/mossferry_*.deb
(cd "$build" && cpack -G DEB) >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack -G DEB"; }
debs=("$build"/mossferry_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made one mossferry_*.deb"
deb=$(basename "${debs[0]}")
version=$(dpkg-deb -f "$build/$deb" Version)
depends=$(dpkg-deb -f "$build/$deb" Depends)
[[ ", $depends," == *", chromium,"* ]] || fail "the package depends on chromium: $depends"
[[ $depends == *libcurl4* ]] || fail "dpkg-shlibdeps added the linked libraries: $depends"
pass "$deb depends on chromium and its shared libraries"

# -- Installed.
installed=yes
(cd "$build" && $sudo apt-get install -y "./$deb") >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log"; fail "apt-get install -y ./$deb"; }
[ "$(/usr/bin/mossferry --version)" = "mossferry $version" ] ||
  fail "/usr/bin/mossferry --version prints \"mossferry $version\""
pass "/usr/bin/mossferry --version prints mossferry $version"

# Minimal Debian images tell dpkg to leave out /usr/share/man (path-exclude in
# /etc/dpkg/dpkg.cfg.d/); there the page cannot be found, so the package's own list is checked.
page=/usr/share/man/man1/mossferry.1.gz
if found=$(man -w mossferry 2>/dev/null); then
  [ "$found" = "$page" ] || fail "man -w mossferry finds $page, not $found"
  man mossferry 2>/dev/null | grep -q "EXIT STATUS" || fail "man mossferry renders the page"
  pass "man -w mossferry finds $page and the page renders"
elif grep -qs '^path-exclude=/usr/share/man' /etc/dpkg/dpkg.cfg.d/*; then
  dpkg-deb -c "$build/$deb" | grep -q "\.$page\$" || fail "the package holds $page"
  echo "note: dpkg here excludes /usr/share/man, so man -w cannot find the page; the package holds it"
  pass "the package holds $page (not installed: excluded by this system's dpkg settings)"
else
  fail "man -w mossferry finds the installed page"
fi

completion=/usr/share/bash-completion/completions/mossferry
words=$(bash -c 'source "$1"; COMP_WORDS=(mossferry cr); COMP_CWORD=1; _mossferry; echo "${COMPREPLY[*]}"' \
  sh "$completion") || fail "the completion script loads"
[ "$words" = "crawl credentials" ] || fail "completing \"mossferry cr\" gives crawl credentials, not \"$words\""
pass "$completion completes commands"

# zsh and fish offer every command that --help lists, as bash does.
commands=$(/usr/bin/mossferry --help | sed -n '/^Commands:/,/^$/s/^  \([a-z]\+\).*/\1/p' | sort)
[ -n "$commands" ] || fail "mossferry --help lists its commands"
words=$(bash -c 'source "$1"; COMP_WORDS=(mossferry ""); COMP_CWORD=1; _mossferry; printf "%s\n" "${COMPREPLY[@]}"' \
  sh "$completion" | grep -v '^-' | sort)
[ "$words" = "$commands" ] || fail "bash offers every command of --help: $(echo $words)"
zsh_completion=/usr/share/zsh/vendor-completions/_mossferry
fish_completion=/usr/share/fish/vendor_completions.d/mossferry.fish
if command -v zsh >/dev/null; then
  zsh -n "$zsh_completion" || fail "$zsh_completion parses in zsh"
  # The command list as the completion hands it to zsh's _describe.
  words=$(zsh -fc 'compdef() {}; _describe() { local -a offered=("${(@P)${@[-1]}}"); print -l ${offered%%:*} }; source "$1";
    words=(mossferry ""); CURRENT=2; PREFIX=""; _mossferry' zsh "$zsh_completion" | sort) ||
    fail "$zsh_completion runs in zsh"
  [ "$words" = "$commands" ] || fail "zsh offers every command of --help: $(echo $words)"
  pass "$zsh_completion parses and offers every command"
else
  echo "note: no zsh here; its completion is installed but not checked"
fi
if command -v fish >/dev/null; then
  fish -n "$fish_completion" || fail "$fish_completion parses in fish"
  words=$(fish -c 'source $argv[1]; complete -C "mossferry "' "$fish_completion" | cut -f1 | grep -v '^-' | sort) ||
    fail "$fish_completion runs in fish"
  [ "$words" = "$commands" ] || fail "fish offers every command of --help: $(echo $words)"
  pass "$fish_completion parses and offers every command"
else
  echo "note: no fish here; its completion is installed but not checked"
fi

# The desktop app comes in the same package, with its menu entry and icon.
entry=/usr/share/applications/mossferry.desktop
if [ -e "$build/desktop/mossferry-desktop" ]; then
  [ -x /usr/bin/mossferry-desktop ] || fail "the package installs /usr/bin/mossferry-desktop"
  desktop-file-validate "$entry" || fail "$entry validates"
  [ -f /usr/share/icons/hicolor/scalable/apps/mossferry.svg ] || fail "the package installs the icon"
  [[ $depends == *qml6-module-qtwebengine* ]] || fail "the package depends on the QML modules: $depends"
  pass "/usr/bin/mossferry-desktop with a valid $entry and its icon"
  metainfo=/usr/share/metainfo/app.mossferry.Mossferry.metainfo.xml
  appstreamcli validate --no-net "$metainfo" >"$work/appstream.log" 2>&1 ||
    { cat "$work/appstream.log"; fail "$metainfo validates"; }
  grep -q "<launchable type=\"desktop-id\">mossferry.desktop</launchable>" "$metainfo" &&
    grep -q "<release version=\"$version\"" "$metainfo" ||
    fail "$metainfo names the menu entry and this release"
  pass "$metainfo validates and names the menu entry and release $version"
fi

# -- A project round trip with the installed program, in a throw-away data folder.
export XDG_DATA_HOME="$work/data"
id=$(/usr/bin/mossferry new https://www.example.com --i-own-this-site 2>"$work/new.err") ||
  fail "mossferry new: $(cat "$work/new.err")"
grep -qx "Next: mossferry crawl ${id:0:4}" "$work/new.err" || fail "new names the next step"
/usr/bin/mossferry list | grep -q "^$id  www.example.com " || fail "list shows the new project"
ids=$(bash -c 'source "$1"; COMP_WORDS=(mossferry show ""); COMP_CWORD=2; _mossferry; echo "${COMPREPLY[*]}"' \
  sh "$completion")
[ "$ids" = "$id" ] || fail "completing a project gives its id, not \"$ids\""
if command -v fish >/dev/null; then
  ids=$(fish -c 'source $argv[1]; complete -C "mossferry show "' "$fish_completion" | cut -f1)
  [ "$ids" = "$id" ] || fail "fish completes a project to its id, not \"$ids\""
fi
/usr/bin/mossferry delete "$id" >/dev/null || fail "mossferry delete $id"
[ -z "$(/usr/bin/mossferry list)" ] || fail "list is empty after delete"
pass "new, list, completion and delete with /usr/bin/mossferry"
unset XDG_DATA_HOME

# -- Removed.
$sudo apt-get remove -y mossferry >"$work/remove.log" 2>&1 || { cat "$work/remove.log"; fail "apt-get remove -y mossferry"; }
installed=no
[ ! -e /usr/bin/mossferry ] && [ ! -e /usr/bin/mossferry-desktop ] && [ ! -e "$completion" ] &&
  [ ! -e "$zsh_completion" ] && [ ! -e "$fish_completion" ] || fail "the removal takes the files away"
pass "apt-get remove -y mossferry takes its files away"

echo "packaging: $passed passed, 0 failed"
