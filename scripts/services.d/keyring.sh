# Sourced by scripts/with-services: a private D-Bus session bus with gnome-keyring serving the Secret
# Service, its login keyring unlocked, so the hub token tests store and read a real keyring item.
# Expects $scratch, $XDG_DATA_HOME, $XDG_RUNTIME_DIR and the pids array from with-services. Never fatal:
# without the programs the keyring tests skip.

start_keyring() {
  local program
  for program in dbus-daemon gnome-keyring-daemon; do
    if ! command -v "$program" >/dev/null 2>&1; then
      echo "with-services: $program is not installed; keyring tests will skip" >&2
      return 0
    fi
  done
  local dir=$scratch/keyring
  mkdir -p "$dir/home"

  local bus
  if ! bus=$(dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1 2>"$dir/dbus.log"); then
    echo "with-services: no D-Bus session bus; keyring tests will skip" >&2
    return 0
  fi
  export DBUS_SESSION_BUS_ADDRESS=${bus%%$'\n'*}
  pids+=("${bus##*$'\n'}")

  # A fresh login keyring is created with this password and left unlocked.
  HOME=$dir/home gnome-keyring-daemon --foreground --unlock --components=secrets \
    < <(printf %s bellwick) >"$dir/daemon.log" 2>&1 &
  pids+=("$!")

  command -v secret-tool >/dev/null 2>&1 || return 0
  local tries=0
  until printf %s ready | timeout 5 secret-tool store --label=probe bellwick-services probe >/dev/null 2>&1 &&
    [[ $(timeout 5 secret-tool lookup bellwick-services probe 2>/dev/null) == ready ]]; do
    tries=$((tries + 1))
    if ((tries > 50)); then
      echo "with-services: the keyring did not answer within 10 s; see $dir/daemon.log" >&2
      return 0
    fi
    sleep 0.2
  done
  timeout 5 secret-tool clear bellwick-services probe >/dev/null 2>&1 || true
}

start_keyring
