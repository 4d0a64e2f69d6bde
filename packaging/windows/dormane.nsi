; The Windows installer: both programs in Program Files\Dormane for every user of the machine,
; a Start-menu shortcut, and an entry in the system's list of programs. makensis gets
; VERSION (x.y.z), STAGE (the folder holding dormane.exe, dormane-cli.exe, README.md and
; LICENSE.txt), ICON (the programs' .ico) and OUTFILE from the build.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh
!include x64.nsh

!define PRODUCT "Dormane"
!define PUBLISHER "Dormane developers"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Dormane"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Dormane"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} setup"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "MIT License, see LICENSE.txt"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${STAGE}\LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
; The one step Windows needs before Dormane can reach the speaker.
!define MUI_FINISHPAGE_TITLE "Dormane is installed"
!define MUI_FINISHPAGE_TEXT_LARGE
!define MUI_FINISHPAGE_TEXT "Windows needs one more step before Dormane can reach the speaker, once: with a WinUSB driver installer, list all devices, choose the speaker's HID interface (so that the sound keeps working) and replace its driver with WinUSB. Then plug the speaker in again.$\r$\n$\r$\nREADME.md in the Dormane folder tells more."
!define MUI_FINISHPAGE_RUN "$INSTDIR\dormane.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start the Dormane wizard"
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!define MUI_FINISHPAGE_TITLE "Dormane is removed"
!define MUI_FINISHPAGE_TEXT_LARGE
!define MUI_FINISHPAGE_TEXT "Dormane's programs, its shortcut and its entry in the list of programs are gone.$\r$\n$\r$\nKept: your backups of the speaker's firmware and the burn journal in %LOCALAPPDATA%\Dormane, and the log switches in the registry. A backup is the way back to the firmware your speaker had; delete them yourself when you no longer need them."
!insertmacro MUI_UNPAGE_FINISH

!insertmacro MUI_LANGUAGE "English"

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_OK|MB_ICONSTOP "Dormane needs a 64-bit Windows." /SD IDOK
    Abort
  ${EndIf}
  SetShellVarContext all
  ; Program Files and the machine's list of programs need an administrator.
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "admin"
    MessageBox MB_OK|MB_ICONSTOP "Installing Dormane for every user of this computer needs an administrator." /SD IDOK
    SetErrorLevel 740 ; ERROR_ELEVATION_REQUIRED
    Quit
  ${EndIf}
FunctionEnd

Section "Dormane" SecMain
  SectionIn RO
  SetOutPath "$INSTDIR"
  File "${STAGE}\dormane.exe"
  File "${STAGE}\dormane-cli.exe"
  File "${STAGE}\README.md"
  File "${STAGE}\LICENSE.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\Dormane.lnk" "$INSTDIR\dormane.exe" "" "$INSTDIR\dormane.exe" 0 \
    SW_SHOWNORMAL "" "Switch the auto-standby setting of the speaker pair"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$\"$INSTDIR\dormane.exe$\",0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" "$\"$INSTDIR\uninstall.exe$\""
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" "$\"$INSTDIR\uninstall.exe$\" /S"
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Function un.onInit
  SetShellVarContext all
FunctionEnd

; A program that still runs cannot be deleted, and one that burns must be left to finish:
; nothing is removed until neither runs (a running program cannot be opened for writing).
!macro WaitUntilClosed FILE
  ${Do}
    ClearErrors
    FileOpen $0 "$INSTDIR\${FILE}" a
    ${IfNot} ${Errors}
      FileClose $0
      ${Break}
    ${EndIf}
    ${IfNot} ${FileExists} "$INSTDIR\${FILE}"
      ${Break}
    ${EndIf}
    ${If} ${Cmd} `MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${FILE} is still running. Close it (let a burn finish first) and choose Retry." /SD IDCANCEL IDCANCEL`
      SetErrorLevel 5 ; ERROR_ACCESS_DENIED
      Abort "${FILE} is still running: nothing was removed."
    ${EndIf}
  ${Loop}
!macroend

Section "Uninstall"
  !insertmacro WaitUntilClosed "dormane.exe"
  !insertmacro WaitUntilClosed "dormane-cli.exe"
  Delete "$INSTDIR\dormane.exe"
  Delete "$INSTDIR\dormane-cli.exe"
  Delete "$INSTDIR\README.md"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$SMPROGRAMS\Dormane.lnk"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: the folder may hold files that are not ours.
  RMDir "$INSTDIR"
SectionEnd
