# Sourced by the scripts: which sound server this user's desktop session runs. Told by the sockets in
# the session's runtime folder, never by asking a server (libpulse could start one): prints pipewire,
# pulseaudio or none (a container, CI, or nobody logged in). Inside scripts/with-services the answer
# comes from before the private runtime folder replaced the session's.
desktop_sound_server() {
  if [[ -n ${BELLWICK_DESKTOP_SOUND_SERVER:-} ]]; then
    echo "$BELLWICK_DESKTOP_SOUND_SERVER"
    return
  fi
  local runtime=${XDG_RUNTIME_DIR:-/run/user/$(id -u)}
  if [[ -S $runtime/pipewire-0 ]]; then
    echo pipewire
  elif [[ -S $runtime/pulse/native ]]; then
    echo pulseaudio
  else
    echo none
  fi
}

# True when the programs of a private PipeWire are all installed.
pipewire_installed() {
  command -v pipewire >/dev/null 2>&1 && command -v pipewire-pulse >/dev/null 2>&1 &&
    command -v wireplumber >/dev/null 2>&1
}

# Runs a check every 0.1 s until it succeeds or 30 s have passed (a machine whose every core is busy
# starts a server slowly); on time-out prints the message and the tail of the log file (when one is
# named) to stderr and fails.
#   wait_for "message" LOG_OR_EMPTY command args...
wait_for() {
  local message=$1 log=$2 tries=0
  shift 2
  until "$@"; do
    tries=$((tries + 1))
    if ((tries > 300)); then
      echo "with-services: $message" >&2
      [[ -n $log ]] && tail -n 20 "$log" >&2
      return 1
    fi
    sleep 0.1
  done
}

server_answers() { pactl info >/dev/null 2>&1; }

default_sink_is() {
  pactl set-default-sink "$1" 2>/dev/null && [[ $(pactl get-default-sink 2>/dev/null) == "$1" ]]
}
