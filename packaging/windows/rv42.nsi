; The Windows installer: every user's install under Program Files, Start-menu entries for the
; console in Chinese and in English and for the uninstaller, and rv42ctl on the PATH as an option.
; scripts/windows builds it with
;   makensis -DVERSION=1.1.0 -DSTAGE=<folder of the programs> -DOUTFILE=<setup.exe>
;            -DFILES=<uninstall list> -DICON=<rv42-console.ico> packaging/windows/rv42.nsi
; FILES is written by scripts/windows from the staged folder: the uninstaller deletes exactly
; the files it installed, folder by folder, and never a folder's other contents.
;
; Silent install: rv42-<version>-setup.exe /S [/PATH] [/D=C:\folder]
; Silent removal: "<folder>\uninstall.exe" /S

; A 64-bit installer, as the programs are: it runs where they run, and no 32-bit layer of
; Windows (or of Wine) is needed.
Target amd64-unicode
!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include StrFunc.nsh
!include WinMessages.nsh
!include x64.nsh
${UnStrRep}
${StrStr}

!define PRODUCT "RV42"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\RV42"
!define ENV_KEY "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"
; NSIS strings hold 1023 characters: a longer PATH could not be written back whole, so it is
; left alone and the user is told.
!define LONGEST_PATH 1000

Name "RV42 Console ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\RV42"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
ShowInstDetails show
ShowUninstDetails show
BrandingText "RV42 ${VERSION}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "SimpChinese"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "RV42 Console"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "RV42 Console installer"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "RV42 console developers"

LangString SecMain ${LANG_ENGLISH} "RV42 Console, rv42ctl and rv42-sim"
LangString SecMain ${LANG_SIMPCHINESE} "RV42 调试软件、rv42ctl 和 rv42-sim"
LangString SecPath ${LANG_ENGLISH} "Put rv42ctl on the PATH"
LangString SecPath ${LANG_SIMPCHINESE} "将 rv42ctl 加入 PATH"
LangString PathTooLong ${LANG_ENGLISH} "The system PATH is too long to change safely. Add $INSTDIR to it yourself to run rv42ctl from any folder."
LangString PathTooLong ${LANG_SIMPCHINESE} "系统 PATH 太长，无法安全修改。如需在任意文件夹运行 rv42ctl，请自行将 $INSTDIR 加入 PATH。"
LangString UnPathTooLong ${LANG_ENGLISH} "The system PATH is too long to change safely. Remove $INSTDIR from it yourself."
LangString UnPathTooLong ${LANG_SIMPCHINESE} "系统 PATH 太长，无法安全修改。请自行从 PATH 中删除 $INSTDIR。"

Section "!$(SecMain)" SecMainId
  SectionIn RO
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  File /r "${STAGE}\*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateDirectory "$SMPROGRAMS\RV42"
  CreateShortcut "$SMPROGRAMS\RV42\RV42 调试软件.lnk" "$INSTDIR\rv42-console.exe" "" "$INSTDIR\rv42-console.exe" 0
  CreateShortcut "$SMPROGRAMS\RV42\RV42 Console.lnk" "$INSTDIR\rv42-console.exe" "--lang en" "$INSTDIR\rv42-console.exe" 0
  CreateShortcut "$SMPROGRAMS\RV42\卸载 RV42 (Uninstall).lnk" "$INSTDIR\uninstall.exe"

  SetRegView 64
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "RV42 Console"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "RV42 console developers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\rv42-console.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section /o "$(SecPath)" SecPathId
  SetRegView 64
  ReadRegStr $0 HKLM "${ENV_KEY}" "Path"
  StrLen $1 $0
  ${If} $1 > ${LONGEST_PATH}
    DetailPrint "$(PathTooLong)"
    MessageBox MB_OK|MB_ICONEXCLAMATION "$(PathTooLong)" /SD IDOK
    Return
  ${EndIf}
  ${StrStr} $2 ";$0;" ";$INSTDIR;"
  ${If} $2 == ""
    ${If} $0 == ""
      StrCpy $0 "$INSTDIR"
    ${Else}
      StrCpy $0 "$0;$INSTDIR"
    ${EndIf}
    WriteRegExpandStr HKLM "${ENV_KEY}" "Path" "$0"
    ; Remembered, so that the uninstaller takes out only what was put in.
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "AddedToPath" 1
    SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=2000
  ${EndIf}
SectionEnd

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_OK|MB_ICONSTOP "RV42 Console needs 64-bit Windows." /SD IDOK
    Abort
  ${EndIf}
  ; /PATH on the command line chooses the PATH entry (for silent installs).
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/PATH" $1
  ${IfNot} ${Errors}
    SectionSetFlags ${SecPathId} ${SF_SELECTED}
  ${EndIf}
FunctionEnd

Section "Uninstall"
  SetShellVarContext all
  SetRegView 64
  ReadRegDWORD $3 HKLM "${UNINSTALL_KEY}" "AddedToPath"
  ${If} $3 == 1
    ReadRegStr $0 HKLM "${ENV_KEY}" "Path"
    StrLen $1 $0
    ${If} $1 > ${LONGEST_PATH}
      MessageBox MB_OK|MB_ICONEXCLAMATION "$(UnPathTooLong)" /SD IDOK
    ${Else}
      ; Wrapped in separators, so that a folder is matched whole, wherever it stands.
      ${UnStrRep} $0 ";$0;" ";$INSTDIR;" ";"
      ${UnStrRep} $0 $0 ";;" ";"
      StrCpy $2 $0 1
      ${If} $2 == ";"
        StrCpy $0 $0 "" 1
      ${EndIf}
      StrCpy $2 $0 1 -1
      ${If} $2 == ";"
        StrCpy $0 $0 -1
      ${EndIf}
      WriteRegExpandStr HKLM "${ENV_KEY}" "Path" "$0"
      SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=2000
    ${EndIf}
  ${EndIf}

  Delete "$SMPROGRAMS\RV42\RV42 调试软件.lnk"
  Delete "$SMPROGRAMS\RV42\RV42 Console.lnk"
  Delete "$SMPROGRAMS\RV42\卸载 RV42 (Uninstall).lnk"
  RMDir "$SMPROGRAMS\RV42"

  !include "${FILES}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
