#!/usr/bin/env bash
# windows/build-deps.sh [BUILD_DIR]
#
# Builds static 64-bit Windows libraries of SQLite 3, libxml2, libcurl, ICU's
# common library and TagLib from Debian 12's own source packages, at the
# versions Debian 12 ships, adds nlohmann-json's headers from Debian's
# nlohmann-json3-dev, and installs them into BUILD_DIR/deps (default:
# build-windows/deps), where windows/mingw-w64-x86_64.cmake finds them.
# Needs what `./setup.sh --windows` installs. A library already built is
# skipped; remove BUILD_DIR/deps to build everything afresh.
#
# The sources come through `apt-get source` with an apt configuration of this
# script's own (BUILD_DIR/deps-work/apt): deb-src entries for the mirrors and
# suites of /etc/apt/sources.list.d/debian.sources, with their own package
# lists, so the system's apt setup is neither needed nor changed.
#
#   SQLite   the amalgamation made from the source tree (a native configure,
#            then `make sqlite3.c`), compiled with Debian's compile options
#   libxml2  HTML parser and XPath on; no iconv, ICU, zlib, lzma, HTTP or FTP
#   libcurl  HTTP and HTTPS only, TLS by Schannel (certificates checked
#            against the Windows certificate store), no IDN, PSL, brotli,
#            zstd, zlib, HTTP/2 or SSH, and no CA file or directory of the
#            build machine (which the build would otherwise find and keep)
#   ICU      source/common plus the stub data library, in one libicuuc.a
#   TagLib   static, without zlib (no compressed ID3v2 frames), bindings,
#            examples or tests; with Debian's patches, which take utf8-cpp
#            from libutfcpp-dev, as Debian's own build does
#   nlohmann-json  header-only and the same on every system: the files of the
#            installed nlohmann-json3-dev (headers, CMake package files)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath -m "${1:-$root/build-windows}")
prefix=$(realpath -m "$build/deps")  # its real place, which the installed .pc and CMake files keep
work=$build/deps-work
toolchain=$root/windows/mingw-w64-x86_64.cmake
host=x86_64-w64-mingw32
run=(nice -n 19)
jobs=$(nproc)

say() { printf '== %s\n' "$*"; }
die() {
  echo "build-deps: $*" >&2
  exit 1
}

for tool in "$host-gcc-posix" "$host-g++-posix" cmake make apt-get dpkg-source tclsh gcc; do
  command -v "$tool" >/dev/null || die "'$tool' not found; run ./setup.sh --windows"
done

# package name -> done? (a stamp holding the Debian version built)
packages=(sqlite3 libxml2 curl icu taglib nlohmann-json3-dev)
todo=()
for p in "${packages[@]}"; do
  if [[ -f "$prefix/stamps/$p" ]]; then
    say "$p $(cat "$prefix/stamps/$p"): already built"
  else
    todo+=("$p")
  fi
done

# done_with PACKAGE SECONDS: records the built version.
done_with() {
  mkdir -p "$prefix/stamps"
  echo "$version" >"$prefix/stamps/$1"
  say "$1 $version built in $2 s"
}

# nlohmann-json is headers only, the same for every system, so the installed
# Debian package's own files serve: its headers and its CMake package files,
# which find their headers relative to themselves.
install_nlohmann_json() {
  local p=nlohmann-json3-dev file
  version=$(dpkg-query -W -f='${Version}' "$p" 2>/dev/null) ||
    die "$p is not installed; run ./setup.sh --windows"
  dpkg-query -L "$p" | while read -r file; do
    case $file in
      /usr/include/* | /usr/share/cmake/*)
        [[ -f "$file" ]] || continue
        mkdir -p "$prefix/$(dirname "${file#/usr/}")"
        cp "$file" "$prefix/${file#/usr/}"
        ;;
    esac
  done
  [[ -f "$prefix/share/cmake/nlohmann_json/nlohmann_jsonConfig.cmake" ]] ||
    die "$p holds no nlohmann_jsonConfig.cmake"
  done_with "$p" 0
}

sources=()
for p in "${todo[@]}"; do
  if [[ $p == nlohmann-json3-dev ]]; then
    install_nlohmann_json
  else
    sources+=("$p")
  fi
done
todo=("${sources[@]}")
((${#todo[@]})) || exit 0

# --- apt-get source through a deb-src list of our own ------------------------
apt_dir=$work/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/parts"
system_sources=/etc/apt/sources.list.d/debian.sources
[[ -f "$system_sources" ]] || die "$system_sources not found: no Debian mirror to take"
# Every "Types: deb" stanza of the deb822 file becomes deb-src lines.
awk '
  function flush(   n, m, i, j, u, s, opt) {
    if (types ~ /(^| )deb( |$)/ && uris != "" && suites != "") {
      opt = signed != "" ? " [signed-by=" signed "]" : ""
      n = split(uris, u, " "); m = split(suites, s, " ")
      for (i = 1; i <= n; i++) for (j = 1; j <= m; j++)
        printf "deb-src%s %s %s %s\n", opt, u[i], s[j], comps
    }
    types = uris = suites = comps = signed = ""
  }
  /^[ \t]*#/ { next }
  /^[ \t]*$/ { flush(); next }
  {
    key = $1; sub(/:$/, "", key); $1 = ""; sub(/^[ \t]+/, ""); value = $0
    if (key == "Types") types = value
    else if (key == "URIs") uris = value
    else if (key == "Suites") suites = value
    else if (key == "Components") comps = value
    else if (key == "Signed-By") signed = value
  }
  END { flush() }' "$system_sources" >"$apt_dir/sources.list"
[[ -s "$apt_dir/sources.list" ]] || die "no deb entry in $system_sources"
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/parts"
          -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
          -o "APT::Sandbox::User=$(id -un)" -o Acquire::Languages=none)
say "apt-get update (deb-src lists in $apt_dir)"
apt-get "${apt_opts[@]}" -qq update || die "apt-get update failed"

# fetch PACKAGE: unpacks the newest source of PACKAGE in the lists into
# $work/src/PACKAGE/ (patches applied) and sets $srcdir and $version.
fetch() {
  local p=$1 dsc
  rm -rf "$work/src/$p"
  mkdir -p "$work/src/$p"
  say "apt-get source $p"
  (cd "$work/src/$p" && apt-get "${apt_opts[@]}" -qq source --only-source "$p" >fetch.log 2>&1) ||
    { cat "$work/src/$p/fetch.log" >&2; die "apt-get source $p failed"; }
  dsc=$(ls "$work/src/$p"/*.dsc)
  version=${dsc##*/"${p}"_}
  version=${version%.dsc}
  srcdir=$(find "$work/src/$p" -mindepth 1 -maxdepth 1 -type d)
  [[ -d "$srcdir" ]] || die "no source tree for $p"
}

cmake_build() { # cmake_build NAME SOURCE_DIR [CMAKE ARGS...]
  local name=$1 src=$2
  shift 2
  rm -rf "$work/build/$name"
  mkdir -p "$work/build"
  "${run[@]}" cmake -S "$src" -B "$work/build/$name" -G "Unix Makefiles" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQUAVELIN_WINDOWS_DEPS="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
    "$@" >"$work/build/$name.configure.log" 2>&1 ||
    { tail -40 "$work/build/$name.configure.log" >&2; die "configuring $name failed"; }
  "${run[@]}" cmake --build "$work/build/$name" -j"$jobs" >"$work/build/$name.build.log" 2>&1 ||
    { tail -40 "$work/build/$name.build.log" >&2; die "building $name failed"; }
  cmake --install "$work/build/$name" >"$work/build/$name.install.log" 2>&1 ||
    { tail -40 "$work/build/$name.install.log" >&2; die "installing $name failed"; }
}

build_sqlite3() {
  local out=$work/build/sqlite3
  rm -rf "$out"
  mkdir -p "$out" "$prefix/include" "$prefix/lib"
  # The amalgamation is made by native tools (lemon, mkkeywordhash, tclsh).
  (cd "$out" && "${run[@]}" "$srcdir/configure" --disable-tcl >configure.log 2>&1 &&
     "${run[@]}" make -j"$jobs" sqlite3.c >make.log 2>&1) ||
    { tail -40 "$out"/*.log >&2; die "making the SQLite amalgamation failed"; }
  # The compile options of Debian's libsqlite3 (debian/rules and its configure flags).
  "${run[@]}" "$host-gcc-posix" -O2 -fno-strict-aliasing \
    -DSQLITE_SECURE_DELETE -DSQLITE_ENABLE_COLUMN_METADATA \
    -DSQLITE_ENABLE_FTS3 -DSQLITE_ENABLE_FTS3_PARENTHESIS -DSQLITE_ENABLE_FTS4 -DSQLITE_ENABLE_FTS5 \
    -DSQLITE_ENABLE_RTREE=1 -DSQLITE_SOUNDEX=1 -DSQLITE_ENABLE_UNLOCK_NOTIFY \
    -DSQLITE_OMIT_LOOKASIDE=1 -DSQLITE_ENABLE_DBSTAT_VTAB -DSQLITE_ALLOW_ROWID_IN_VIEW \
    -DSQLITE_ENABLE_UPDATE_DELETE_LIMIT=1 -DSQLITE_ENABLE_LOAD_EXTENSION -DSQLITE_ENABLE_JSON1 \
    -DSQLITE_LIKE_DOESNT_MATCH_BLOBS -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_FTS3_TOKENIZER=1 \
    -DSQLITE_USE_URI=1 -DSQLITE_MAX_SCHEMA_RETRY=25 -DSQLITE_ENABLE_PREUPDATE_HOOK \
    -DSQLITE_ENABLE_SESSION -DSQLITE_ENABLE_STMTVTAB -DSQLITE_MAX_VARIABLE_NUMBER=250000 \
    -c "$out/sqlite3.c" -o "$out/sqlite3.o" 2>"$out/compile.log" ||
    { cat "$out/compile.log" >&2; die "compiling SQLite failed"; }
  rm -f "$prefix/lib/libsqlite3.a"
  "$host-ar" rcs "$prefix/lib/libsqlite3.a" "$out/sqlite3.o"
  cp "$out/sqlite3.h" "$srcdir/src/sqlite3ext.h" "$prefix/include/"
}

build_libxml2() {
  cmake_build libxml2 "$srcdir" \
    -DLIBXML2_WITH_HTML=ON -DLIBXML2_WITH_XPATH=ON -DLIBXML2_WITH_THREADS=ON \
    -DLIBXML2_WITH_ICONV=OFF -DLIBXML2_WITH_ICU=OFF -DLIBXML2_WITH_ZLIB=OFF \
    -DLIBXML2_WITH_LZMA=OFF -DLIBXML2_WITH_HTTP=OFF -DLIBXML2_WITH_FTP=OFF \
    -DLIBXML2_WITH_MODULES=OFF -DLIBXML2_WITH_PYTHON=OFF -DLIBXML2_WITH_PROGRAMS=OFF \
    -DLIBXML2_WITH_TESTS=OFF
}

build_curl() {
  cmake_build curl "$srcdir" \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_WINDOWS_SSPI=ON -DHTTP_ONLY=ON \
    -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DCURL_USE_LIBPSL=OFF -DCURL_USE_LIBSSH2=OFF \
    -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DCMAKE_DISABLE_FIND_PACKAGE_ZLIB=ON \
    -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF -DPICKY_COMPILER=OFF \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none
}

build_icu() {
  cmake_build icuuc "$root/windows/icuuc" -DICU_SOURCE_DIR="$srcdir/source"
}

build_taglib() {
  # Debian's patches include utf8-cpp from libutfcpp-dev (headers only)
  # rather than from the copy in 3rdparty/.
  local utf8cpp=/usr/include/utf8cpp
  [[ -f "$utf8cpp/utf8/checked.h" ]] || die "$utf8cpp missing; run ./setup.sh --windows"
  cmake_build taglib "$srcdir" \
    -DWITH_ZLIB=OFF -DBUILD_BINDINGS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF \
    -DCMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES="$utf8cpp"
}

for p in "${todo[@]}"; do
  fetch "$p"
  start=$SECONDS
  case $p in
    sqlite3) build_sqlite3 ;;
    libxml2) build_libxml2 ;;
    curl) build_curl ;;
    icu) build_icu ;;
    taglib) build_taglib ;;
  esac
  done_with "$p" $((SECONDS - start))
done
