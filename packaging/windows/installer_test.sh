#!/bin/sh
# The installer under Wine (a test of the Windows build): a silent install into the person's
# local application data, then a silent uninstall that removes the programs and keeps the
# family's data left in the folder (a locator).
#
#   installer_test.sh EMULATOR... -- SETUP.EXE
# EMULATOR runs a Windows program (the build's CMAKE_CROSSCOMPILING_EMULATOR).
set -eu
emulator=""
while [ "$1" != "--" ]; do emulator="$emulator $1"; shift; done
shift
setup=$1
run() { $emulator "$@"; }

folder=$(run cmd.exe /c echo %LOCALAPPDATA%\\Programs\\QEL\\Project Manager | tr -d '\r')
host=$(run winepath.exe -u "$folder" | tr -d '\r')
rm -rf "$host"
run "$setup" /S
# The installer ends before its files are all there under Wine now and then: wait a little.
for _ in $(seq 50); do [ -f "$host/Uninstall.exe" ] && break; sleep 0.2; done
for f in qel-project-manager.exe qel-databank.exe redodo.exe README.txt Uninstall.exe; do
  [ -f "$host/$f" ] || { echo "installer_test: $f was not installed in $host" >&2; exit 1; }
done
printf 'Redodo=C:\\x\\Redodo\r\n' >"$host/Databank.loc"
run "$host/Uninstall.exe" /S
for _ in $(seq 50); do [ ! -f "$host/qel-project-manager.exe" ] && break; sleep 0.2; done
for f in qel-project-manager.exe qel-databank.exe redodo.exe Uninstall.exe; do
  [ ! -e "$host/$f" ] || { echo "installer_test: $f was left in $host" >&2; exit 1; }
done
[ -f "$host/Databank.loc" ] || { echo "installer_test: the uninstall removed Databank.loc" >&2; exit 1; }
rm -rf "$host"
printf "installer_test: installed into and uninstalled from %s\n" "$folder"
