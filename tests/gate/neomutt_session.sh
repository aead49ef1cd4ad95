#!/bin/sh
# Runs neomutt in a terminal of its own (a private tmux server) for a test:
#   neomutt_session.sh DIR KEYS NEOMUTT-ARGS...
# neomutt starts with HOME=DIR and -F DIR/muttrc. Once its status line shows a
# mailbox count, the screen goes to DIR/screen.txt and KEYS are typed (tmux
# key names, e.g. "D ~s\ Lunch Enter q"). It must then exit by itself;
# its exit code goes to DIR/rc. Every wait is bounded: on a time-out neomutt
# and the tmux server are killed by their own PIDs and the script exits 124.
set -u
dir=$1; keys=$2; shift 2
# A short socket path of its own: the test folder may be too deep for one.
sock=$(mktemp -u /tmp/qb-neomutt-XXXXXX)
trap 'rm -f "$sock"' EXIT
t() { tmux -S "$sock" -f /dev/null "$@"; }
rm -f "$dir/rc" "$dir/screen.txt"
args=""
for a in "$@"; do args="$args '$a'"; done
t new-session -d -x 200 -y 50 \
  "env HOME='$dir' TERM=screen neomutt -n -F '$dir/muttrc' $args; echo \$? > '$dir/rc'" || exit 125
pane=$(t display -p '#{pane_pid}')
server=$(t display -p '#{pid}')
stop() {
  t capture-pane -p > "$dir/screen.txt" 2>/dev/null
  pkill -P "$pane" 2>/dev/null; kill "$pane" "$server" 2>/dev/null
  echo "neomutt_session: $1" >&2; exit 124
}
i=0
until t capture-pane -p 2>/dev/null | grep -q '\[Msgs:'; do
  i=$((i + 1)); [ $i -gt 600 ] && stop "no mailbox shown in 60 s"
  [ -f "$dir/rc" ] && break
  sleep 0.1
done
t capture-pane -p > "$dir/screen.txt" 2>/dev/null
# shellcheck disable=SC2086  # the keys are words for tmux
[ -f "$dir/rc" ] || t send-keys $keys
i=0
until [ -f "$dir/rc" ]; do
  i=$((i + 1)); [ $i -gt 900 ] && stop "neomutt did not exit in 90 s after the keys"
  sleep 0.1
done
i=0
while kill -0 "$server" 2>/dev/null; do
  i=$((i + 1)); [ $i -gt 50 ] && { kill "$server" 2>/dev/null; break; }
  sleep 0.1
done
exit "$(cat "$dir/rc")"
