#!/usr/bin/env bash
# Builds the Debian package from a configured build directory, checks it with
# lintian, then installs it with apt into a fresh Debian 12 root (debootstrap,
# minbase, from this machine's Debian mirror): the program must start and end
# there as the build's own binary does, and `man` must find both manual pages.
# Removing the package must leave nothing of it behind.
#
#   packaging/test-package.sh [BUILD_DIR]      (as root; default BUILD_DIR: build)
#
# The root lives in a temporary directory for this run only, and every mount
# into it in a private mount namespace, so nothing outlives the script.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)

fail() {
  echo "package test FAILED: $*" >&2
  exit 1
}
[[ $(id -u) -eq 0 ]] || fail "needs root (debootstrap, chroot, mounts)"

# The first Debian mirror that apt on this machine uses for bookworm: deb822
# .sources files first, then one-line .list files.
debian_mirror() {
  local sources=(/etc/apt/sources.list.d/*.sources) lists=(/etc/apt/sources.list /etc/apt/sources.list.d/*.list)
  local found=""
  if [[ -e ${sources[0]} ]]; then
    found=$(awk '
      function stanza_end() {
        if (!off && types ~ /(^| )deb( |$)/ && suites ~ /(^| )bookworm( |$)/ && mirror == "") mirror = uri
        types = suites = uri = ""; off = 0
      }
      FNR == 1 { stanza_end() }
      /^[ \t]*$/ { stanza_end(); next }
      tolower($1) == "types:" { $1 = ""; types = $0 " " }
      tolower($1) == "suites:" { $1 = ""; suites = $0 " " }
      tolower($1) == "uris:" { uri = $2 }
      tolower($1) == "enabled:" && tolower($2) == "no" { off = 1 }
      END { stanza_end(); if (mirror != "") print mirror }' "${sources[@]}")
  fi
  if [[ -z $found ]]; then
    found=$(cat "${lists[@]}" 2>/dev/null | sed -E 's/\[[^]]*\]//' |
      awk '$1 == "deb" && $3 == "bookworm" { print $2; exit }')
  fi
  [[ -n $found ]] && echo "$found"
}

echo "-- building the package"
rm -f "$build"/quavelin_*.deb
cmake --build "$build" --target package >"$build/package.log" 2>&1 || {
  tail -20 "$build/package.log"
  fail "cmake --build $build --target package"
}
debs=("$build"/quavelin_*.deb)
deb=${debs[0]}
[[ ${#debs[@]} -eq 1 && -f $deb ]] || fail "no single quavelin_*.deb in $build"
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"
echo "Depends: $(dpkg-deb -f "$deb" Depends)"

echo "-- lintian"
lintian_rc=0
findings=$(lintian --fail-on error "$deb" 2>&1) || lintian_rc=$?
grep -v '^running with root privileges' <<<"$findings" || echo "(nothing)"
[[ $lintian_rc -eq 0 ]] || fail "lintian reports an error"

work=$(mktemp -d /var/tmp/quavelin-package.XXXXXX)
# The mounts live in a namespace that is gone when this runs; should one ever
# be left in sight, the tree stays rather than reach through it.
cleanup() {
  if grep -q " $work/" /proc/self/mounts; then
    echo "mounts left under $work: not removed" >&2
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT
root=$work/root
mirror=$(debian_mirror) || fail "no Debian mirror for bookworm in /etc/apt"
echo "-- a fresh Debian 12 root (minbase) from $mirror"
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1 || {
  tail -20 "$work/debootstrap.log"
  fail "debootstrap"
}

# Minimal images often keep manual pages and documents out with dpkg
# path-exclude rules; this root must install them to show the package whole.
excluded=$(grep -Hs -E '^path-exclude[= ].*/usr/share/(man|doc)' "$root"/etc/dpkg/dpkg.cfg.d/* || true)
if [[ -n $excluded ]]; then
  echo "dropping dpkg rules of the root: $excluded"
  sed -i -E '/^path-exclude[= ].*\/usr\/share\/(man|doc)/d' "$root"/etc/dpkg/dpkg.cfg.d/*
fi

cp /etc/resolv.conf "$root/etc/resolv.conf"
cp "$deb" "$root/tmp/"
chmod 644 "$root/tmp/$(basename "$deb")"
# What the build's own binary prints for "3": the installed one must match it.
(cd "$work" && printf '3\n' | "$build/quavelin" >"$root/tmp/expected")
grep -q '^##                  Quavelin                  ##$' "$root/tmp/expected" ||
  fail "the build's quavelin printed no banner"

cat >"$root/tmp/check.sh" <<'EOF'
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8 PATH=/usr/sbin:/usr/bin:/sbin:/bin
fail() { echo "package test FAILED: $*" >&2; exit 1; }
deb=$1
cd /tmp

apt-get update -qq
apt-get install -y -qq --no-install-recommends man-db >/tmp/man-db.log 2>&1 || {
  cat /tmp/man-db.log; fail "apt-get install man-db"; }
echo "-- apt-get install ./$deb"
apt-get install -y -qq --no-install-recommends "./$deb" >/tmp/install.log 2>&1 || {
  cat /tmp/install.log; fail "apt-get install ./$deb"; }

[ "$(command -v quavelin)" = /usr/bin/quavelin ] || fail "quavelin is not /usr/bin/quavelin"
mkdir /tmp/run && cd /tmp/run
rc=0
printf '3\n' | quavelin >/tmp/actual || rc=$?
cd /tmp
[ "$rc" -eq 0 ] || fail "quavelin with 3 on its input: exit status $rc"
cmp -s /tmp/expected /tmp/actual || { diff /tmp/expected /tmp/actual || true; fail "banner differs"; }
[ -z "$(ls -A /tmp/run)" ] || fail "quavelin left files: $(ls -A /tmp/run)"
echo "quavelin: banner shown, exit status 0"

[ "$(man -w quavelin)" = /usr/share/man/man1/quavelin.1.gz ] || fail "man -w quavelin"
[ "$(man -L zh_CN -w quavelin)" = /usr/share/man/zh_CN/man1/quavelin.1.gz ] ||
  fail "man -L zh_CN -w quavelin"
# man-db keeps formatted pages in /var/cache/man for terminals 66 to 80
# columns wide; at another width it keeps none, so what is left after the
# removal below is the package's alone.
export MANWIDTH=100
man quavelin >/tmp/man.en 2>/tmp/man.err
man -L zh_CN quavelin >/tmp/man.zh 2>>/tmp/man.err
grep -q "^ *quavelin - keep a local catalogue" /tmp/man.en || fail "man quavelin"
grep -q "^ *quavelin - 建立音乐服务的本地曲库" /tmp/man.zh || fail "man -L zh_CN quavelin"
[ ! -s /tmp/man.err ] || { cat /tmp/man.err; fail "man printed warnings"; }
echo "man: both pages found and shown without a warning"

dpkg -L quavelin >/tmp/files
echo "-- apt-get purge quavelin"
apt-get purge -y -qq quavelin >/dev/null
status=$(dpkg-query -W -f='${db:Status-Status}' quavelin 2>/dev/null || true)
[ -z "$status" ] || [ "$status" = not-installed ] || fail "quavelin still $status"
while read -r path; do
  if [ -e "$path" ] && [ ! -d "$path" ]; then fail "left behind: $path"; fi
done </tmp/files
left=$(find / -xdev \( -path /proc -o -path /tmp \) -prune -o -name '*quavelin*' -print)
[ -z "$left" ] || fail "left behind: $left"
! man -w quavelin >/dev/null 2>&1 || fail "man still finds quavelin"
echo "removed: nothing of the package is left"
EOF

unshare --mount --propagation private bash -c '
  set -e
  root=$1
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
  chroot "$root" /bin/bash /tmp/check.sh "$2"
' _ "$root" "$(basename "$deb")" </dev/null || fail "inside the Debian 12 root"
echo "package test passed"
