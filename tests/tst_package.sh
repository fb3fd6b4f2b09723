#!/usr/bin/env bash
# The Debian packages made from this build, rv42-tools (command line and simulator) and
# rv42-console (the window): each one's files and control fields, that rv42-tools pulls in no GUI
# library, the CJK font the window depends on, the icon sizes, the hardening of the programs,
# lintian, desktop-file-validate, appstreamcli, the man pages, the completion and the versions.
# Skipped (exit 77) only where the Debian packaging tools are missing.
set -uo pipefail
build=$1
version=$2

missing=()
for tool in cpack dpkg-deb dpkg-shlibdeps lintian desktop-file-validate appstreamcli file readelf; do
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
tools_deb="$out/rv42-tools_${version}_amd64.deb"
console_deb="$out/rv42-console_${version}_amd64.deb"
made=$(cd "$out" && ls -- *.deb | tr '\n' ' ')
[ "$made" = "$(basename "$console_deb") $(basename "$tools_deb") " ] \
  && pass "cpack made $made" || { fail "cpack made '$made'"; exit 1; }

# Each package's files, exactly (directories left out): a file in the wrong package or in none
# fails here.
icon_sizes="16 22 24 32 48 64 128 256"
expected_tools="./usr/bin/rv42-sim
./usr/bin/rv42ctl
./usr/lib/systemd/system/rv42-watch-plant.service
./usr/share/bash-completion/completions/rv42ctl
./usr/share/doc/rv42-tools/changelog.gz
./usr/share/doc/rv42-tools/copyright
./usr/share/man/man1/rv42-sim.1.gz
./usr/share/man/man1/rv42ctl.1.gz"
expected_console="./usr/bin/rv42-certificate
./usr/bin/rv42-console
./usr/share/applications/rv42-console.desktop
./usr/share/doc/rv42-console/changelog.gz
./usr/share/doc/rv42-console/copyright
./usr/share/icons/hicolor/scalable/apps/rv42-console.svg
./usr/share/man/man1/rv42-certificate.1.gz
./usr/share/man/man1/rv42-console.1.gz
./usr/share/metainfo/com.tavrix.rv42console.metainfo.xml"
for size in $icon_sizes; do
  expected_console+=$'\n'"./usr/share/icons/hicolor/${size}x${size}/apps/rv42-console.png"
done
check_files() {
  local deb=$1 expected=$2 diffs
  diffs=$(diff <(sort <<<"$expected") <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort))
  [ -z "$diffs" ] && pass "$(basename "$deb") holds exactly its $(wc -l <<<"$expected") files" \
    || fail "$(basename "$deb") files (< expected, > found):"$'\n'"$diffs"
}
check_files "$tools_deb" "$expected_tools"
check_files "$console_deb" "$expected_console"

field() { dpkg-deb -f "$1" "$2"; }
# Both packages: the same fields, their own description, and both take over from rv42.
for deb in "$tools_deb" "$console_deb"; do
  name=$(basename "$deb" | cut -d_ -f1)
  for pair in "Package=$name" "Version=$version" "Source=rv42" "Section=electronics" "Architecture=amd64" \
              "Breaks=rv42" "Replaces=rv42"; do
    [ "$(field "$deb" "${pair%%=*}")" = "${pair#*=}" ] && pass "$name: ${pair%%=*} ${pair#*=}" \
      || fail "$name: ${pair%%=*} is '$(field "$deb" "${pair%%=*}")', not '${pair#*=}'"
  done
  [ -n "$(field "$deb" Maintainer)" ] && pass "$name: Maintainer" || fail "$name: no Maintainer"
  [ "$(field "$deb" Description | wc -l)" -ge 4 ] && pass "$name: $(field "$deb" Description | head -1)" \
    || fail "$name: Description: $(field "$deb" Description)"
done
[ "$(field "$tools_deb" Description | head -1)" != "$(field "$console_deb" Description | head -1)" ] \
  && pass "each package has its own synopsis" || fail "the packages share the synopsis"

# Depends: the libraries each package's programs link (dpkg-shlibdeps), the console's font and
# the tools of the same version. GUI names the libraries a headless machine does without.
gui='libqt6(gui|widgets|charts|opengl)|libx11|libxcb|libgl1|libegl1|libopengl|fonts-'
depends_names() { field "$1" Depends | tr ',|' '\n\n' | sed 's/(.*)//; s/ //g' | grep -v '^$'; }
tools_depends=$(field "$tools_deb" Depends)
console_depends=$(field "$console_deb" Depends)
for lib in libc6 libqt6core6 libqt6network6 libqt6serialport6; do
  grep -q "\b$lib\b" <<<"$tools_depends" && pass "rv42-tools depends on $lib" || fail "rv42-tools Depends lacks $lib: $tools_depends"
done
gui_in_tools=$(depends_names "$tools_deb" | grep -E "^($gui)" | tr '\n' ' ')
[ -z "$gui_in_tools" ] && pass "rv42-tools depends on no GUI library" || fail "rv42-tools depends on $gui_in_tools"
for needed in libqt6widgets6 libqt6charts6 "rv42-tools (= $version)" \
              "fonts-noto-cjk | fonts-wqy-microhei | fonts-wqy-zenhei | fonts-arphic-uming"; do
  grep -qF "$needed" <<<"$console_depends" && pass "rv42-console depends on $needed" \
    || fail "rv42-console Depends lacks '$needed': $console_depends"
done
[ -z "$(field "$console_deb" Recommends)" ] && pass "rv42-console recommends nothing (the font is a Depends)" \
  || fail "rv42-console Recommends: $(field "$console_deb" Recommends)"

# What installing each package pulls in, dependencies of dependencies included, as the archive
# declares them (where apt knows the archive): none of it graphical for rv42-tools, while the
# console's closure shows the check sees a GUI library where there is one.
closure() {
  local names
  names=$(depends_names "$1" | grep -v '^rv42-')
  # shellcheck disable=SC2086
  apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces \
    --no-enhances $names 2>/dev/null | grep -v '^ ' | tr -d '<>' | sort -u
}
if apt-cache show libqt6serialport6 >/dev/null 2>&1; then
  tools_gui=$(closure "$tools_deb" | grep -E "^($gui)" | tr '\n' ' ')
  console_gui=$(closure "$console_deb" | grep -E "^($gui)" | tr '\n' ' ')
  [ -z "$tools_gui" ] && pass "rv42-tools pulls in no GUI library ($(closure "$tools_deb" | wc -l) packages)" \
    || fail "rv42-tools pulls in $tools_gui"
  grep -q "libqt6gui6" <<<"$console_gui" && pass "rv42-console pulls in the GUI stack (libqt6gui6)" \
    || fail "rv42-console's closure lacks libqt6gui6: $console_gui"
else
  echo "note: apt knows no archive here; the closure of the dependencies is not checked"
fi

tools="$out/tools"
console="$out/console"
dpkg-deb -x "$tools_deb" "$tools"
dpkg-deb -x "$console_deb" "$console"

# lintian, infos included: no errors, and none of the hardening tags.
for deb in "$tools_deb" "$console_deb"; do
  name=$(basename "$deb" | cut -d_ -f1)
  lintian -I --tag-display-limit 0 "$deb" >"$out/lintian.log" 2>&1
  grep -E '^[EWI]:' "$out/lintian.log"
  if grep -q '^E:' "$out/lintian.log"; then
    fail "lintian reports errors for $name"
  else
    pass "lintian: no errors for $name ($(grep -c '^W:' "$out/lintian.log") warnings, $(grep -c '^I:' "$out/lintian.log") infos)"
  fi
  hardening=$(grep -oE 'hardening-no-[a-z-]+ [^ ]+' "$out/lintian.log" | sort -u | tr '\n' ' ')
  [ -z "$hardening" ] && pass "lintian: no hardening tags for $name" || fail "lintian for $name: $hardening"
done
# The stack protector, which lintian does not look for: the programs call the failure handler.
for prog in "$tools/usr/bin/rv42ctl" "$tools/usr/bin/rv42-sim" "$console/usr/bin/rv42-console" \
            "$console/usr/bin/rv42-certificate"; do
  symbols=$(readelf --dyn-syms -W "$prog")
  grep -q '__stack_chk_fail' <<<"$symbols" && pass "$(basename "$prog"): stack protector" \
    || fail "$(basename "$prog") is built without the stack protector"
done

desktop="$console/usr/share/applications/rv42-console.desktop"
desktop-file-validate "$desktop" && pass "desktop-file-validate" || fail "desktop-file-validate"
grep -q '^Categories=Utility;Electronics;' "$desktop" && grep -q '^Name\[zh_CN\]=' "$desktop" \
  && grep -q '^Comment\[zh_CN\]=' "$desktop" \
  && pass "desktop entry: categories, Chinese and English name and comment" || fail "desktop entry fields"
metainfo="$console/usr/share/metainfo/com.tavrix.rv42console.metainfo.xml"
appstreamcli validate --no-net "$metainfo" >"$out/appstream.log" 2>&1 \
  && pass "appstreamcli validate" || { cat "$out/appstream.log"; fail "appstreamcli validate"; }
grep -q "version=\"$version\"" "$metainfo" && pass "metainfo release $version" || fail "metainfo release"

# Every icon size is a PNG of that size.
for size in $icon_sizes; do
  png="$console/usr/share/icons/hicolor/${size}x${size}/apps/rv42-console.png"
  got=$(file -b "$png")
  [[ $got == "PNG image data, $size x $size,"* ]] && pass "icon ${size}x${size}" || fail "icon ${size}x${size}: $got"
done

for doc in "$tools/usr/share/doc/rv42-tools" "$console/usr/share/doc/rv42-console"; do
  first=$(zcat "$doc/changelog.gz" | sed -n 1p)
  grep -qF "($version)" <<<"$first" && grep -q '^Copyright:' "$doc/copyright" \
    && pass "$(basename "$doc"): changelog of $version and copyright" || fail "$(basename "$doc"): changelog or copyright"
done

for page in "$console:rv42-console" "$console:rv42-certificate" "$tools:rv42ctl" "$tools:rv42-sim"; do
  tree=${page%%:*}
  prog=${page#*:}
  text=$(zcat "$tree/usr/share/man/man1/$prog.1.gz")
  grep -q "^\.TH \"\?$(echo "$prog" | tr a-z A-Z)\"\? \"\?1\"\?" <<<"$text" && grep -q "$version" <<<"$text" \
    && pass "man page $prog (1), version $version" || fail "man page $prog"
done
text=$(zcat "$tools/usr/share/man/man1/rv42ctl.1.gz")
grep -q "dialout" <<<"$text" && pass "man page says how to get serial-port permission" || fail "rv42ctl(1) does not name dialout"
grep -qi "exit codes" <<<"$text" && pass "rv42ctl(1) gives the exit codes" || fail "exit codes"
# A tools-only install has no rv42-console(1): the tools' pages name the package that brings it.
for prog in rv42ctl rv42-sim; do
  page=$(zcat "$tools/usr/share/man/man1/$prog.1.gz")
  if ! grep -q "rv42-console (1)" <<<"$page" || grep -q "in the package" <<<"$page"; then
    pass "$prog(1) names the package of rv42-console(1)"
  else
    fail "$prog(1) refers to rv42-console(1) without naming its package"
  fi
done

# The four programs print the same version.
for prog in "$console/usr/bin/rv42-console" "$console/usr/bin/rv42-certificate" "$tools/usr/bin/rv42ctl" \
            "$tools/usr/bin/rv42-sim"; do
  got=$(QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$out" "$prog" --version 2>/dev/null)
  [ "$got" = "$(basename "$prog") $version" ] && pass "$(basename "$prog") --version: $got" \
    || fail "$(basename "$prog") --version: $got"
done

# The completion completes commands, options and parameter names.
complete_line() {
  PATH="$tools/usr/bin:$PATH" bash -c '
    _init_completion() { cur=${COMP_WORDS[COMP_CWORD]}; prev=${COMP_WORDS[COMP_CWORD-1]}; words=("${COMP_WORDS[@]}"); cword=$COMP_CWORD; }
    _filedir() { :; }
    compopt() { :; }
    source "$1"
    read -ra COMP_WORDS <<<"$2"
    [[ $2 == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _rv42ctl
    printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "' _ "$tools/usr/share/bash-completion/completions/rv42ctl" "$1"
}
check_completion() {
  local got
  got=$(complete_line "$1")
  [ "$got" = "$2" ] && pass "completion of '$1': $got" || fail "completion of '$1': '$got', not '$2'"
}
bash -n "$tools/usr/share/bash-completion/completions/rv42ctl" || fail "completion script syntax"
check_completion "rv42ctl re" "report reset-link restart restore "
check_completion "rv42ctl -p COM1 get in1.r" "in1.range in1.rate in1.raw in1.reading "
check_completion "rv42ctl set out2.p" "out2.power-up= "
check_completion "rv42ctl --pa" "--parity "
check_completion "rv42ctl restore --w" "--with-calibration "
check_completion "rv42ctl report run.json --l" "--lang "
check_completion "rv42ctl report run.json --lang " "en zh "
check_completion "rv42ctl sn" "snapshot "
check_completion "rv42ctl history --store st --m" "--module "

echo "$failures failures"
[ "$failures" -eq 0 ]
