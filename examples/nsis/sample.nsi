; The sample product installed by NSIS through Corvel.nsh: for all users by default, for the
; current user with /DPER_USER (an x86-ansi installer with the per-user stub), as a 64-bit product
; with /DX64 (an amd64-unicode installer with the 64-bit admin stub). The build passes
; the places of the product's files, the stubs, the plugins, Corvel.nsh and corvel-pack:
;   makensis /DPRODUCT_DIR=... /DSTUB_ALL=... /DSTUB_USER=... /DCORVEL_PLUGINS=... /DCORVEL_INCLUDE=...
;            /DCORVEL_PACK=... /DOUTPUT=setup.exe sample.nsi

!define CORVEL_PRODUCT "Corvel NSIS Sample"
!define CORVEL_VERSION "1.1.0"
!define CORVEL_PUBLISHER "Corvel"
!define CORVEL_ICON "$INSTDIR\sample.exe"

!ifdef X64
  Unicode true
  Target amd64-unicode
  !define CORVEL_ROOT HKLM
  !define STUB "${STUB_ALL}"
  RequestExecutionLevel admin
  InstallDir "$PROGRAMFILES64\${CORVEL_PRODUCT}"
  !define UNINSTALLER "$WINDIR\${CORVEL_PRODUCT} Uninstall.exe"
!else ifdef PER_USER
  Unicode false
  !define CORVEL_ROOT HKCU
  !define STUB "${STUB_USER}"
  RequestExecutionLevel user
  InstallDir "$LOCALAPPDATA\Programs\${CORVEL_PRODUCT}"
  !define UNINSTALLER "$LOCALAPPDATA\${CORVEL_PRODUCT} Uninstall.exe"
!else
  Unicode true
  !define CORVEL_ROOT HKLM
  !define STUB "${STUB_ALL}"
  RequestExecutionLevel admin
  InstallDir "$PROGRAMFILES\${CORVEL_PRODUCT}"
  ; Outside the product's directory, so that nothing of it stays once Windows has deleted the
  ; uninstaller at the next start.
  !define UNINSTALLER "$WINDIR\${CORVEL_PRODUCT} Uninstall.exe"
!endif

!addplugindir /x86-unicode "${CORVEL_PLUGINS}\x86-unicode"
!addplugindir /x86-ansi "${CORVEL_PLUGINS}\x86-ansi"
!addplugindir /amd64-unicode "${CORVEL_PLUGINS}\amd64-unicode"
!addincludedir "${CORVEL_INCLUDE}"
!include "Corvel.nsh"
!include x64.nsh

Name "${CORVEL_PRODUCT}"
OutFile "${OUTPUT}"
SetCompressor /SOLID lzma

Page directory
Page instfiles

Section "Corvel NSIS Sample"
!ifdef X64
  ; The 64-bit stub looks in the registry's 64-bit view and the real System32. An amd64 installer
  ; sees both already; built for x86 with the same stub, the script needs these two lines (the
  ; plugin refuses what it would record without them).
  SetRegView 64
  ${DisableX64FSRedirection}
!endif
  ${CorvelBegin} "${STUB}" "${UNINSTALLER}"

  ${CorvelSetOutPath} "$INSTDIR"
  ${CorvelFile} "${PRODUCT_DIR}\sample.exe"
  ${CorvelFile} "${PRODUCT_DIR}\readme.txt"
  ${CorvelSetOutPath} "$INSTDIR\data"
  ${CorvelFileTree} "${PRODUCT_DIR}\data"

!ifdef X64
  ${CorvelSetOutPath} "$COMMONFILES64\Corvel NSIS"
  ${CorvelSharedFile} "${PRODUCT_DIR}\corvel-common.dll"
  ${CorvelSetOutPath} "$SYSDIR"
  ${CorvelFile} "${PRODUCT_DIR}\sample-ctl.dll"
  ${CorvelWriteRegStr} HKLM "Software\${CORVEL_PRODUCT}" "InstallDir" "$INSTDIR"
!else ifndef PER_USER
  ${CorvelSetOutPath} "$COMMONFILES\Corvel NSIS"
  ${CorvelSharedFile} "${PRODUCT_DIR}\corvel-common.dll"
  ${CorvelWriteRegStr} HKLM "Software\${CORVEL_PRODUCT}" "InstallDir" "$INSTDIR"
!endif
  ${CorvelWriteRegDWORD} HKCU "Software\${CORVEL_PRODUCT}\Settings" "Volume" 7
  ${CorvelWriteRegStr} HKCU "Software\${CORVEL_PRODUCT}\Settings" "Level" "level1.dat"

  ${CorvelFinish}
SectionEnd

; An install that stops halfway registers an uninstaller of exactly what it had installed.
Function .onInstFailed
  ${CorvelFinish}
FunctionEnd
