; The sample product installed by NSIS through Corvel.nsh: for all users by default, for the
; current user with /DPER_USER (an x86-ansi installer with the per-user stub). The build passes
; the places of the product's files, the stubs, the plugins, Corvel.nsh and corvel-pack:
;   makensis /DPRODUCT_DIR=... /DSTUB_ALL=... /DSTUB_USER=... /DCORVEL_PLUGINS=... /DCORVEL_INCLUDE=...
;            /DCORVEL_PACK=... /DOUTPUT=setup.exe sample.nsi

!define CORVEL_PRODUCT "Corvel NSIS Sample"
!define CORVEL_VERSION "1.1.0"
!define CORVEL_PUBLISHER "Corvel"
!define CORVEL_ICON "$INSTDIR\sample.exe"

!ifdef PER_USER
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
!addincludedir "${CORVEL_INCLUDE}"
!include "Corvel.nsh"

Name "${CORVEL_PRODUCT}"
OutFile "${OUTPUT}"
SetCompressor /SOLID lzma

Page directory
Page instfiles

Section "Corvel NSIS Sample"
  ${CorvelBegin} "${STUB}" "${UNINSTALLER}"

  ${CorvelSetOutPath} "$INSTDIR"
  ${CorvelFile} "${PRODUCT_DIR}\sample.exe"
  ${CorvelFile} "${PRODUCT_DIR}\readme.txt"
  ${CorvelSetOutPath} "$INSTDIR\data"
  ${CorvelFileTree} "${PRODUCT_DIR}\data"

!ifndef PER_USER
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
