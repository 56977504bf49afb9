# Sourced by scripts/test and scripts/lib/serve: a private X server, its window manager and a session bus for a
# machine without a desktop.
# Everything started here is stopped by headless_cleanup. The X servers run in sessions of their own, so a
# Ctrl+C in the terminal reaches the programs that use them first and leaves them time to quit in order.

headless_pids=()

headless_scratch=""

# The display numbers QUILLMOOR_X_DISPLAYS gives this run ("N" or a range "N-M"), one a line, in order; nothing
# when it is unset or empty (the X server then picks a free number itself). Fails, saying why, on anything else.
headless_display_numbers() {
  local given=${QUILLMOOR_X_DISPLAYS:-}
  [ -n "$given" ] || return 0
  if [[ $given =~ ^([0-9]{1,5})(-([0-9]{1,5}))?$ ]]; then
    local first=$((10#${BASH_REMATCH[1]})) last=$((10#${BASH_REMATCH[3]:-${BASH_REMATCH[1]}}))
    if [ "$first" -le "$last" ] && [ "$last" -le 65535 ]; then
      seq "$first" "$last"
      return 0
    fi
  fi
  echo "headless: QUILLMOOR_X_DISPLAYS must be a number or a range such as 200-209, not \"$given\"" >&2
  return 1
}

# Starts the X server "$2" with the arguments that follow, on display "$1" (":N", or empty for any free one),
# writing its display number to descriptor 3, in a session of its own; exports DISPLAY once it serves. Fails
# without a word when it does not come up (another server holds that number, say), leaving nothing running.
headless_try_x_server() {
  local display=$1 program=$2 fdfile
  shift 2
  fdfile=$(mktemp)
  setsid "$program" ${display:+"$display"} -displayfd 3 "$@" 3>"$fdfile" >/dev/null 2>&1 &
  headless_pids+=($!)
  for _ in $(seq 1 100); do
    [ -s "$fdfile" ] && break
    kill -0 "${headless_pids[-1]}" 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -s "$fdfile" ]; then
    rm -f "$fdfile"
    kill "${headless_pids[-1]}" 2>/dev/null || true
    unset 'headless_pids[-1]'
    return 1
  fi
  export DISPLAY=":$(tr -d '[:space:]' <"$fdfile")"
  rm -f "$fdfile"
}

# Starts the X server "$2" (with the arguments that follow) on the first free display of QUILLMOOR_X_DISPLAYS,
# or on any free one when that is unset, and exports DISPLAY; "$1" names it in what is said.
headless_start_x_server() {
  local name=$1 numbers number
  shift
  numbers=$(headless_display_numbers) || return 1
  if [ -z "$numbers" ]; then
    headless_try_x_server "" "$@" && { echo "headless: $name on $DISPLAY"; return 0; }
    echo "headless: $name did not start" >&2
    return 1
  fi
  for number in $numbers; do
    headless_try_x_server ":$number" "$@" && { echo "headless: $name on $DISPLAY"; return 0; }
  done
  echo "headless: $name did not start on any display of QUILLMOOR_X_DISPLAYS ($QUILLMOOR_X_DISPLAYS)" >&2
  return 1
}

# Starts Xvfb (-noreset: the server outlives its last client) and exports DISPLAY.
headless_start_xvfb() {
  headless_start_x_server Xvfb Xvfb -screen 0 1920x1080x24 -noreset -nolisten tcp +extension RANDR
}

# Starts Xorg with the dummy video driver (its spare outputs let the server make displays of any shape) and
# exports DISPLAY. Fails where Xorg cannot run, e.g. without the rights it needs.
headless_start_xorg_dummy() {
  command -v Xorg >/dev/null 2>&1 || return 1
  headless_scratch=$(mktemp -d)
  mkdir -p "$headless_scratch/conf.d"
  cat >"$headless_scratch/xorg.conf" <<'CONF'
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 3840 2160
    Modes "1920x1080"
  EndSubSection
EndSection
Section "ServerFlags"
  Option "AutoAddDevices" "false"
EndSection
CONF
  headless_start_x_server "Xorg (dummy driver)" Xorg -noreset -nolisten tcp -config "$headless_scratch/xorg.conf" \
    -configdir "$headless_scratch/conf.d" -logfile "$headless_scratch/xorg.log" || return 1
  # Without input devices Xorg numbers its keys as the old xfree86 keyboard driver did. The server finds its
  # keys by their keysyms on either numbering; a person's tools that name keys by number expect a desktop's.
  setxkbmap -rules evdev -model pc105 -layout us
}

# Starts openbox on $DISPLAY and waits until it manages the screen: on a headless display it gives the windows
# their places, title bars and stacking, and lets the keyboard go to the window brought forward.
headless_start_window_manager() {
  setsid openbox --sm-disable >/dev/null 2>&1 &
  headless_pids+=($!)
  for _ in $(seq 1 100); do
    if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
      echo "headless: openbox on $DISPLAY"
      return 0
    fi
    kill -0 "${headless_pids[-1]}" 2>/dev/null || break
    sleep 0.1
  done
  echo "headless: openbox did not start" >&2
  return 1
}

# Starts a private session bus (accessibility and desktop services talk over it) and exports its address.
headless_start_session_bus() {
  local out
  out=$(dbus-daemon --session --fork --print-address=1 --print-pid=1)
  export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$out")
  headless_pids+=("$(sed -n 2p <<<"$out")")
  echo "headless: session bus at $DBUS_SESSION_BUS_ADDRESS"
}

headless_cleanup() {
  local pid
  for pid in "${headless_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  # The X server gives its display number back on the way out: wait a while for it.
  for pid in "${headless_pids[@]}"; do
    for _ in $(seq 1 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
  done
  headless_pids=()
  [ -z "$headless_scratch" ] || rm -rf "$headless_scratch"
  headless_scratch=""
}
