; The Windows installer of zol-server (NSIS 3, 64-bit stub: the default
; 32-bit one does not run under wine64). cmake/installer.cmake passes
; VERSION, EXE (the program), WEB (the site's folder) and OUTFILE.
;
; Silent: setup.exe /S [/SERVICE] [/D=C:\folder]; /SERVICE also installs the
; Windows service. The uninstaller removes the service first.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "Sections.nsh"
!include "x64.nsh"

!define PRODUCT "ZOL configurator"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\zol-server"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show

Page components
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "zol-server and its site" SecProgram
  SectionIn RO
  SetRegView 64
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  ; Installing over an earlier one: a running service lets go of its program
  ; first and is started again once the new one is in place. What the
  ; program keeps beside itself (zol-server.INI, the certificate and key, the
  ; history, the log) is none of the installer's files and stays as it is.
  StrCpy $R9 3
  ${If} ${FileExists} "$INSTDIR\zol-server.exe"
    nsExec::ExecToLog '"$INSTDIR\zol-server.exe" --stop-service'
    Pop $R9
  ${EndIf}
  File "/oname=zol-server.exe" "${EXE}"
  SetOutPath "$INSTDIR\Web"
  File /r "${WEB}\*.*"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; Starting the program opens the site in the default browser. Installed,
  ; it refuses logins over plain HTTP from other machines unless
  ; zol-server.INI says "RequireHttps=0" in [Web].
  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk" "$INSTDIR\zol-server.exe" "--require-https" \
      "$INSTDIR\zol-server.exe" 0 SW_SHOWNORMAL "" "Find the ZOL display and open its settings site"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\Uninstall ${PRODUCT}.lnk" "$INSTDIR\uninstall.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "ZOL configurator maintainers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1

  ${If} $R9 == 0
    DetailPrint "Starting the service zol-server again"
    nsExec::ExecToLog 'sc start zol-server'
    Pop $0
  ${EndIf}
SectionEnd

Section /o "Run as a Windows service (starts with the machine)" SecService
  DetailPrint "Installing the service zol-server"
  nsExec::ExecToLog '"$INSTDIR\zol-server.exe" --install-service --require-https'
  Pop $0
  ${If} $0 != 0
    DetailPrint "The service could not be installed ($0)"
    SetErrorLevel 3
  ${EndIf}
SectionEnd

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP "zol-server needs 64-bit Windows." /SD IDOK
    Abort
  ${EndIf}
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/SERVICE" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecService}
  ${EndIf}
FunctionEnd

Section "Uninstall"
  SetRegView 64
  SetShellVarContext all
  ; Stops the service through its closing steps, when it is installed.
  nsExec::ExecToLog '"$INSTDIR\zol-server.exe" --uninstall-service'
  Pop $0
  Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\Uninstall ${PRODUCT}.lnk"
  RMDir "$SMPROGRAMS\${PRODUCT}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  Delete "$INSTDIR\zol-server.exe"
  RMDir /r "$INSTDIR\Web"
  ; zol-server.INI holds the settings and the site password: it stays, and
  ; with it the folder. The uninstaller goes last: its end says it is done.
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd
