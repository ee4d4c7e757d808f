# What run.sh and tools/try-update.sh both do to start the program and to end it; sourced by them.
#
#   wait_for_line FILE PID     waits up to ten seconds until FILE has a line, or PID has ended
#   program_environment NAME RUN_DIR
#                              starts Xvfb when there is no display and a session bus when there is
#                              none (their pids join the caller's `pids`, which it ends on exit), and
#                              sets what the program needs to run here quietly: no Chromium sandbox
#                              as root, a private XDG_RUNTIME_DIR when unset, and unless
#                              QVLT_VERBOSE=1 no engine diagnostics. NAME prefixes messages.
#   end_started                ends every process of the caller's `pids` and waits for each
#   run_program COMMAND [ARGUMENT...]
#                              runs the program until it ends, passing INT, TERM and HUP on to it,
#                              then ends what the caller started (end_started) and returns the
#                              program's status

wait_for_line() {
  for _ in $(seq 100); do
    if [ -s "$1" ] || ! kill -0 "$2" 2>/dev/null; then break; fi
    sleep 0.1
  done
  [ -s "$1" ]
}

program_environment() {
  local name=$1 run_dir=$2
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    # Xvfb picks a free display and writes its number to descriptor 3 once it accepts clients. In
    # a session of its own: Ctrl+C or the terminal's hang-up would end it, or reset it, at once,
    # and the program, cut off from its display, would end without its teardown. The script ends
    # it after the program. (The child of `&` leads no process group, so setsid execs Xvfb in the
    # same process: its pid is $!.)
    setsid Xvfb -displayfd 3 -screen 0 1400x900x24 -nolisten tcp 3>"$run_dir/display" 2>"$run_dir/xvfb.log" &
    pids+=($!)
    if ! wait_for_line "$run_dir/display" "${pids[-1]}"; then
      echo "$name: Xvfb did not start:" >&2
      cat "$run_dir/xvfb.log" >&2
      return 1
    fi
    export DISPLAY=":$(head -n 1 "$run_dir/display")"
    echo "$name: no display; the program runs under Xvfb on $DISPLAY" >&2
  fi
  if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    # Without a session bus the program's first D-Bus call (the tray, notifications) has libdbus
    # autolaunch one through dbus-launch, which outlives the run. A bus of the run's own ends with
    # it; dbus-daemon writes its address to descriptor 3 once it accepts clients.
    dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$run_dir/bus" 2>"$run_dir/bus.log" &
    pids+=($!)
    if ! wait_for_line "$run_dir/bus" "${pids[-1]}"; then
      echo "$name: the session bus did not start:" >&2
      cat "$run_dir/bus.log" >&2
      return 1
    fi
    export DBUS_SESSION_BUS_ADDRESS="$(head -n 1 "$run_dir/bus")"
  fi
  if [ "$(id -u)" = 0 ]; then
    # Chromium refuses its sandbox as root.
    export QTWEBENGINE_DISABLE_SANDBOX=1
  fi
  if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    # Qt wants a private runtime folder and says so on every start when there is none.
    mkdir -m 0700 "$run_dir/runtime"
    export XDG_RUNTIME_DIR="$run_dir/runtime"
  fi
  if [ "${QVLT_VERBOSE:-0}" != 1 ]; then
    # qt.webenginecontext prints the GL set-up and Chromium's start parameters at every start, and
    # the default category's one information line is "Sandboxing disabled by user." (as root); the
    # program's own lines and Qt's warnings stay. Chromium's --log-level=3 keeps only its fatal
    # lines (its ERROR lines about the GPU process under Xvfb are expected and harmless).
    export QT_LOGGING_RULES="${QT_LOGGING_RULES:+$QT_LOGGING_RULES;}qt.webenginecontext.info=false;default.info=false"
    export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:+$QTWEBENGINE_CHROMIUM_FLAGS }--log-level=3"
  fi
}

end_started() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pids=()
}

run_program() {
  # In the foreground the program would outlive a signal to the script: bash holds a trapped signal
  # until its foreground child ends, and an untrapped one ends bash alone, whose exit clean-up then
  # ends everything but the program. So a subshell starts the program and writes its pid, then its
  # status, to a pipe, and this shell passes each signal on while it reads. It reads rather than
  # `wait`s: bash 5.2 loses the status of a child that ends just as a trapped signal cuts `wait`
  # short, and then waits on its other children for ever. The subshell ignores the signals, so it
  # always writes the status; the program starts with their default actions, so one that comes
  # before it has set its own handlers still ends it.
  local program="" caught="" signal status out ended
  for signal in INT TERM HUP; do trap "caught=$signal; pass_signal_on $signal" "$signal"; done
  exec {out}>&1
  exec {ended}< <(
    trap '' INT TERM HUP
    (
      trap - INT TERM HUP
      exec "$@" >&"$out" {out}>&-
    ) &
    echo "$!"
    code=0
    wait "$!" || code=$?
    echo "$code"
  )
  local subshell=$!
  read -r -u "$ended" program || true
  if [ -n "$caught" ]; then pass_signal_on "$caught"; fi
  read -r -u "$ended" status || status=1
  trap - INT TERM HUP
  exec {ended}<&- {out}>&-
  wait "$subshell" 2>/dev/null || true
  end_started
  return "$status"
}

# The trap of run_program, while it runs (bash's traps see the caller's locals).
pass_signal_on() {
  if [ -n "$program" ]; then kill -"$1" "$program" 2>/dev/null || true; fi
}
