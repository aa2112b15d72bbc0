#!/usr/bin/env bash
# The Debian package as a user gets it: built by cpack from this build, unpacked into a clean
# folder (dpkg -x), its control fields checked, the installed command line and window run.
# Usage: deb_test.sh BUILD_FOLDER
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# What is checked here is the package, not memory: the sanitizer build's leak
# report at exit belongs to the programs' own tests.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
fail() { echo "deb_test: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$work"/package/latentra_*.deb)

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Section)" = graphics ] || fail "section is '$(field Section)', not graphics"
[ "$(field Package)" = latentra ] || fail "package name"
depends=$(field Depends)
description=$(field Description)
[ "$(printf '%s\n' "$description" | wc -l)" -ge 5 ] || fail "the description has no real text: $description"
# The libraries the programs link, and the platform plugins the window loads at run time.
for plugin in platforms/libqxcb.so platforms/libqoffscreen.so; do
  owner=$(dpkg -S "qt6/plugins/$plugin" | cut -d: -f1 | head -n1)
  [[ ", $depends," == *", $owner "* || ", $depends," == *", $owner,"* ]] ||
    fail "the package holding $plugin ($owner) is not among the dependencies: $depends"
done
for package in qt6-qpa-plugins libqt6widgets6 libtiff6; do
  [[ "$depends" == *"$package"* ]] || fail "$package is not among the dependencies: $depends"
done

root=$work/root
dpkg -x "$deb" "$root"
for file in usr/bin/latentra usr/bin/latentra-cli usr/lib/latentra/libbandsave.so \
            usr/share/man/man1/latentra-cli.1 usr/share/man/man1/latentra.1 \
            usr/share/bash-completion/completions/latentra-cli usr/share/zsh/vendor-completions/_latentra-cli \
            usr/share/applications/latentra.desktop usr/share/metainfo/example.latentra.Latentra.metainfo.xml \
            usr/share/icons/hicolor/64x64/apps/latentra.png usr/share/icons/hicolor/128x128/apps/latentra.png \
            usr/share/icons/hicolor/scalable/apps/latentra.svg usr/share/latentra/sample/latentra_word.bmp; do
  [ -e "$root/$file" ] || fail "$file is not in the package"
done

# Each icon is as large as the folder it stands in says (a PNG's width and height follow its
# signature and the header's length and type).
for size in 32 64 128; do
  icon=$root/usr/share/icons/hicolor/${size}x${size}/apps/latentra.png
  [ "$(od -An -tu1 -j16 -N8 "$icon" | tr -s ' ' | sed 's/^ //')" = "0 0 0 $size 0 0 0 $size" ] ||
    fail "the ${size}x${size} icon is not $size pixels square"
done
grep -q '<svg' "$root/usr/share/icons/hicolor/scalable/apps/latentra.svg" || fail "the scalable icon is no SVG"

# The command line: its version, an export of an installed sample, and the chart, which finds
# its test figure among the installed samples by itself.
cd "$work"
cli=$root/usr/bin/latentra-cli
version=$("$cli" --version) || fail "latentra-cli --version failed"
[ "$version" = "latentra-cli $(field Version)" ] || fail "version '$version' is not the package's"
"$cli" export --picture1 "$root/usr/share/latentra/sample/latentra_word.bmp" --width 2 --height 1 -o art.tif >/dev/null ||
  fail "the installed latentra-cli cannot export"
[ "$(head -c 4 art.tif | od -An -tx1 | tr -d ' ')" = 49492a00 ] || fail "art.tif is not a TIFF"
"$cli" chart --width 5 --height 4 --dpi 600 --line-widths 8 --dot-widths 2 --shifts 1 -o chart.tif >/dev/null ||
  fail "the installed latentra-cli cannot find the chart's figure"

# The window, offscreen, with a home of its own: it must start and keep running until stopped.
mkdir home
status=0
HOME=$work/home QT_QPA_PLATFORM=offscreen timeout 3 "$root/usr/bin/latentra" >window.log 2>&1 || status=$?
[ "$status" -eq 124 ] || { cat window.log >&2; fail "the installed window ended with $status before it was stopped"; }
if grep -qi "plugin" window.log; then cat window.log >&2; fail "the window could not load a Qt plugin"; fi
echo "deb_test: $(basename "$deb") unpacked, latentra-cli and the window ran"
