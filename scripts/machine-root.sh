# Sourced by the scripts that run the system: a fresh machine root, private to this account, laid
# out as far as the driver library needs before the install step (which lays out the rest): the
# Windows folders and the driver library in the model folder. It becomes the root of every process
# started from here on.
#   make_machine_root ROOT BIN_DIR [--no-driver]
make_machine_root() {
  local root=$1 bin=$2
  rm -rf "$root"
  mkdir -p "$(dirname "$root")" && mkdir -m 700 "$root"
  mkdir -p "$root/drive_c/Program Files/Zendrel/TT35" "$root/drive_c/Windows/system32" \
           "$root/drive_c/Windows/SysWOW64" "$root/drive_c/ProgramData" \
           "$root/drive_c/Program Files/Common Files" "$root/drive_c/Program Files (x86)/Common Files"
  [ "${3:-}" = --no-driver ] || cp "$bin/TT35LD.dll" "$root/drive_c/Program Files/Zendrel/TT35/TT35LD.dll"
  export PLATFORM_ROOT="$root"
}

# Plugs a simulated scanner into the root (serial in $serial, its sockets in $socket and $control)
# and waits for both sockets; on exit the service, when $service_started is 1, is stopped and the
# scanner ended. Returns 1 when the scanner did not start.
#   start_simulated_scanner ROOT BIN_DIR SERIAL
start_simulated_scanner() {
  local root=$1
  sim_bin=$2
  serial=$3
  socket="$root/devices/$serial.usb"
  control="$root/devices/$serial.ctl"
  service_started=0
  "$sim_bin/tt35-engine-sim" --root "$root" --serial "$serial" > "$root/engine-sim.out" 2>&1 &
  sim=$!
  trap stop_simulated_scanner EXIT
  for _ in $(seq 1 100); do
    [ -S "$socket" ] && [ -S "$control" ] && return 0
    sleep 0.05
  done
  return 1
}

stop_simulated_scanner() {
  if [ "${service_started:-0}" = 1 ]; then
    timeout 60 "$sim_bin/tt35-install" stop > /dev/null 2>&1 || true
  fi
  kill "$sim" 2>/dev/null || true
  wait "$sim" 2>/dev/null || true
}

# The pid of the running service of the machine root $root, or nothing.
service_pid() {
  local p
  for p in /proc/[0-9]*; do
    { tr '\0' ' ' < "$p/cmdline"; } 2>/dev/null | grep -q 'TT35HS' || continue
    { tr '\0' '\n' < "$p/environ"; } 2>/dev/null | grep -qx "PLATFORM_ROOT=$root" && { echo "${p#/proc/}"; return; }
  done
}
