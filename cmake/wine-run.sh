#!/bin/sh
# Runs a Windows program under wine for CTest: quietly, and with one wine
# server kept on between the runs (a run started while the last one's
# server is going away can fail to start at all).
export WINEDEBUG="${WINEDEBUG:--all}"
wineserver -p 30 2>/dev/null || true
exec wine "$@"
