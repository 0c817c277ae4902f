# Sourced by the scripts: a private D-Bus session bus with gnome-keyring serving the Secret Service, its
# default collection (the login keyring) created with a known password and left unlocked.
#
# The bus is given a configuration of its own without the system's service files. With them, the first
# call to the Secret Service on a fresh bus starts a second gnome-keyring-daemon by D-Bus activation; it
# races the one started here for the service's name and, when it wins, serves a keyring that nobody
# unlocked, so storing an item fails. The activated daemon also finds other keyrings' control sockets
# through the runtime folder it inherits and can take over theirs.

keyring_programs_installed() {
  command -v dbus-daemon >/dev/null 2>&1 && command -v gnome-keyring-daemon >/dev/null 2>&1 &&
    command -v secret-tool >/dev/null 2>&1
}

# The default collection answers: an item is stored into it (which fails while it is locked or not yet
# created) and read back.
keyring_default_collection_unlocked() {
  local probe=$1
  printf %s "$probe" | timeout 10 secret-tool store --label=probe bellwick-keyring-probe "$probe" >/dev/null 2>&1 &&
    [[ $(timeout 10 secret-tool lookup bellwick-keyring-probe "$probe" 2>/dev/null) == "$probe" ]] &&
    timeout 10 secret-tool clear bellwick-keyring-probe "$probe" >/dev/null 2>&1
}

# start_private_keyring DIR: starts the bus and the keyring with their files under DIR, exports
# DBUS_SESSION_BUS_ADDRESS, appends both processes to the array keyring_pids and waits (up to 30 s) for
# the unlocked default collection. Fails with the reason on stderr.
start_private_keyring() {
  local dir=$1
  mkdir -p "$dir/home" "$dir/data" "$dir/runtime"
  chmod 700 "$dir/runtime"
  cat >"$dir/bus.conf" <<'CONF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  local bus
  if ! bus=$(dbus-daemon --config-file="$dir/bus.conf" --fork --nopidfile --print-address=1 --print-pid=1 \
    2>"$dir/dbus.log"); then
    echo "keyring: no D-Bus session bus could be started; see $dir/dbus.log" >&2
    return 1
  fi
  export DBUS_SESSION_BUS_ADDRESS=${bus%%$'\n'*}
  keyring_pids+=("${bus##*$'\n'}")

  # Its own home, data and runtime folders: the keyring file and the daemon's control socket are never
  # another keyring's.
  env HOME="$dir/home" XDG_DATA_HOME="$dir/data" XDG_RUNTIME_DIR="$dir/runtime" \
    gnome-keyring-daemon --foreground --unlock --components=secrets \
    < <(printf %s bellwick) >"$dir/daemon.log" 2>&1 &
  keyring_pids+=("$!")

  local tries=0 probe
  probe=ready-$$-$RANDOM
  until keyring_default_collection_unlocked "$probe"; do
    tries=$((tries + 1))
    if ((tries > 150)); then
      echo "keyring: the keyring's default collection was not unlocked within 30 s; see $dir/daemon.log" >&2
      tail -n 20 "$dir/daemon.log" >&2
      return 1
    fi
    sleep 0.2
  done
}
