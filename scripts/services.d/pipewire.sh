# Sourced by scripts/with-services when BELLWICK_SOUND_SERVER is pipewire: a private PipeWire (the
# daemon, its PulseAudio server and the WirePlumber session manager) in the private runtime folder, with
# the same two null sinks as the PulseAudio service, loaded through the pulse protocol as an operator's
# tools would. Its configuration is its own: no hardware monitors (it must never open the desktop's
# sound cards), no D-Bus (it must never claim names on the desktop's session bus), no stored state.
# Expects $scratch, $XDG_RUNTIME_DIR and the pids array from with-services.

start_pipewire() {
  [[ $BELLWICK_SOUND_SERVER == pipewire ]] || return 0
  local program
  for program in pipewire pipewire-pulse wireplumber pactl; do
    if ! command -v "$program" >/dev/null 2>&1; then
      echo "with-services: $program is not installed; audio tests will skip" >&2
      return 0
    fi
  done
  local dir=$scratch/pipewire
  mkdir -p "$dir/pipewire" "$dir/config/wireplumber/main.lua.d" "$dir/state"

  # The stock daemon without its realtime-kit, portal, X11 bell and profiler modules; the dummy driver
  # clocks the null sinks, as no sound card does here.
  cat >"$dir/pipewire/pipewire.conf" <<'EOF'
context.properties = {
    link.max-buffers = 16
    core.daemon = true
    core.name = pipewire-0
    default.clock.rate = 48000
    default.clock.allowed-rates = [ 48000 ]
    default.clock.min-quantum = 16
}
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.* = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-rt args = { nice.level = -11 } flags = [ ifexists nofail ] }
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-client-device }
    { name = libpipewire-module-access }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
    { name = libpipewire-module-session-manager }
]
context.objects = [
    { factory = spa-node-factory
        args = { factory.name = support.node.driver node.name = Dummy-Driver
                 node.group = pipewire.dummy priority.driver = 20000 } }
    { factory = spa-node-factory
        args = { factory.name = support.node.driver node.name = Freewheel-Driver
                 priority.driver = 19000 node.group = pipewire.freewheel node.freewheel = true } }
]
EOF
  # The stock PulseAudio server without its fallback sink: the tests' sinks are the only devices.
  cat >"$dir/pipewire/pipewire-pulse.conf" <<'EOF'
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.* = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-rt args = { nice.level = -11 } flags = [ ifexists nofail ] }
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-protocol-pulse }
]
pulse.properties = {
    server.address = [ "unix:native" ]
}
EOF
  # WirePlumber's stock policy (it links each stream to its sink) without the device monitors, the
  # Flatpak portal or state kept between runs.
  cat >"$dir/config/wireplumber/wireplumber.conf" <<'EOF'
context.properties = {
    log.level = 2
    wireplumber.script-engine = lua-scripting
    support.dbus = false
}
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.* = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-client-device }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-session-manager }
]
wireplumber.components = [
    { name = libwireplumber-module-lua-scripting, type = module }
    { name = main.lua, type = config/lua }
    { name = policy.lua, type = config/lua }
]
EOF
  cat >"$dir/config/wireplumber/main.lua.d/90-enable-all.lua" <<'EOF'
load_module("metadata")
default_access.properties["enable-flatpak-portal"] = false
default_access.enable()
load_module("default-nodes", { ["use-persistent-storage"] = false })
EOF

  export PIPEWIRE_RUNTIME_DIR=$XDG_RUNTIME_DIR
  local daemon=(env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY -u WAYLAND_DISPLAY
    PIPEWIRE_CONFIG_DIR="$dir/pipewire" XDG_CONFIG_HOME="$dir/config" XDG_STATE_HOME="$dir/state")
  # The daemon logs each cycle its graph ran on without a client that had not finished ("client too
  # slow!"): the tests read that as the machine's lost quantum, which the stream itself may not see.
  "${daemon[@]}" PIPEWIRE_DEBUG="2,pw.node:3" pipewire >"$dir/pipewire.log" 2>&1 &
  pids+=("$!")
  export BELLWICK_PIPEWIRE_LOG=$dir/pipewire.log
  wait_for "PipeWire did not start within 30 s; see $dir/pipewire.log" "$dir/pipewire.log" \
    test -S "$XDG_RUNTIME_DIR/pipewire-0" || return 0
  "${daemon[@]}" wireplumber >"$dir/wireplumber.log" 2>&1 &
  pids+=("$!")
  "${daemon[@]}" pipewire-pulse >"$dir/pipewire-pulse.log" 2>&1 &
  pids+=("$!")
  export PULSE_SERVER=unix:$XDG_RUNTIME_DIR/pulse/native

  wait_for "PipeWire's PulseAudio server did not answer within 30 s; see $dir" "$dir/pipewire-pulse.log" \
    server_answers || return 0
  local sink label
  for sink in a b; do
    label=$(tr a-z A-Z <<<"$sink")
    pactl load-module module-null-sink sink_name="bellwick_$sink" rate=48000 \
      "sink_properties='device.description=\"Bellwick Test $label\"'" >/dev/null
  done
  # WirePlumber settles the default once it has seen the sinks; a test that starts earlier would find
  # none.
  wait_for "PipeWire did not take bellwick_a as its default sink within 30 s; see $dir" "" \
    default_sink_is bellwick_a || return 0
}

start_pipewire
