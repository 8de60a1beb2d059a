; An install that stops halfway, as a failing step would: the first section installs and records,
; then aborts; the second never runs. .onInstFailed registers what had been installed.
;   makensis /DPRODUCT_DIR=... /DSTUB=... /DCORVEL_PLUGINS=... /DCORVEL_INCLUDE=... /DOUTPUT=... aborted.nsi
!define CORVEL_PRODUCT "Corvel NSIS Aborted"
Unicode true
RequestExecutionLevel admin
!addplugindir /x86-unicode "${CORVEL_PLUGINS}\x86-unicode"
!addincludedir "${CORVEL_INCLUDE}"
!include "Corvel.nsh"

Name "${CORVEL_PRODUCT}"
OutFile "${OUTPUT}"
InstallDir "$PROGRAMFILES\${CORVEL_PRODUCT}"

Section "First"
  ${CorvelBegin} "${STUB}" "$WINDIR\${CORVEL_PRODUCT} Uninstall.exe"
  ${CorvelSetOutPath} "$INSTDIR\bin"
  ${CorvelFile} "${PRODUCT_DIR}\sample.exe"
  ${CorvelWriteRegStr} HKCU "Software\${CORVEL_PRODUCT}" "Step" "first"
  Abort "stopped halfway"
SectionEnd

Section "Second"
  ${CorvelSetOutPath} "$INSTDIR\data"
  ${CorvelFile} "${PRODUCT_DIR}\readme.txt"
  ${CorvelWriteRegStr} HKCU "Software\${CORVEL_PRODUCT}" "Step" "second"
SectionEnd

Function .onInstFailed
  ${CorvelFinish}
FunctionEnd
