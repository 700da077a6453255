#!/bin/sh
# The installer under Wine (a test of the Windows build): a silent install into the person's
# local application data, a start of the installed program (which writes its databank locator
# and its record databanks into its installed folder, and is closed as its window's close
# button does), then a silent uninstall that removes the programs and keeps the family's data.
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
for _ in $(seq 150); do [ -f "$host/Uninstall.exe" ] && break; sleep 0.2; done
for f in qel-project-manager.exe qel-databank.exe redodo.exe README.txt Uninstall.exe; do
  [ -f "$host/$f" ] || { echo "installer_test: $f was not installed in $host" >&2; exit 1; }
done

# The family's shared files of this prefix, as the program finds them on a machine of its own.
drive_c=$(run winepath.exe -u 'C:\' | tr -d '\r')
rm -f "$drive_c/FileLoc"
run "$host/qel-project-manager.exe" &
program=$!
for _ in $(seq 300); do
  grep -q "Full name=QEL Project Manager v100" "$host/Project" 2>/dev/null && break
  sleep 0.2
done
grep -q "Project=" "$host/Databank.loc" 2>/dev/null ||
  { echo "installer_test: the installed program wrote no locator in $host" >&2; kill $program; exit 1; }
# taskkill without /F asks the window to close (WM_CLOSE).
run taskkill.exe /im qel-project-manager.exe >/dev/null 2>&1
wait $program || { echo "installer_test: the installed program did not end with status 0" >&2; exit 1; }
run "$host/Uninstall.exe" /S
# Uninstall.exe hands the work to a copy of itself in the temporary folder and ends at once;
# the copy removes the programs, and Uninstall.exe last: wait for all of them to go.
installed() {
  for f in qel-project-manager.exe qel-databank.exe redodo.exe Uninstall.exe; do
    [ -e "$host/$f" ] && return 0
  done
  return 1
}
for _ in $(seq 150); do installed || break; sleep 0.2; done
for f in qel-project-manager.exe qel-databank.exe redodo.exe Uninstall.exe; do
  [ ! -e "$host/$f" ] || { echo "installer_test: $f was left in $host" >&2; exit 1; }
done
for f in Databank.loc Project; do
  [ -f "$host/$f" ] || { echo "installer_test: the uninstall removed $f" >&2; exit 1; }
done
[ -f "$drive_c/FileLoc" ] || { echo "installer_test: the uninstall removed C:\\FileLoc" >&2; exit 1; }
rm -rf "$host" "$drive_c/FileLoc"
printf "installer_test: installed into and uninstalled from %s\n" "$folder"
