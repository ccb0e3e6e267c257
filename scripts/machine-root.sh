# Sourced by the scripts that run the system: lays out a fresh machine root as the install step
# expects to find it (the Windows folders, the driver library in the model folder) and makes it the
# root of every process started from here on.
#   make_machine_root ROOT BIN_DIR [--no-driver]
make_machine_root() {
  local root=$1 bin=$2
  rm -rf "$root"
  mkdir -p "$root/drive_c/Program Files/Zendrel/TT35" "$root/drive_c/Windows/system32" \
           "$root/drive_c/Windows/SysWOW64" "$root/drive_c/ProgramData" \
           "$root/drive_c/Program Files/Common Files" "$root/drive_c/Program Files (x86)/Common Files"
  [ "${3:-}" = --no-driver ] || cp "$bin/TT35LD.dll" "$root/drive_c/Program Files/Zendrel/TT35/TT35LD.dll"
  export PLATFORM_ROOT="$root"
}
