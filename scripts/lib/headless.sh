# Sourced by scripts/test and scripts/run: a private X server and session bus for a machine without a desktop.
# Everything started here is stopped by headless_cleanup.

headless_pids=()

# Starts Xvfb on a free display number (-noreset: the server outlives its last client) and exports DISPLAY.
headless_start_xvfb() {
  local fdfile
  fdfile=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -noreset -nolisten tcp +extension RANDR 3>"$fdfile" >/dev/null 2>&1 &
  headless_pids+=($!)
  for _ in $(seq 1 100); do
    [ -s "$fdfile" ] && break
    sleep 0.1
  done
  [ -s "$fdfile" ] || { echo "headless: Xvfb did not start" >&2; return 1; }
  export DISPLAY=":$(tr -d '[:space:]' <"$fdfile")"
  rm -f "$fdfile"
  echo "headless: Xvfb on $DISPLAY"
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
  headless_pids=()
}
