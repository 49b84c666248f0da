#!/usr/bin/env bash
# check-package.sh BUILD_DIR DEB: checks the Debian package that scripts/package.sh made from
# BUILD_DIR, without installing it on this machine. Its fields (version from the build, Depends
# worked out from the programs), its files (exactly what `cmake --install` places, with the
# manual pages compressed, plus copyright and changelog), the programs run from the package
# unpacked into a scratch folder, the desktop entry and metainfo validated there, and lintian
# (about 10 s, offline).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1
deb=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "check-package: $*" >&2
  exit 1
}

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$dir/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $dir/CMakeCache.txt"

echo "-- dpkg-deb --info"
dpkg-deb --info "$deb" >"$scratch/info"
cat "$scratch/info"
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = novik ] || fail "Package is '$(field Package)', not novik"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', the build's is $version"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture '$(field Architecture)'"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer '$(field Maintainer)' is not 'Name <address>'"
[ -n "$(field Description)" ] || fail "no Description"
# Depends comes from dpkg-shlibdeps: the C library and the toolkit the window program links.
depends=$(field Depends)
for lib in libc6 'libstdc\+\+6' 'libwxgtk3\.2-[0-9]+' 'libwxbase3\.2-[0-9]+'; do
  [[ "$depends" =~ (^|, )$lib[^,]*\(\>=\ [^\)]+\) ]] || fail "Depends lacks $lib (>= ...): $depends"
done

echo "-- dpkg-deb --contents"
dpkg-deb --contents "$deb" | tee "$scratch/contents"
# Everything belongs to root and lies under /usr.
if awk '$2 != "root/root" || $6 !~ /^\.\/(usr\/.*)?$/' "$scratch/contents" | grep -q .; then
  fail "entries not owned by root/root or outside /usr"
fi
awk '$1 !~ /^d/ {print substr($6, 2)}' "$scratch/contents" | sort >"$scratch/files"
# What cmake --install places, manual pages compressed, and Debian's two files beside them.
cmake --install "$dir" --prefix "$scratch/installed/usr" >/dev/null
(cd "$scratch/installed" && find . ! -type d | sed 's|^\.||') |
  sed -E 's|^(/usr/share/man/man[1-9]/.*\.[1-9])$|\1.gz|' >"$scratch/expected"
printf '%s\n' /usr/share/doc/novik/copyright /usr/share/doc/novik/changelog.gz >>"$scratch/expected"
sort -o "$scratch/expected" "$scratch/expected"
diff -u "$scratch/expected" "$scratch/files" || fail "the package's files differ from what cmake --install places (- missing, + extra)"
# And what must be among them, in case an install rule went missing.
for f in /usr/bin/novik /usr/bin/novik-cli /usr/bin/zun-sim \
  /usr/share/man/man1/novik.1.gz /usr/share/man/man1/novik-cli.1.gz /usr/share/man/man1/zun-sim.1.gz \
  /usr/share/applications/novik.desktop /usr/share/metainfo/invalid.novik.novik.metainfo.xml \
  /usr/share/icons/hicolor/32x32/apps/novik.png /usr/share/icons/hicolor/16x16/apps/novik.png; do
  grep -qxF "$f" "$scratch/files" || fail "$f is not in the package"
done

echo "-- the unpacked package"
root=$scratch/root
dpkg-deb -x "$deb" "$root"
out=$("$root/usr/bin/novik-cli" --version)
[ "$out" = "novik-cli $version" ] || fail "novik-cli --version printed '$out'"
echo "$out"
# The window program's help needs no display.
out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/novik" --help 2>&1) || fail "novik --help failed: $out"
grep -q -- --simulate <<<"$out" || fail "novik --help printed no options: $out"
echo "novik --help: $(wc -l <<<"$out") lines"
"$root/usr/bin/zun-sim" --help >/dev/null || fail "zun-sim --help failed"
for page in "$root"/usr/share/man/man1/*.1.gz; do
  gzip -t "$page" || fail "$page is no gzip file"
  # A control character in the source (a form feed where \f was meant) shows as garbage.
  if zcat "$page" | LC_ALL=C grep -n $'[\x01-\x08\x0b-\x1f\x7f]' >&2; then
    fail "$(basename "$page"): control characters on the lines above"
  fi
done
desktop-file-validate "$root/usr/share/applications/novik.desktop"
echo "desktop-file-validate: passed"
appstreamcli validate --no-net --pedantic "$root"/usr/share/metainfo/*.metainfo.xml
# The metainfo, desktop entry and icon as a software centre finds them together.
appstreamcli validate-tree --no-net "$root"

echo "-- lintian"
# Errors fail the check; warnings are shown (there are none today).
lintian --fail-on error --display-level '>=warning' "$deb"
echo "lintian: no errors"
echo "check-package: $deb passed"
