; The per-user installer of QEL Project Manager v100 for 64-bit Windows (makensis, Debian's
; package nsis). Built by the Windows build (cmake/windows-package.cmake):
;   makensis -DPROGRAMS=<folder of the three .exe> -DREADME=<README.txt> -DOUTFILE=<setup.exe>
;
; It installs for the person who runs it, without administrator rights, into
; %LOCALAPPDATA%\Programs\QEL\Project Manager: the manager keeps its databank locator and record
; databanks in its own folder, which must be writable by that person. A Start-menu entry and an
; uninstaller come with it. The uninstaller removes the programs and never the family's data
; (Databank.loc, the record databanks, STATUS, C:\FileLoc). /S installs and uninstalls without
; questions.
Unicode true
Target amd64-unicode
RequestExecutionLevel user
SetCompressor /SOLID lzma

!define NAME "QEL Project Manager"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\QEL Project Manager"

Name "${NAME}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\QEL\Project Manager"
ShowInstDetails show

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Programs"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File "${PROGRAMS}\qel-project-manager.exe"
  File "${PROGRAMS}\qel-databank.exe"
  File "${PROGRAMS}\redodo.exe"
  File "/oname=README.txt" "${README}"
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  CreateDirectory "$SMPROGRAMS\QEL"
  CreateShortCut "$SMPROGRAMS\QEL\${NAME}.lnk" "$INSTDIR\qel-project-manager.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${NAME} v100"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; The programs go; the folder stays while it holds the family's data (RMDir removes only an
; empty folder).
Section "Uninstall"
  SetShellVarContext current
  Delete "$INSTDIR\qel-project-manager.exe"
  Delete "$INSTDIR\qel-databank.exe"
  Delete "$INSTDIR\redodo.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  RMDir "$LOCALAPPDATA\Programs\QEL"
  Delete "$SMPROGRAMS\QEL\${NAME}.lnk"
  RMDir "$SMPROGRAMS\QEL"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
