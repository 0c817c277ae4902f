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
