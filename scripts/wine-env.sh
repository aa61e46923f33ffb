# Sourced by every script that runs Windows programs under Wine (scripts/test-all,
# scripts/demo, bench/bench-installer, cmake/wine-run, and the guest side of
# scripts/win32-guest, which runs it with the guest's /bin/sh): the one place
# that knows how a run sets Wine up. POSIX sh, so that sh and bash can source it.
#   wine_env                  WINEDEBUG=-all and the run's DLL overrides
#   wine_runs_32bit           true when 32-bit Windows programs run directly here
#                             (false in the guest mode, TUV_WIN32_GUEST=1)
#   wine_loader PROGRAM       the Wine loader for PROGRAM: wine64 for a 64-bit one
#   wine_start_screen [--own] a screen for the windows in DISPLAY (see below)
#   wine_start_server         a persistent wineserver for WINEPREFIX (or ~/.wine)
#   wine_fresh_prefix DIR     a new prefix in DIR with a persistent wineserver
#   wine_stop [--wait]        ends the prefix's wineserver, then our screen

# No Mono or Gecko installers, and no menu entries on the host for shortcuts.
# The module's WithoutHtmlEngine tests make a prefix of their own with the HTML
# engine enabled and no Gecko, as a user's Wine has it.
wine_overrides="mscoree,mshtml,ieframe=;winemenubuilder.exe=d"
# The Xvfb this library started, if any: wine_stop ends it.
wine_screen_pid=

wine_env() {
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="$wine_overrides"
}

# Debian's 32-bit loader fails at once where the kernel runs no 32-bit code.
# TUV_WIN32_GUEST=1 takes the way of such machines (the 64-bit build here, the
# i686 build in the QEMU guest) on any machine.
wine_runs_32bit() {
  [ "${TUV_WIN32_GUEST:-0}" != 1 ] && /usr/lib/wine/wine --version >/dev/null 2>&1
}

# Debian's `wine` wrapper always starts the 32-bit loader when wine32 is
# installed, so a 64-bit program (PE machine 8664) goes to wine64 directly.
wine_loader() {
  wine_machine=$(dd if="$1" bs=1 skip=$(( $(od -An -tu4 -j60 -N4 "$1" 2>/dev/null || echo 0) + 4 )) count=2 \
                 2>/dev/null | od -An -tx1 | tr -d ' \n')
  if [ "$wine_machine" = 6486 ] && [ -x /usr/lib/wine/wine64 ]; then
    echo /usr/lib/wine/wine64
  else
    echo wine
  fi
}

# Every program of a prefix must see the same screen from the first one on: a
# prefix whose desktop started without a display can create no window for as
# long as that desktop lives. Without --own, the user's DISPLAY serves when
# there is one, else a virtual screen is started, and a failure to start one
# fails. With --own (the test runs), a virtual screen replaces DISPLAY wherever
# Xvfb is installed, so that no test window opens on the user's desktop.
wine_start_screen() {
  if [ "${1:-}" = --own ]; then
    command -v Xvfb >/dev/null || return 0
  else
    [ -z "${DISPLAY:-}" ] || return 0
    if ! command -v Xvfb >/dev/null; then
      echo "no display, and no Xvfb for a virtual one: run scripts/install-deps first" >&2
      return 1
    fi
  fi
  wine_display_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$wine_display_file" >/dev/null 2>&1 &
  wine_screen_pid=$!
  for _ in $(seq 100); do [ -s "$wine_display_file" ] && break; sleep 0.1; done
  wine_display=$(head -n1 "$wine_display_file")
  rm -f "$wine_display_file"
  if [ -z "$wine_display" ]; then
    echo "the virtual screen (Xvfb) did not start" >&2
    return 1
  fi
  export DISPLAY=":$wine_display"
}

# A wineserver started by Wine itself shuts the prefix's services down
# whenever no program runs, and every program started after that boots them
# again; a persistent one, started before any program, keeps them up until
# wine_stop. Its output goes nowhere: started by a test program it would
# inherit, and keep open, the pipes of its runner.
wine_start_server() {
  wineserver -p >/dev/null 2>&1 || true
}

# A prefix of its own, made afresh, so that nothing left by earlier runs
# counts, booted with its server running and its helpers' output going
# nowhere. WINEARCH=win32 (the guest) boots a 32-bit prefix with --init;
# otherwise wine64 boots it where it is installed, without --init: booted
# with --init, such a prefix ran the module's dialog tests in twice the time,
# and a dialog could miss the window driver's 15 s.
wine_fresh_prefix() {
  export WINEPREFIX="$1"
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  wine_start_server
  if [ "${WINEARCH:-}" = win32 ]; then
    wine wineboot --init </dev/null >/dev/null 2>&1 || true
  elif [ -x /usr/lib/wine/wine64 ]; then
    /usr/lib/wine/wine64 wineboot </dev/null >/dev/null 2>&1 || true
  else
    wine wineboot </dev/null >/dev/null 2>&1 || true
  fi
}

# Ends the wineserver of WINEPREFIX (or of ~/.wine), then the virtual screen
# this library started: no desktop may outlive its screen. --wait lets the
# server end by itself once its programs have (at most 30 s), for a prefix
# that is the user's own.
wine_stop() {
  if [ "${1:-}" = --wait ]; then
    timeout 30 wineserver -w >/dev/null 2>&1 || true
  else
    wineserver -k >/dev/null 2>&1 || true
  fi
  [ -z "$wine_screen_pid" ] || kill "$wine_screen_pid" 2>/dev/null || true
  wine_screen_pid=
}
