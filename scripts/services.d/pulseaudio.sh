# Sourced by scripts/with-services when BELLWICK_SOUND_SERVER is pulseaudio: a private, headless
# PulseAudio daemon with two null sinks, so the playback tests and benchmarks have real output devices
# whose monitors they can record.
# Expects $scratch, $XDG_RUNTIME_DIR and the pids array from with-services.

start_pulseaudio() {
  [[ $BELLWICK_SOUND_SERVER == pulseaudio ]] || return 0
  if ! command -v pulseaudio >/dev/null 2>&1; then
    echo "with-services: pulseaudio is not installed; audio tests will skip" >&2
    return 0
  fi
  local dir=$scratch/pulse
  mkdir -p "$dir"
  cat >"$dir/daemon.pa" <<'EOF'
load-module module-native-protocol-unix auth-anonymous=1
load-module module-null-sink sink_name=bellwick_a rate=48000 sink_properties=device.description="Bellwick\ Test\ A"
load-module module-null-sink sink_name=bellwick_b rate=48000 sink_properties=device.description="Bellwick\ Test\ B"
set-default-sink bellwick_a
EOF
  # The daemon refuses nothing as root in user mode; it only warns. No D-Bus, no autospawn, no idle exit.
  HOME=$dir pulseaudio -n -F "$dir/daemon.pa" --daemonize=no --exit-idle-time=-1 --disallow-exit \
    --disallow-module-loading=false --use-pid-file=false --log-target=file:"$dir/daemon.log" \
    >/dev/null 2>&1 &
  pids+=("$!")
  export PULSE_SERVER=unix:$XDG_RUNTIME_DIR/pulse/native

  wait_for "PulseAudio did not answer within 30 s; see $dir/daemon.log" "$dir/daemon.log" \
    server_answers || return 0
}

start_pulseaudio
