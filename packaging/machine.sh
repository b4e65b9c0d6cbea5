# What ./play, ./run-tests and packaging/windows-build need of the machine:
# the Debian packages a fresh one lacks, installed when run as root, and how
# many jobs to run at once. Sourced by those scripts (bash).

# mzq_install CALLER SET...: installs what SETs need and is missing, or says
# what to install and exits 1. Sets: build (the game), web (the server),
# windows (the cross-build), test (everything ./run-tests runs).
mzq_install() {
  local caller=$1 set
  shift
  local missing=()
  have() { command -v "$1" >/dev/null 2>&1; }
  for set in "$@"; do
    case "$set" in
      build)
        have cmake || missing+=(cmake)
        have ninja || missing+=(ninja-build)
        have c++ || missing+=(g++)
        ;;
      web)
        have node || missing+=(nodejs)
        have npm || missing+=(npm)
        ;;
      windows)
        have x86_64-w64-mingw32-g++-posix || missing+=(g++-mingw-w64-x86-64-posix)
        have cmake || missing+=(cmake)
        have ninja || missing+=(ninja-build)
        ;;
      test)
        have cmake || missing+=(cmake)
        have ninja || missing+=(ninja-build)
        have clang++ || missing+=(clang)
        have clang-format || missing+=(clang-format)
        have g++ || missing+=(g++)
        have tmux || missing+=(tmux)
        have asciinema || missing+=(asciinema)  # plays the replays' asciicasts
        [ -d /usr/lib/python3/dist-packages/pyte ] || missing+=(python3-pyte)  # their screens
        have curl || missing+=(curl)
        have python3 || missing+=(python3)
        have kitty || missing+=(kitty)
        have Xvfb || missing+=(xvfb)
        have xdotool || missing+=(xdotool)
        have pgrep || missing+=(procps)
        have node || missing+=(nodejs)
        have npm || missing+=(npm)
        have chromium || [ -n "${MZQ_CHROMIUM:-}" ] || missing+=(chromium)
        [ -x /usr/sbin/nginx ] || have nginx || missing+=(nginx) # the proxy in front of two servers
        have promtool || missing+=(prometheus) # reads the web server's metrics
        have systemd-analyze || missing+=(systemd) # checks the web server's unit
        ls /usr/lib/postgresql/*/bin/initdb >/dev/null 2>&1 || missing+=(postgresql) # the results board's shared store
        [ -x /usr/sbin/sshd ] || missing+=(openssh-server) # the ssh door's tests run its sshd
        [ -f /usr/include/seccomp.h ] || missing+=(libseccomp-dev) # the unit's system-call filter, to run the server under
        [ -f /usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc ] || missing+=(fonts-noto-cjk)
        have groff || missing+=(groff-base)
        have opencc || missing+=(opencc) # po/make-zh-TW.py, whose output zh-TW.po must be
        have man || missing+=(man-db)
        have dpkg-shlibdeps || missing+=(dpkg-dev)
        have lintian || missing+=(lintian)
        [ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
        [ -f /usr/share/i18n/charmaps/GBK.gz ] || missing+=(locales) # a GBK locale for the e2e tests
        # The Windows build and its tests under wine.
        have x86_64-w64-mingw32-g++-posix || missing+=(g++-mingw-w64-x86-64-posix)
        have wine || missing+=(wine)
        [ -x /usr/lib/wine/wine64 ] || missing+=(wine64)
        [ -f /usr/src/googletest/CMakeLists.txt ] || missing+=(googletest)
        [ -f /usr/include/benchmark/benchmark.h ] || missing+=(libbenchmark-dev)
        if have clang++ && ! ls "$(clang++ -print-resource-dir)"/lib/linux/libclang_rt.fuzzer-*.a >/dev/null 2>&1; then
          missing+=(libclang-rt-dev)
        fi
        ;;
      *)
        echo "$caller: no such set of packages: $set" >&2
        exit 2
        ;;
    esac
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  # One package named by two sets is asked for once.
  mapfile -t missing < <(printf '%s\n' "${missing[@]}" | sort -u)
  if [ "$(id -u)" -eq 0 ] && have apt-get; then
    echo "$caller: installing ${missing[*]}" >&2
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
  else
    echo "$caller: please install: ${missing[*]}" >&2
    exit 1
  fi
}

# mzq_jobs CALLER: the jobs to run at once, MZQ_JOBS (a whole number from 1
# up) or else every core.
mzq_jobs() {
  local caller=$1
  if [ -n "${MZQ_JOBS:-}" ]; then
    if ! [[ "$MZQ_JOBS" =~ ^[1-9][0-9]*$ ]]; then
      echo "$caller: MZQ_JOBS must be a whole number from 1 up, not '$MZQ_JOBS'" >&2
      exit 2
    fi
    echo "$MZQ_JOBS"
  else
    nproc 2>/dev/null || echo 2
  fi
}
