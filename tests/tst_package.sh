#!/usr/bin/env bash
# The Debian package made from this build: its files, its control fields, lintian,
# desktop-file-validate, appstreamcli, the man pages, the completion and the versions.
# Skipped (exit 77) only where the Debian packaging tools are missing.
set -uo pipefail
build=$1
version=$2

missing=()
for tool in cpack dpkg-deb dpkg-shlibdeps lintian desktop-file-validate appstreamcli; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ ${#missing[@]} -ne 0 ]; then
  echo "SKIP: the Debian packaging tools are missing: ${missing[*]} (scripts/deps installs them)"
  exit 77
fi

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok:   $*"; }

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd "$build" && cpack -G DEB -B "$out" >"$out/cpack.log" 2>&1) || { cat "$out/cpack.log"; fail "cpack"; exit 1; }
deb="$out/rv42_${version}_amd64.deb"
[ -f "$deb" ] || { ls "$out"; fail "no $deb"; exit 1; }
pass "cpack made $(basename "$deb")"

files=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in ./usr/bin/rv42-console ./usr/bin/rv42-sim ./usr/bin/rv42ctl \
         ./usr/share/applications/rv42-console.desktop \
         ./usr/share/icons/hicolor/scalable/apps/rv42-console.svg \
         ./usr/share/metainfo/com.tavrix.rv42console.metainfo.xml \
         ./usr/share/man/man1/rv42-console.1.gz ./usr/share/man/man1/rv42ctl.1.gz ./usr/share/man/man1/rv42-sim.1.gz \
         ./usr/share/bash-completion/completions/rv42ctl ./usr/share/doc/rv42/copyright; do
  grep -qxF "$f" <<<"$files" && pass "holds $f" || fail "does not hold $f"
done
extra=$(grep -v -e '/$' <<<"$files" | grep -v -e '^./usr/bin/rv42' -e '^./usr/share/' || true)
[ -z "$extra" ] && pass "nothing beyond /usr/bin and /usr/share" || fail "unexpected files: $extra"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = rv42 ] && pass "Package rv42" || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] && pass "Version $version" || fail "Version: $(field Version)"
[ "$(field Section)" = electronics ] && pass "Section electronics" || fail "Section: $(field Section)"
[ -n "$(field Maintainer)" ] && pass "Maintainer $(field Maintainer)" || fail "no Maintainer"
grep -q "libqt6core6" <<<"$(field Depends)" && grep -q "libc6" <<<"$(field Depends)" \
  && pass "Depends from the binaries: $(field Depends)" || fail "Depends: $(field Depends)"
[ "$(field Description | wc -l)" -ge 3 ] && pass "Description with a long text" || fail "Description: $(field Description)"

tree="$out/tree"
dpkg-deb -x "$deb" "$tree"
lintian --tag-display-limit 0 "$deb" >"$out/lintian.log" 2>&1
if grep -q '^E:' "$out/lintian.log"; then
  grep '^E:' "$out/lintian.log"
  fail "lintian reports errors"
else
  pass "lintian: no errors ($(grep -c '^W:' "$out/lintian.log") warnings)"
fi
grep '^W:' "$out/lintian.log" || true
desktop-file-validate "$tree/usr/share/applications/rv42-console.desktop" && pass "desktop-file-validate" || fail "desktop-file-validate"
grep -q '^Categories=Utility;Electronics;' "$tree/usr/share/applications/rv42-console.desktop" \
  && grep -q '^Name\[zh_CN\]=' "$tree/usr/share/applications/rv42-console.desktop" \
  && grep -q '^Comment\[zh_CN\]=' "$tree/usr/share/applications/rv42-console.desktop" \
  && pass "desktop entry: categories, Chinese and English name and comment" || fail "desktop entry fields"
appstreamcli validate --no-net "$tree/usr/share/metainfo/com.tavrix.rv42console.metainfo.xml" >"$out/appstream.log" 2>&1 \
  && pass "appstreamcli validate" || { cat "$out/appstream.log"; fail "appstreamcli validate"; }
grep -q "version=\"$version\"" "$tree/usr/share/metainfo/com.tavrix.rv42console.metainfo.xml" \
  && pass "metainfo release $version" || fail "metainfo release"
# Every icon size is a PNG of that size.
for size in 16 22 24 32 48 64 128 256; do
  png="$tree/usr/share/icons/hicolor/${size}x${size}/apps/rv42-console.png"
  got=$(file -b "$png")
  [[ $got == "PNG image data, $size x $size,"* ]] && pass "icon ${size}x${size}" || fail "icon ${size}x${size}: $got"
done

for prog in rv42-console rv42ctl rv42-sim; do
  page=$(zcat "$tree/usr/share/man/man1/$prog.1.gz")
  grep -q "^\.TH \"\?$(echo "$prog" | tr a-z A-Z)\"\? \"\?1\"\?" <<<"$page" && grep -q "$version" <<<"$page" \
    && pass "man page $prog (1), version $version" || fail "man page $prog"
done
zcat "$tree/usr/share/man/man1/rv42ctl.1.gz" | grep -q "dialout" && pass "man page says how to get serial-port permission" \
  || fail "rv42ctl(1) does not name dialout"
zcat "$tree/usr/share/man/man1/rv42ctl.1.gz" | grep -qi "exit codes" && pass "rv42ctl(1) gives the exit codes" || fail "exit codes"

# The three programs of the package print the same version.
for prog in rv42-console rv42ctl rv42-sim; do
  got=$(QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$out" "$tree/usr/bin/$prog" --version 2>/dev/null)
  [ "$got" = "$prog $version" ] && pass "$prog --version: $got" || fail "$prog --version: $got"
done

# The completion completes commands, options and parameter names.
complete_line() {
  PATH="$tree/usr/bin:$PATH" bash -c '
    _init_completion() { cur=${COMP_WORDS[COMP_CWORD]}; prev=${COMP_WORDS[COMP_CWORD-1]}; words=("${COMP_WORDS[@]}"); cword=$COMP_CWORD; }
    _filedir() { :; }
    compopt() { :; }
    source "$1"
    read -ra COMP_WORDS <<<"$2"
    [[ $2 == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _rv42ctl
    printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "' _ "$tree/usr/share/bash-completion/completions/rv42ctl" "$1"
}
check_completion() {
  local got
  got=$(complete_line "$1")
  [ "$got" = "$2" ] && pass "completion of '$1': $got" || fail "completion of '$1': '$got', not '$2'"
}
bash -n "$tree/usr/share/bash-completion/completions/rv42ctl" || fail "completion script syntax"
check_completion "rv42ctl re" "reset-link restart restore "
check_completion "rv42ctl -p COM1 get in1.r" "in1.range in1.rate in1.raw in1.reading "
check_completion "rv42ctl set out2.p" "out2.power-up= "
check_completion "rv42ctl --pa" "--parity "
check_completion "rv42ctl restore --w" "--with-calibration "

echo "$failures failures"
[ "$failures" -eq 0 ]
