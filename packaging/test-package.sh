#!/usr/bin/env bash
# Builds the Debian package from a configured build directory, checks it with
# lintian, then installs it with apt into a fresh Debian 12 root (debootstrap,
# minbase, from this machine's Debian mirror): the program must start and end
# there as the build's own binary does, and `man` must find both manual pages.
# Then, inside the test sandbox (tests/sandbox/run-in-sandbox.sh: its network
# namespace, hosts file, test CA and fake service), the installed program must
# crawl a small catalogue and download a song over HTTPS, trusting the test CA
# through the root's own update-ca-certificates. Removing the package must
# leave nothing of it behind.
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

[[ ", $(dpkg-deb -f "$deb" Depends), " == *", ca-certificates, "* ]] ||
  fail "Depends does not name ca-certificates"

echo "-- lintian"
lintian_rc=0
findings=$(lintian --fail-on error "$deb" 2>&1) || lintian_rc=$?
grep -v '^running with root privileges' <<<"$findings" || echo "(nothing)"
[[ $lintian_rc -eq 0 ]] || fail "lintian reports an error"
# Built with Debian's hardening flags: the program has relro, binds every
# symbol at start (-z now), has stack protection, and calls the checked
# variants of the C library (__*_chk) where a size is known only at run time.
# Of lintian's hardening notes only hardening-no-fortify-functions stays: the
# C library's calls it counts (read, poll) have sizes checked when compiled,
# the case its own explanation of the note names.
program=$(mktemp -d)
dpkg-deb -x "$deb" "$program"
headers=$(readelf -W -l -d "$program/usr/bin/quavelin")
imports=$(objdump -T "$program/usr/bin/quavelin")
rm -rf "$program"
grep -q GNU_RELRO <<<"$headers" || fail "no relro"
grep -Eq '\(FLAGS\).*\bNOW\b|\(FLAGS_1\).*\bNOW\b' <<<"$headers" || fail "not bound at start (-z now)"
grep -q ' __stack_chk_fail$' <<<"$imports" || fail "no stack protector"
grep -Eq ' __[a-z0-9_]+_chk$' <<<"$(grep -v __stack_chk_fail <<<"$imports")" ||
  fail "no checked C library calls (_FORTIFY_SOURCE)"
notes=$(lintian -I "$deb" 2>&1 | grep -o ' hardening-[a-z-]*' | grep -v hardening-no-fortify-functions || true)
[[ -z $notes ]] || fail "lintian finds the package not hardened:$notes"
echo "hardening: relro, -z now, stack protector and checked C library calls"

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
cd /tmp

case $1 in
install)
deb=$2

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
[ "$(dpkg-query -W -f='${db:Status-Status}' ca-certificates)" = installed ] ||
  fail "ca-certificates did not come with the package"
;;

use)
# The sandbox's test CA, trusted the way a system trusts a local CA.
update-ca-certificates >/tmp/update-ca.log 2>&1 || {
  cat /tmp/update-ca.log; fail "update-ca-certificates"; }
mkdir /tmp/crawl && cd /tmp/crawl
rc=0
printf '1\nYES\n2\n歌手1001\n歌1001-1\n1\n\n3\n' | quavelin >/tmp/crawl.out 2>/tmp/crawl.err || rc=$?
cd /tmp
[ "$rc" -eq 0 ] || { cat /tmp/crawl.out /tmp/crawl.err; fail "quavelin: exit status $rc"; }
# Through a pipe the download's line follows the selection prompt on its row.
for line in '^数据库初始化完成：共存储15位歌手，30首歌曲$' '(^|：)歌1001-1-歌手1001\.mp3下载完成！$'; do
  grep -qE "$line" /tmp/crawl.out || {
    cat /tmp/crawl.out /tmp/crawl.err; fail "quavelin did not say: $line"; }
done
[ ! -s /tmp/crawl.err ] || { cat /tmp/crawl.err; fail "quavelin wrote to standard error"; }
echo "quavelin: the catalogue crawled and a song downloaded"
rm /usr/local/share/ca-certificates/sandbox-test-ca.crt
update-ca-certificates --fresh >/tmp/update-ca.log 2>&1 || {
  cat /tmp/update-ca.log; fail "update-ca-certificates --fresh"; }
;;

remove)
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
;;
esac
EOF

# Runs a stage of check.sh in the root, with /proc and /dev mounted in a
# mount namespace of its own.
in_root() {
  unshare --mount --propagation private bash -c '
    set -e
    root=$1
    shift
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    chroot "$root" /bin/bash /tmp/check.sh "$@"
  ' _ "$root" "$@" </dev/null
}

in_root install "$(basename "$deb")" || fail "inside the Debian 12 root"

# Inside the sandbox: the fake service lists one artist of two songs in every
# category and hands out the first song's media over HTTPS; the root resolves
# the service's names through the sandbox's hosts file and trusts its test CA.
cat >"$work/sandboxed.sh" <<'EOF'
set -euo pipefail
fail() { echo "package test FAILED: $*" >&2; exit 1; }
root=$1
song=100101
media=$(python3 -c 'import fake_service, sys; print(fake_service.media_path(sys.argv[1]))' "$song")
python3 - "$FAKE_SERVICE_DIR" "https://$MEDIA_HOST$media" "$song" <<'PY'
import json, os, sys
state, media_link, song = sys.argv[1:]
numbers = [1001, 1002, 1003, 2001, 2002, 2003, 6001, 6002, 6003,
           7001, 7002, 7003, 4001, 4002, 4003]
categories = {str(n): [{"name": "歌手%d" % n, "id": "%d0" % n,
                        "songs": [{"name": "歌%d-%d" % (n, s), "id": "%d0%d" % (n, s)}
                                  for s in (1, 2)]}] for n in numbers}
scenario = {"categories": categories,
            "faults": {"/song/media/outer/url?id=%s.mp3" % song: {"redirect": media_link}}}
with open(os.path.join(state, "scenario.json.new"), "w", encoding="utf-8") as f:
    json.dump(scenario, f, ensure_ascii=False)
os.rename(os.path.join(state, "scenario.json.new"), os.path.join(state, "scenario.json"))
PY
cp /etc/hosts "$root/etc/hosts"
cp "$SANDBOX_CA" "$root/usr/local/share/ca-certificates/sandbox-test-ca.crt"
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
chroot "$root" /bin/bash /tmp/check.sh use </dev/null
# What the program saved is what the service served, and it came over HTTPS.
curl -sS --fail --cacert "$SANDBOX_CA" -o "$root/tmp/served" "https://$MEDIA_HOST$media"
cmp "$root/tmp/served" "$root/tmp/crawl/歌1001-1-歌手1001.mp3" || fail "the song's bytes differ"
grep -qF "\"scheme\": \"https\", \"host\": \"$MEDIA_HOST\"" "$FAKE_SERVICE_DIR/requests.jsonl" ||
  fail "the song did not come over HTTPS"
echo "the song is the one the service served"
EOF
echo "-- in the test sandbox: a crawl and a download by the installed quavelin"
PYTHONPATH="$PWD/tests/fake_service" tests/sandbox/run-in-sandbox.sh \
  bash "$work/sandboxed.sh" "$root" </dev/null || fail "crawling and downloading in the root"

in_root remove || fail "inside the Debian 12 root"
echo "package test passed"
