#!/bin/sh
# `make run` on a machine without a display: one line that names the two ways
# on (`make server`, `xvfb-run -a make run`), a failing status, and nothing
# built or set up first (the line is all the output there is).
root="$1"
out=$(env -u DISPLAY -u WAYLAND_DISPLAY make --no-print-directory -C "$root" run 2>&1)
status=$?
printf '%s\n' "$out"
[ "$status" -ne 0 ] || { echo "FAIL: make run exited 0"; exit 1; }
[ "$(printf '%s\n' "$out" | wc -l)" -eq 1 ] || { echo "FAIL: more than one line"; exit 1; }
case "$out" in *"make server"*) ;; *) echo "FAIL: no make server"; exit 1 ;; esac
case "$out" in *"xvfb-run -a make run"*) ;; *) echo "FAIL: no xvfb-run -a make run"; exit 1 ;; esac
exit 0
