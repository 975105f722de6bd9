#!/bin/sh
# Runs a Windows program under wine for CTest: quietly, and with one wine
# server kept on between the runs (a run started while the last one's
# server is going away can fail to start at all). The server gets none of
# this run's descriptors: one that held the pipe CTest reads a test list
# from would keep CTest waiting as long as the server lives.
export WINEDEBUG="${WINEDEBUG:--all}"
wineserver -p30 </dev/null >/dev/null 2>&1 || true
exec wine "$@"
