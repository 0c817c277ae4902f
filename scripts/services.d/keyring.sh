# Sourced by scripts/with-services: a private D-Bus session bus with gnome-keyring serving the Secret
# Service (see scripts/lib/keyring.sh), for the application that the journeys start. Tests that store or
# lock keyring items run in a keyring of their own (scripts/with-keyring).
# Expects $scratch and the pids array from with-services.
# shellcheck source=../lib/keyring.sh
source "$here/scripts/lib/keyring.sh"

start_keyring() {
  if ! keyring_programs_installed; then
    echo "with-services: dbus-daemon, gnome-keyring-daemon or secret-tool is not installed; keyring tests will skip" >&2
    return 0
  fi
  local keyring_pids=()
  start_private_keyring "$scratch/keyring" || echo "with-services: the keyring tests will fail" >&2
  pids+=("${keyring_pids[@]}")
}

start_keyring
