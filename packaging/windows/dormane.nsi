; The Windows installer: the programs, the access helper and its driver package in Program
; Files\Dormane for every user of the machine, the wizard and the guide in the Start menu, and
; an entry in the system's list of programs. makensis gets VERSION (x.y.z), STAGE (the folder
; holding dormane.exe, dormane-cli.exe, dormane-access.exe, dormane-winusb.inf,
; dormane-winusb.cat, "Dormane guide.html" and LICENSE.txt), ICON (the programs' .ico) and
; OUTFILE from the build, and SIGN_SCRIPT when the build signs its programs (the installer and
; the uninstaller it writes are signed with it too).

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
!define GUIDE "Dormane guide.html"
; dormane-access.exe's exit statuses the installer acts on (access/Access.h).
!define ACCESS_OK 0
!define ACCESS_BUSY 4
!define ACCESS_RESTART_NEEDED 6
!define ACCESS_STATUS_NOT_ALLOWED 10

!ifdef SIGN_SCRIPT
  !finalize '"${SIGN_SCRIPT}" "%1"'
  !uninstfinalize '"${SIGN_SCRIPT}" "%1"'
!endif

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

Var SpeakerWaiting ; a speaker is plugged in that Dormane may not reach yet
Var KeptFolder     ; the user's backups and burn journal, which an uninstall keeps
Var DownloadedImage

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING

!insertmacro MUI_PAGE_WELCOME
; The licence is shown for information: free software asks for no agreement.
!define MUI_PAGE_HEADER_TEXT "Licence"
!define MUI_PAGE_HEADER_SUBTEXT "Dormane is free software under the MIT licence."
!define MUI_LICENSEPAGE_TEXT_TOP "For your information, the terms under which Dormane is shared:"
!define MUI_LICENSEPAGE_TEXT_BOTTOM "There is nothing to accept here. Choose Next to go on."
!define MUI_LICENSEPAGE_BUTTON "$(^NextBtn)"
!insertmacro MUI_PAGE_LICENSE "${STAGE}\LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
; The installer runs as administrator already: with a speaker plugged in, it offers the one
; step Windows needs, and it starts the wizard as the user who is logged in.
!define MUI_PAGE_CUSTOMFUNCTION_PRE FinishPre
!define MUI_PAGE_CUSTOMFUNCTION_SHOW FinishShow
!define MUI_FINISHPAGE_TITLE "Dormane is installed"
!define MUI_FINISHPAGE_TEXT_LARGE
!define MUI_FINISHPAGE_TEXT "Before the first switch, Windows must let Dormane reach the speaker, once; its sound keeps playing. The Dormane guide in the Start menu tells how, and how to undo it."
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Let Dormane reach the speaker now"
!define MUI_FINISHPAGE_RUN_FUNCTION AllowAccess
!define MUI_FINISHPAGE_SHOWREADME
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Start the Dormane wizard"
!define MUI_FINISHPAGE_SHOWREADME_FUNCTION StartWizard
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!define MUI_FINISHPAGE_TITLE "Dormane is removed"
!define MUI_FINISHPAGE_TEXT_LARGE
!define MUI_FINISHPAGE_TEXT "Dormane's programs, its shortcuts, its entry in the list of programs, its access to the speaker (the speaker is back with Windows' own driver; the driver package and the certificate are gone) and the downloaded firmware image are gone.$\r$\n$\r$\nKept: your backups of the speaker's firmware and the burn journal in $KeptFolder, and the log switches in the registry. A backup is the way back to the firmware your speaker had; delete them yourself when you no longer need them."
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
  File "${STAGE}\dormane-access.exe"
  File "${STAGE}\dormane-winusb.inf"
  File "${STAGE}\dormane-winusb.cat"
  File "${STAGE}\${GUIDE}"
  File "${STAGE}\LICENSE.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\Dormane.lnk" "$INSTDIR\dormane.exe" "" "$INSTDIR\dormane.exe" 0 \
    SW_SHOWNORMAL "" "Switch the auto-standby setting of the speaker pair"
  CreateShortcut "$SMPROGRAMS\Dormane guide.lnk" "$INSTDIR\${GUIDE}" "" "" 0 SW_SHOWNORMAL "" \
    "How to use Dormane, let it reach the speaker and undo it"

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

; Whether a speaker is plugged in that Dormane may not reach yet: then the finish page offers
; to allow it.
Function FinishPre
  StrCpy $SpeakerWaiting 0
  nsExec::ExecToStack '"$INSTDIR\dormane-access.exe" status'
  Pop $0 ; exit status, or "error"
  Pop $1 ; what it printed
  ${If} $0 == ${ACCESS_STATUS_NOT_ALLOWED}
    StrCpy $SpeakerWaiting 1
  ${EndIf}
FunctionEnd

Function FinishShow
  ${If} $SpeakerWaiting != 1
    ${NSD_Uncheck} $mui.FinishPage.Run
    ShowWindow $mui.FinishPage.Run ${SW_HIDE}
  ${EndIf}
FunctionEnd

Function AllowAccess
  nsExec::ExecToStack '"$INSTDIR\dormane-access.exe" allow'
  Pop $0
  Pop $1
  ${If} $0 == ${ACCESS_RESTART_NEEDED}
    MessageBox MB_OK|MB_ICONINFORMATION "$1" /SD IDOK
  ${ElseIf} $0 != ${ACCESS_OK}
    MessageBox MB_OK|MB_ICONEXCLAMATION "Windows did not let Dormane reach the speaker:$\r$\n$\r$\n$1$\r$\nDormane asks again when it finds the speaker." /SD IDOK
  ${EndIf}
FunctionEnd

; The installer runs as administrator, the wizard must not: as that account its backups and
; downloads would go to the administrator's folders. Explorer runs as the user who is logged
; in and starts the wizard as that user.
Function StartWizard
  Exec '"$WINDIR\explorer.exe" "$INSTDIR\dormane.exe"'
FunctionEnd

Function un.onInit
  ; The folders of the user who uninstalls, by their real paths.
  SetShellVarContext current
  StrCpy $KeptFolder "$LOCALAPPDATA\Dormane"
  StrCpy $DownloadedImage "$LOCALAPPDATA\Temp\VanteqUpdate.bin"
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

; Gives the speaker back to Windows' own driver and removes the driver package and the
; certificate, before any file goes: without the helper they could not be removed later. The
; helper itself refuses while a burn holds the speaker.
Function un.RemoveAccess
  ${IfNot} ${FileExists} "$INSTDIR\dormane-access.exe"
    Return
  ${EndIf}
  ${Do}
    nsExec::ExecToStack '"$INSTDIR\dormane-access.exe" remove --all'
    Pop $0
    Pop $1
    ${If} $0 == ${ACCESS_OK}
      ${Break}
    ${EndIf}
    ${If} $0 == ${ACCESS_BUSY}
      StrCpy $1 "A firmware burn is running: let it finish first.$\r$\n$1"
    ${EndIf}
    ${If} ${Cmd} `MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Dormane's access to the speaker could not be removed:$\r$\n$\r$\n$1$\r$\nNothing was uninstalled. Choose Retry to try again." /SD IDCANCEL IDCANCEL`
      SetErrorLevel 5 ; ERROR_ACCESS_DENIED
      Abort "Dormane's access to the speaker could not be removed: nothing was uninstalled."
    ${EndIf}
  ${Loop}
FunctionEnd

Section "Uninstall"
  !insertmacro WaitUntilClosed "dormane.exe"
  !insertmacro WaitUntilClosed "dormane-cli.exe"
  !insertmacro WaitUntilClosed "dormane-access.exe"
  Call un.RemoveAccess
  Delete "$INSTDIR\dormane.exe"
  Delete "$INSTDIR\dormane-cli.exe"
  Delete "$INSTDIR\dormane-access.exe"
  Delete "$INSTDIR\dormane-winusb.inf"
  Delete "$INSTDIR\dormane-winusb.cat"
  Delete "$INSTDIR\${GUIDE}"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$SMPROGRAMS\Dormane.lnk"
  Delete "$SMPROGRAMS\Dormane guide.lnk"
  ; The hidden firmware image the last download left; it is no backup.
  SetFileAttributes "$DownloadedImage" NORMAL
  Delete "$DownloadedImage"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: the folder may hold files that are not ours.
  RMDir "$INSTDIR"
  DetailPrint "Kept: your backups and the burn journal in $KeptFolder"
SectionEnd
