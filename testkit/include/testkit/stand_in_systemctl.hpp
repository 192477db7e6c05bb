// A user service manager for tests: a stand-in `systemctl` that a test puts
// first on PATH, so a unit is installed, started and removed without the
// real user's manager ever being asked. It keeps its state (enabled marks,
// the started process ids) in $STAND_IN_STATE and reads units from
// $XDG_CONFIG_HOME/systemd/user; `restart` really starts the unit's
// ExecStart= in a session of its own.
#pragma once

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string_view>

namespace testkit {

inline constexpr std::string_view kStandInSystemctl = R"sh(#!/bin/sh
# A user service manager for tests: state in $STAND_IN_STATE, units from
# $XDG_CONFIG_HOME/systemd/user, each started in a session of its own.
state="$STAND_IN_STATE"
[ "$1" = --user ] && shift
verb="$1"; shift
[ "$1" = --now ] && { now=1; shift; }
unit="$1"
pid_of() { [ -f "$state/$unit.pid" ] && cat "$state/$unit.pid"; }
stop() { pid=$(pid_of); [ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -f "$state/$unit.pid"; }
case "$verb" in
  show) echo Version=252 ;;
  daemon-reload) ;;
  enable) touch "$state/$unit.enabled" ;;
  restart)
    stop
    line=$(sed -n 's/^ExecStart=//p' "$XDG_CONFIG_HOME/systemd/user/$unit")
    eval "set -- $line"
    setsid "$@" </dev/null >/dev/null 2>&1 &
    pid=$!
    # Answer only once the unit has left this call's process group, which
    # ends with the call.
    i=0
    while [ "$(cut -d' ' -f6 /proc/$pid/stat 2>/dev/null)" != "$pid" ] && [ $i -lt 200 ]; do
      sleep 0.01; i=$((i + 1))
    done
    echo $pid > "$state/$unit.pid" ;;
  is-enabled) if [ -f "$state/$unit.enabled" ]; then echo enabled; else echo disabled; exit 1; fi ;;
  is-active)
    pid=$(pid_of)
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then echo active; else echo inactive; exit 3; fi ;;
  disable) rm -f "$state/$unit.enabled"; [ -n "$now" ] && stop ;;
esac
exit 0
)sh";

// Ends every unit the stand-in started under `state`, so no hub a test
// started outlives it.
inline void stop_stand_in_units(const std::filesystem::path& state) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(state, ec)) {
    if (entry.path().extension() != ".pid") continue;
    std::ifstream in(entry.path());
    pid_t pid = 0;
    if (in >> pid && pid > 0) ::kill(pid, SIGTERM);
  }
}

}  // namespace testkit
