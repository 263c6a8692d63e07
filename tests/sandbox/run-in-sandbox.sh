#!/usr/bin/env bash
# run-in-sandbox.sh CMD [ARGS...]
#
# Runs CMD in a private network and mount namespace where the music service's
# host names lead to the local fake service, and exits with CMD's status.
# Inside: loopback only; /etc/hosts maps $SERVICE_HOST (default music.163.com)
# and y.$SERVICE_HOST, the short-link hosts 163cn.tv and 163cn.link,
# $MEDIA_HOST, $PICTURE_HOST, untrusted.test, unknown-ca.test and
# wrong-name.test to 127.0.0.1; the system CA bundle gains a test CA made for
# this run; the fake service answers on 443 (trusted certificate covering the
# service host and y. before it, the short-link hosts, the media host, the
# picture host, localhost and 127.0.0.1 -- not wrong-name.test), 80 (plain
# HTTP), 8443 (a self-signed certificate nobody trusts) and 8444 (a
# certificate issued by a CA that no trust store holds, sent without it).
# CMD sees FAKE_SERVICE_DIR (the service's state dir: scenario.json,
# requests.jsonl), SERVICE_HOST, MEDIA_HOST, PICTURE_HOST, SANDBOX_CA (the test
# CA file).
#
# With WINEPREFIX set (the Windows build's tests), CMD sees that wine prefix as
# a copy-on-write view of its own, and TMPDIR as a directory of this run, under
# which wine keeps the prefix's wineserver socket. So sandboxes run side by
# side on one prefix: each has a wineserver of its own, in its own network
# namespace, and what its programs write to the prefix (every wine program
# writes the registry files) stays in its run. The prefix itself is only read.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
self="$here/$(basename "${BASH_SOURCE[0]}")"
service_py="$here/../fake_service/fake_service.py"

die() {
  echo "run-in-sandbox: $*" >&2
  exit 125
}

need() {
  command -v "$1" >/dev/null 2>&1 || die "'$1' not found; install $2 (./setup.sh --tests does)"
}

if (($# == 0)); then
  echo "usage: $0 CMD [ARGS...]" >&2
  exit 2
fi

# Stage 1: enter the namespaces, then run this script again inside them.
if [[ "${QUAVELIN_SANDBOX_STAGE:-}" != inner ]]; then
  need unshare util-linux
  need openssl openssl
  need ip iproute2
  need "${PYTHON:-python3}" python3
  flags=(--net --mount --propagation private)
  if [[ $(id -u) -ne 0 ]]; then
    flags+=(--user --map-root-user)
  fi
  QUAVELIN_SANDBOX_STAGE=inner exec unshare "${flags[@]}" -- bash "$self" "$@" ||
    die "unshare ${flags[*]} failed (needs root, or unprivileged user namespaces)"
fi
unset QUAVELIN_SANDBOX_STAGE

# Stage 2: inside the namespaces.
export SERVICE_HOST=${SERVICE_HOST:-music.163.com}
export MEDIA_HOST=${MEDIA_HOST:-m701.music.126.net}
export PICTURE_HOST=${PICTURE_HOST:-p1.music.126.net}
python=${PYTHON:-python3}

ip link set lo up || die "cannot bring up the loopback interface"

run_dir=$(mktemp -d "${TMPDIR:-/tmp}/quavelin-sandbox.XXXXXX")
service_pid=
cmd_pid=
wine_layer=
wine_view=

cleanup() {
  local status=$?
  trap - EXIT INT TERM HUP
  if [[ -n "$service_pid" ]]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  if [[ -n "$wine_view" ]]; then
    # A wineserver that CMD left running would keep the view open.
    wineserver -k 2>/dev/null || true
    timeout 10 wineserver -w 2>/dev/null || true
    umount -l "$WINEPREFIX" 2>/dev/null || true
  fi
  [[ -z "$wine_layer" ]] || umount -l "$wine_layer" 2>/dev/null || true
  rm -rf "$run_dir"
  exit "$status"
}
trap cleanup EXIT

# Certificates: a CA made for this run and a server certificate signed by it,
# plus a self-signed one that no trust store holds, and one issued by a second
# CA that no trust store holds either. The CAs' names are this run's own: a
# store that keeps the roots it once saw (wine's keeps them in its wineserver's
# registry) must never take an earlier run's CA of the same name for the
# issuer.
pki="$run_dir/pki"
mkdir -p "$pki"
if [[ "$SERVICE_HOST" =~ ^[0-9.]+$ ]]; then
  service_san="IP:$SERVICE_HOST"
  service_names=
else
  service_san="DNS:$SERVICE_HOST"
  service_names="$SERVICE_HOST y.$SERVICE_HOST"
fi
# The hosts of the service's short links, and the service host's mobile name.
short_link_hosts="163cn.tv 163cn.link"
link_sans="DNS:163cn.tv,DNS:163cn.link${service_names:+,DNS:y.$SERVICE_HOST}"
ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)

# Wine's crypt32 takes the two numbers of an ECDSA signature at the lengths
# they are encoded with, so a signature whose r or s happens to be shorter
# than the curve's 32 bytes (about one in 128) does not verify there: a CA so
# signed is left out of the trust store, a certificate it so signed has a bad
# signature. `signed CERT COMMAND...` runs COMMAND, which makes CERT, again
# until both numbers of CERT's signature are whole.
signed() {
  local cert=$1 try at numbers
  shift
  for try in $(seq 50); do
    "$@" || return 1
    at=$(openssl asn1parse -in "$cert" | tail -n 1 | cut -d: -f1 | tr -d " ")
    numbers=$(openssl asn1parse -in "$cert" -strparse "$at" |
      awk -F: '/INTEGER/ { print length($NF) }' | tr '\n' ' ')
    [[ "$numbers" != "64 64 " ]] || return 0
  done
  echo "no whole signature for $cert in $try tries" >&2
  return 1
}

{
  signed "$pki/ca.crt" \
    openssl req -x509 "${ec[@]}" -keyout "$pki/ca.key" -out "$pki/ca.crt" -days 2 \
    -subj "/CN=Quavelin sandbox test CA $(basename "$run_dir")" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" &&
  openssl req -new "${ec[@]}" -keyout "$pki/server.key" -out "$pki/server.csr" \
    -subj "/CN=$SERVICE_HOST" &&
  printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" \
    "extendedKeyUsage=serverAuth" \
    "subjectAltName=$service_san,$link_sans,DNS:$MEDIA_HOST,DNS:$PICTURE_HOST,DNS:localhost,IP:127.0.0.1" \
    >"$pki/server.ext" &&
  signed "$pki/server.crt" \
    openssl x509 -req -in "$pki/server.csr" -CA "$pki/ca.crt" -CAkey "$pki/ca.key" \
    -CAcreateserial -days 2 -extfile "$pki/server.ext" -out "$pki/server.crt" &&
  signed "$pki/untrusted.crt" \
    openssl req -x509 "${ec[@]}" -keyout "$pki/untrusted.key" -out "$pki/untrusted.crt" -days 2 \
    -subj "/CN=untrusted.test" \
    -addext "subjectAltName=DNS:untrusted.test,$service_san,DNS:localhost,IP:127.0.0.1" &&
  signed "$pki/unknown-ca.crt" \
    openssl req -x509 "${ec[@]}" -keyout "$pki/unknown-ca.key" -out "$pki/unknown-ca.crt" \
    -days 2 -subj "/CN=Quavelin sandbox unknown CA $(basename "$run_dir")" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" &&
  openssl req -new "${ec[@]}" -keyout "$pki/unknown-leaf.key" -out "$pki/unknown-leaf.csr" \
    -subj "/CN=unknown-ca.test" &&
  printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" \
    "extendedKeyUsage=serverAuth" \
    "subjectAltName=DNS:unknown-ca.test,$service_san,DNS:localhost,IP:127.0.0.1" \
    >"$pki/unknown-leaf.ext" &&
  signed "$pki/unknown-leaf.crt" \
    openssl x509 -req -in "$pki/unknown-leaf.csr" -CA "$pki/unknown-ca.crt" \
    -CAkey "$pki/unknown-ca.key" -CAcreateserial -days 2 -extfile "$pki/unknown-leaf.ext" \
    -out "$pki/unknown-leaf.crt"
} >"$pki/openssl.log" 2>&1 || {
  cat "$pki/openssl.log" >&2
  die "openssl could not make the test certificates"
}

# Host names and trust store, visible to this namespace only.
{
  echo "127.0.0.1 localhost"
  echo "::1 localhost ip6-localhost ip6-loopback"
  if [[ -n "$service_names" ]]; then
    echo "127.0.0.1 $service_names"
  fi
  echo "127.0.0.1 $MEDIA_HOST $PICTURE_HOST $short_link_hosts"
  echo "127.0.0.1 untrusted.test unknown-ca.test wrong-name.test"
} >"$run_dir/hosts"
# A bare system (a fresh container, a debootstrap tree) may have no hosts file
# to mount over: give it the usual one first.
if [[ ! -e /etc/hosts ]]; then
  printf '%s\n' "127.0.0.1 localhost" "::1 localhost ip6-localhost ip6-loopback" >/etc/hosts ||
    die "/etc/hosts is missing and cannot be created"
fi
mount --bind "$run_dir/hosts" /etc/hosts || die "cannot bind-mount the hosts file"

system_bundle=/etc/ssl/certs/ca-certificates.crt
[[ -f "$system_bundle" ]] || die "$system_bundle missing; install ca-certificates"
cat "$system_bundle" "$pki/ca.crt" >"$run_dir/ca-bundle.crt"
mount --bind "$run_dir/ca-bundle.crt" "$system_bundle" || die "cannot bind-mount the CA bundle"

# The wine prefix, when there is one: an overlay whose upper layer, on a tmpfs
# of this run, takes every change.
if [[ -n "${WINEPREFIX:-}" ]]; then
  [[ -d "$WINEPREFIX/drive_c" ]] || die "WINEPREFIX=$WINEPREFIX is no wine prefix"
  [[ "$WINEPREFIX" != *[,:]* ]] || die "WINEPREFIX=$WINEPREFIX: no ',' or ':' in an overlay's layers"
  wine_layer="$run_dir/wine-layer"
  mkdir "$wine_layer" "$run_dir/tmp"
  mount -t tmpfs -o mode=0700 tmpfs "$wine_layer" || die "cannot mount a tmpfs for the wine prefix"
  mkdir "$wine_layer/changes" "$wine_layer/work"
  mount -t overlay overlay \
    -o "lowerdir=$WINEPREFIX,upperdir=$wine_layer/changes,workdir=$wine_layer/work" "$WINEPREFIX" ||
    die "cannot lay a view of this run over the wine prefix $WINEPREFIX"
  export TMPDIR="$run_dir/tmp"
  wine_view=yes
fi

# The fake service.
state="$run_dir/state"
mkdir -p "$state"
"$python" "$service_py" --state "$state" \
  --cert "$pki/server.crt" --key "$pki/server.key" \
  --untrusted-cert "$pki/untrusted.crt" --untrusted-key "$pki/untrusted.key" \
  --unknown-ca-cert "$pki/unknown-leaf.crt" --unknown-ca-key "$pki/unknown-leaf.key" \
  --service-host "$SERVICE_HOST" --media-host "$MEDIA_HOST" --picture-host "$PICTURE_HOST" \
  --parent-pid $$ --cleanup-dir "$run_dir" </dev/null 2>"$run_dir/service.err" &
service_pid=$!
for _ in $(seq 200); do
  [[ -f "$state/ready" ]] && break
  if ! kill -0 "$service_pid" 2>/dev/null; then
    cat "$run_dir/service.err" >&2
    service_pid=
    die "the fake service did not start"
  fi
  sleep 0.05
done
[[ -f "$state/ready" ]] || die "the fake service did not come up within 10 seconds"

export FAKE_SERVICE_DIR="$state"
export SANDBOX_CA="$pki/ca.crt"

# CMD runs in the background so that a signal to this script reaches it too;
# its standard input is passed on explicitly (a background job would get
# /dev/null otherwise), and so are the default actions of Ctrl-C and Ctrl-\,
# which a shell without job control sets to "ignore" for background jobs.
forward() {
  [[ -n "$cmd_pid" ]] && kill "-$1" "$cmd_pid" 2>/dev/null || true
}
trap 'forward INT' INT
trap 'forward TERM' TERM
trap 'forward HUP' HUP
exec 3<&0
env --default-signal=INT,QUIT "$@" <&3 3<&- &
cmd_pid=$!
exec 3<&-
status=0
while :; do
  wait "$cmd_pid" && status=0 || status=$?
  # wait returns early (status > 128) when a trapped signal arrives; go on
  # waiting until CMD has really ended.
  kill -0 "$cmd_pid" 2>/dev/null || break
done
cmd_pid=
exit "$status"
