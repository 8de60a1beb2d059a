; Every Corvel plugin function called as an NSIS installer calls it, the answers logged one a line
; ("label|error flag|what the plugin pushed") for check_plugin_calls.py. Built once per target:
;   makensis /DTARGET=x86-unicode|x86-ansi|amd64-unicode /DCORVEL_PLUGINS=... /DSTUB64=... /DOUTPUT=... plugin_calls.nsi
; Run: plugin_calls.exe /S /OUT=log /STUB=stub /UNINST=uninstaller
; STUB64 is any AMD64 GUI program: the calls after its Begin write no uninstaller.
Unicode true
!if "${TARGET}" == "x86-ansi"
  Unicode false
!endif
Target ${TARGET}
!addplugindir /${TARGET} "${CORVEL_PLUGINS}\${TARGET}"
!include LogicLib.nsh
!include FileFunc.nsh
!include x64.nsh
!include WinVer.nsh

Name "Corvel plugin calls"
OutFile "${OUTPUT}"
RequestExecutionLevel user
SilentInstall silent

Var Log

!macro Log LABEL
  Exch $0
  StrCpy $1 0
  IfErrors 0 +2
    StrCpy $1 1
  ; Three writes: an answer may fill a whole NSIS string.
  !ifdef NSIS_UNICODE
    FileWriteUTF16LE $Log "${LABEL}|$1|"
    FileWriteUTF16LE $Log "$0"
    FileWriteUTF16LE $Log "$\r$\n"
  !else
    FileWrite $Log "${LABEL}|$1|"
    FileWrite $Log "$0"
    FileWrite $Log "$\r$\n"
  !endif
  Pop $0
  ClearErrors
!macroend
!define Log "!insertmacro Log"

Section
  ${GetParameters} $R0
  ${GetOptions} $R0 "/OUT=" $R1
  ${GetOptions} $R0 "/STUB=" $R2
  ${GetOptions} $R0 "/UNINST=" $R3
  FileOpen $Log $R1 w
  !ifdef NSIS_UNICODE
    FileWriteUTF16LE $Log "" ; the byte order mark
  !endif
  InitPluginsDir
  File "/oname=$PLUGINSDIR\stub64.exe" "${STUB64}"
  StrCpy $0 64
  !if "${TARGET}" != "amd64-unicode"
    ${IfNot} ${RunningX64}
      StrCpy $0 32
    ${EndIf}
  !endif
  Push $0
  ClearErrors
  ${Log} windows
  ; A 64-bit stub runs in UTF-8 from build 18362 (Windows 10 1903) on.
  ${WinVerGetBuild} $0
  Push $0
  ClearErrors
  ${Log} build

  Corvel::AddFile "C:\corvel plugin\a.txt"
  ${Log} before-begin
  Corvel::Begin "$R2" "Corvel Plugin Calls"
  ${Log} begin
  !if "${TARGET}" == "amd64-unicode"
    ; A 64-bit installer writes the 64-bit view; the 32-bit stub looks in the 32-bit one.
    Corvel::AddKey "HKLM\Software\Corvel Plugin Calls" 1
    ${Log} view-key
    SetRegView 32
    Corvel::AddKey "HKLM\Software\Corvel Plugin Calls" 1
    ${Log} view-key-32
    Corvel::AddFile "$SYSDIR\corvel-plugin-calls.dll"
    ${Log} view-file
    SetRegView lastused
  !endif
  Corvel::AddFile "C:\corvel plugin\Sämple.txt"
  ${Log} file
  !ifdef NSIS_UNICODE
    Corvel::AddFile "C:\corvel plugin\日本.txt"
    ${Log} outside-code-page
    StrCpy $0 "日日日日日日日日日日日日日日日日日日日日日日日日日日日日日日日日日日日日日日日日日日日日日日日日日"
    StrCpy $0 "$0$0$0$0$0$0$0$0$0$0$0$0$0$0$0$0$0$0$0$0"
    Corvel::AddFile "C:\$0"
    ${Log} long-sentence
  !endif
  Corvel::AddFile "C:\a$\r$\nb"
  ${Log} cr-lf
  Corvel::AddKey "Software\Corvel Plugin Calls" 1
  ${Log} key-without-root
  Corvel::AddKey "HKCU\Software\Corvel Plugin Calls" maybe
  ${Log} not-a-flag
  SetShellVarContext current
  Corvel::AddKey "SHCTX\Software\Corvel Plugin Calls" 1
  ${Log} shell-context
  Corvel::AddKey "HKCU\Software\Corvel Plugin Calls" 0
  ${Log} flag-conflict
  Corvel::AddValue "HKCU\Software\Corvel Plugin Calls" "Volume" 1
  ${Log} value
  Corvel::Listed file "C:\CORVEL PLUGIN\Sämple.txt"
  ${Log} listed
  Corvel::Listed shared "C:\corvel plugin\Sämple.txt"
  ${Log} not-listed
  Corvel::Join "C:\d" "staged/dir\sample.exe"
  ${Log} join
  FileOpen $2 "$PLUGINSDIR\installed.txt" w
  FileWrite $2 "the installer's own file"
  FileClose $2
  Corvel::AddBackup "C:\corvel plugin\backup\installed.txt" "$PLUGINSDIR\installed.txt"
  ${Log} backup
  Corvel::AddBackup "C:\corvel plugin\backup\missing.txt" "$PLUGINSDIR\missing.txt"
  ${Log} backup-of-nothing
  Corvel::SetPreUninstall 1 "C:\corvel plugin\ask.exe"
  ${Log} pre-uninstall
  Corvel::AddValue
  ${Log} short-stack
  Corvel::Write "$R3"
  ${Log} write

  ; A 64-bit stub: UTF-8 names, and the 64-bit views of the registry and the system directory.
  Corvel::Begin "$PLUGINSDIR\stub64.exe" "Corvel Plugin Calls"
  ${Log} begin-64
  !ifdef NSIS_UNICODE
    Corvel::AddFile "C:\corvel plugin\日本.txt"
    ${Log} utf8
  !endif
  Corvel::AddKey "HKLM\Software\Corvel Plugin Calls" 1
  ${Log} view-key-64
  Corvel::AddFile "$SYSDIR\corvel-plugin-calls.dll"
  ${Log} view-file-64
  !if "${TARGET}" != "amd64-unicode"
    SetRegView 64
    Corvel::AddKey "HKLM\Software\Corvel Plugin Calls" 1
    ${Log} view-key-64-set
    SetRegView lastused
    ${DisableX64FSRedirection}
    Corvel::AddFile "$SYSDIR\corvel-plugin-calls.dll"
    ${Log} view-file-64-set
    ${EnableX64FSRedirection}
    Corvel::AddFile "$WINDIR\Sysnative\corvel-plugin-calls.dll"
    ${Log} sysnative
  !endif
  FileClose $Log
SectionEnd
