#!/usr/bin/env bash
# The local state service started and stopped as the README shows: it
# writes its ready file once it listens, holding the status service's
# address; stopped by its process id it exits with 0 and removes the ready
# file (so that a later run in the same folder is not taken for ready before
# it listens) and lays out the sink's message folder.
#
#   LocalStateServiceStop.sh PROGRAM WORK
set -euo pipefail
program=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
host=$work/host

fail() {
  echo "LocalStateServiceStop: $*" >&2
  echo "-- its output:" >&2
  cat "$work/service.log" >&2 || true
  exit 1
}

"$program" "$host" SP >"$work/service.log" 2>&1 &
pid=$!
# Only the process started here is stopped, by its id, whatever happens.
trap 'kill -TERM "$pid" 2>/dev/null || true' EXIT

for _ in $(seq 300); do
  [ -f "$host/servico-local.pronto" ] && break
  kill -0 "$pid" 2>/dev/null || fail "ended before it was ready"
  sleep 0.1
done
[ -f "$host/servico-local.pronto" ] || fail "not ready after 30 s"
grep -qx 'https://127\.0\.0\.1:[0-9]*/ws/CteStatusServico' "$host/servico-local.pronto" ||
  fail "the ready file holds \"$(cat "$host/servico-local.pronto")\""
grep -q '^\[SP\]' "$host/cteServidoresHom.ini" || fail "no section [SP] in the server list"
grep -qx '[0-9]*' "$host/smtp-local.porta" || fail "no port in smtp-local.porta"

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
trap - EXIT
[ "$status" -eq 0 ] || fail "exit status $status after SIGTERM"
[ ! -e "$host/servico-local.pronto" ] || fail "the ready file outlives the service"
[ -d "$host/smtp-local" ] || fail "no smtp-local/ folder written at the stop"
rm -rf "$work"
