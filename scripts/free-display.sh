#!/usr/bin/env bash
# Prints a display number that no X server uses.
n=90
while [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ]; do n=$((n + 1)); done
echo $n
