# Shared core of the stand-in tools, sourced by each of them.
#
# standin_record TOOL [ARGS...] appends one line to the trace: the tool and
# its arguments separated by TABs, with "\" TAB and LF written as "\\" "\t"
# "\n", so that every call is exactly one line. The line is written under
# flock, and under the same lock the call is numbered (the N-th call of this
# tool since the trace began); STANDIN_CALL holds that number afterwards.
#
# A tool whose command lines carry secrets sets STANDIN_TRACE to a trace
# of its own before recording; that trace is made readable by root only.
#
# standin_answer then answers from answers/TOOL/: N.stdout, N.stderr,
# N.status and N.pause for the N-th call where they exist, else stdout,
# stderr, status and pause; a missing status means 0, a pause is the
# seconds to wait before answering. When answers/TOOL/keep_stdin exists,
# the call's standard input is kept as answers/TOOL/N.stdin, and when
# answers/TOOL/keep_environment exists, the names of the call's environment
# variables as answers/TOOL/N.environment, one a line. A tool that
# does not end by itself: with N.signal or signal (a signal name) the
# stand-in sends itself that signal after answering, and with N.hold or
# hold it waits, after answering, until it is ended ("sleep 3141" in its
# process group).

STANDIN_ROOT=/var/lib/corvane-standins

standin_escape() {
  local text=${1//\\/\\\\}
  text=${text//$'\t'/\\t}
  printf '%s' "${text//$'\n'/\\n}"
}

standin_record() {
  local tool=$1 line arg trace=${STANDIN_TRACE:-$STANDIN_ROOT/trace}
  line=$(standin_escape "$tool")
  shift
  for arg in "$@"; do
    line+=$'\t'$(standin_escape "$arg")
  done
  if [ "$trace" != "$STANDIN_ROOT/trace" ] && [ ! -e "$trace" ]; then
    (umask 077 && : >>"$trace")
  fi
  {
    flock 9
    STANDIN_CALL=$(STANDIN_TOOL=$(standin_escape "$tool") awk -F '\t' \
      '$1 == ENVIRON["STANDIN_TOOL"] { n++ } END { print n + 1 }' "$trace")
    printf '%s\n' "$line" >&9
  } 9>>"$trace"
}

standin_answer() {
  local dir=$STANDIN_ROOT/answers/$1 status=0
  if [ -e "$dir/keep_stdin" ]; then
    cat > "$dir/$STANDIN_CALL.stdin"
  fi
  if [ -e "$dir/keep_environment" ]; then
    # Names only: values may be secrets. As the process got them, not as
    # bash sees its own variables.
    tr '\0' '\n' < /proc/$$/environ | sed 's/=.*//' > "$dir/$STANDIN_CALL.environment"
  fi
  if [ -f "$dir/$STANDIN_CALL.pause" ]; then sleep "$(cat "$dir/$STANDIN_CALL.pause")"
  elif [ -f "$dir/pause" ]; then sleep "$(cat "$dir/pause")"; fi
  if [ -f "$dir/$STANDIN_CALL.stdout" ]; then cat "$dir/$STANDIN_CALL.stdout"
  elif [ -f "$dir/stdout" ]; then cat "$dir/stdout"; fi
  if [ -f "$dir/$STANDIN_CALL.stderr" ]; then cat "$dir/$STANDIN_CALL.stderr" >&2
  elif [ -f "$dir/stderr" ]; then cat "$dir/stderr" >&2; fi
  if [ -f "$dir/$STANDIN_CALL.status" ]; then status=$(cat "$dir/$STANDIN_CALL.status")
  elif [ -f "$dir/status" ]; then status=$(cat "$dir/status"); fi
  if [ -f "$dir/$STANDIN_CALL.signal" ]; then kill -s "$(cat "$dir/$STANDIN_CALL.signal")" $$
  elif [ -f "$dir/signal" ]; then kill -s "$(cat "$dir/signal")" $$; fi
  if [ -f "$dir/$STANDIN_CALL.hold" ] || [ -f "$dir/hold" ]; then
    sleep 3141 &
    wait
  fi
  return "${status:-0}"
}

# The whole life of a stand-in that only records and answers.
standin_main() {
  standin_record "$@"
  standin_answer "$1"
}
