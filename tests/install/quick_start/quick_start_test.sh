#!/usr/bin/env bash
# The README's quick start, run as a new user would paste it: the blocks that follow a line
# "<!-- quick-start: NAME -->", in the README's order, in one shell, in a fresh folder that
# stands for the clone (its build/default is the build under test) and with a fresh HOME.
# Then what they promise is checked, and the pipe is run once more without velfx, which must
# fail it.
#
# Usage: quick_start_test.sh README BUILD_DIR
# Exits 77 (skipped) when a program the quick start needs is missing, unless CI=true.
set -euo pipefail

README=$(realpath "$1") BUILD=$(cd "$2" && pwd)
DOC_BLOCK=$(cd "$(dirname "$0")/../../support" && pwd)/doc_block.awk

fail() { echo "quick start: $*" >&2; exit 1; }
missing() {
    if [ "${CI:-}" = true ]; then fail "$1 (needed under CI)"; fi
    echo "quick start: skipped: $1" >&2
    exit 77
}

for program in ffmpeg ffprobe file; do
    command -v "$program" >/dev/null || missing "$program not found (Debian: ffmpeg, file)"
done
[ -d "$BUILD/bin/frei0r-1" ] ||
    missing "the build has no frei0r filters (Debian: frei0r-plugins-dev, then configure again)"

# The block that follows the marker NAME.
block() {
    awk -v mark="<!-- quick-start: $1 -->" -f "$DOC_BLOCK" "$README"
}
names=$(sed -n 's/^<!-- quick-start: \([a-z-]*\) -->$/\1/p' "$README")
for name in image install test-video pipe filter; do
    grep -qx "$name" <<<"$names" || fail "no block marked quick-start: $name in $README"
done

T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
mkdir -p "$T/clone/build" "$T/home"
ln -s "$BUILD" "$T/clone/build/default"
cd "$T/clone"

# A new user's environment: nothing of the developer's frei0r, GStreamer or XDG settings.
clean_env=(env -i HOME="$T/home" PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 TERM=dumb)

# The README builds with the default preset, as this build was made, and ends the line with
# the demo, which the image examples take their input from.
build_line=$(grep -x 'cmake --preset default && cmake --build --preset default && .*' "$README") ||
    fail "the README's build line is not 'cmake --preset default && cmake --build --preset default && ...'"
demo=${build_line#cmake --preset default && cmake --build --preset default && }
"${clean_env[@]}" bash -c "$demo" || fail "'$demo' failed"

script=$T/quick-start.sh
{
    echo 'set -e'
    for name in $names; do
        printf '# quick-start: %s\n' "$name"
        block "$name"
    done
} > "$script"
"${clean_env[@]}" bash "$script" > "$T/out.log" 2>&1 ||
    fail "the quick start failed:"$'\n'"$(cat "$script")"$'\n'"--- its output:"$'\n'"$(cat "$T/out.log")"

# What the blocks promise.
check() { "$@" || fail "after the quick start, this does not hold: $*"; }
is_kind() { file -b "$2" | grep -q "^$1"; }
check is_kind "PNG image data, 640 x 360" solarized.png
check is_kind "JPEG image data" grain.jpg
for image in velfx-demo/*.png; do
    check cmp -s <(file -b "$image") <(file -b "graded/${image##*/}")
done
check test -x "$T/home/.local/bin/velfx"
check test "$(readlink "$T/home/.frei0r-1/lib")" = "$T/home/.local/lib/frei0r-1"

if command -v man >/dev/null; then
    check test "$("${clean_env[@]}" PATH="$T/home/.local/bin:/usr/bin:/bin" man -w velfx)" = \
               "$T/home/.local/share/man/man1/velfx.1.gz"
elif [ "${CI:-}" = true ]; then
    fail "man not found (needed under CI)"
fi

# stream PROPERTY FILE: one property of a file's video stream.
stream() {
    ffprobe -v error -select_streams v:0 -show_entries "stream=$1" -of csv=p=0 "$2"
}
for video in out.mp4 solarized.mp4; do
    check test "$(stream pix_fmt "$video")" = yuv420p
    check test "$(stream width,height "$video")" = "$(stream width,height in.mp4)"
    check test "$(stream nb_frames "$video")" = "$(stream nb_frames in.mp4)"
done

# The troubleshooting's check that MLT sees the filters, as the README words it.
check_line=$(grep -o 'melt -query filters | grep [a-z-]*' "$README") ||
    fail "the README no longer shows how to ask melt for the filters"
if command -v melt >/dev/null; then
    listed=$("${clean_env[@]}" bash -c "$check_line" 2>/dev/null) || true
    for effect in film-gain solarize splash; do
        grep -qx "  - frei0r.vel-$effect" <<<"$listed" ||
            fail "'$check_line' lists no frei0r.vel-$effect: $listed"
    done
elif [ "${CI:-}" = true ]; then
    fail "melt not found (needed under CI)"
fi

# The install block again: the link line must hold on a second run, and must refuse, not
# nest a link inside, where ~/.frei0r-1/lib is a folder of other filters.
"${clean_env[@]}" bash -c "set -e; $(block install)" > "$T/again.log" 2>&1 ||
    fail "the install block failed when run again: $(cat "$T/again.log")"
check test ! -e "$T/home/.local/lib/frei0r-1/frei0r-1"
rm "$T/home/.frei0r-1/lib" && mkdir "$T/home/.frei0r-1/lib"
if "${clean_env[@]}" bash -c "set -e; $(block install)" > "$T/folder.log" 2>&1; then
    fail "the install block linked into the folder ~/.frei0r-1/lib"
fi
grep -q 'cannot overwrite directory' "$T/folder.log" ||
    fail "the install block failed on a folder ~/.frei0r-1/lib without saying why: $(cat "$T/folder.log")"
check test -z "$(ls -A "$T/home/.frei0r-1/lib")"

# The pipe without velfx must fail, and say so, rather than leave a silent video.
rm -f out.mp4
if "${clean_env[@]}" bash -c "$(block pipe)" > "$T/missing.log" 2>&1; then
    fail "the pipe succeeded without velfx on the PATH"
fi
grep -q 'velfx: command not found' "$T/missing.log" ||
    fail "the pipe without velfx failed for another reason: $(cat "$T/missing.log")"

echo "quick start: every block ran and holds"
