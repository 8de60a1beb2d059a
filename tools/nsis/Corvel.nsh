; Corvel.nsh: an NSIS installer that records what it installs while it installs it, and writes
; the product's Corvel uninstaller last. The install section is written once; the uninstaller
; removes exactly what the macros recorded, and nothing else (never a whole directory).
;
;   !define CORVEL_PRODUCT "Corvel Sample"        ; the name in the uninstaller and the entry
;   !define CORVEL_VERSION "1.1.0"                ; DisplayVersion (optional)
;   !define CORVEL_PUBLISHER "Corvel"             ; Publisher (optional)
;   !define CORVEL_ROOT HKLM                      ; where the Uninstall entry goes: HKLM or HKCU
;   !define CORVEL_PACK "corvel-pack"             ; corvel-pack, for ${CorvelFileTree} (compile time)
;   !include "Corvel.nsh"
;
;   Section
;     ${CorvelBegin} "corvel-uninstall.exe" "$WINDIR\Corvel Sample Uninstall.exe"
;     ${CorvelSetOutPath} "$INSTDIR"
;     ${CorvelFile} "product\sample.exe"
;     ${CorvelWriteRegStr} HKCU "Software\Corvel Sample" "Volume" "3"
;     ${CorvelFinish}
;   SectionEnd
;   Function .onInstFailed
;     ${CorvelFinish}                             ; what was installed until then
;   FunctionEnd
;
; A failing record ends the install (Abort; its sentence in the details): an installer that goes on
; would write an uninstaller that leaves things behind. With CORVEL_NO_ABORT defined the macros
; only set the error flag (IfErrors). Every macro keeps $0 and $1 as they were.

!ifndef CORVEL_NSH
!define CORVEL_NSH

!include LogicLib.nsh
!include FileFunc.nsh

!ifndef CORVEL_PRODUCT
  !error "Corvel.nsh: define CORVEL_PRODUCT, the product's name, before the include"
!endif
!ifndef CORVEL_ROOT
  !define CORVEL_ROOT HKLM
!endif
!ifndef CORVEL_PACK
  !define CORVEL_PACK corvel-pack
!endif
!define CORVEL_UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${CORVEL_PRODUCT}"
!define CORVEL_SHARED_DLLS "Software\Microsoft\Windows\CurrentVersion\SharedDLLs"

Var /GLOBAL CorvelUninstaller

; The plugin's answer on the stack: "ok", or the sentence of what failed (the error flag set).
!macro _CorvelCheck
  Exch $0
  ${If} $0 == "ok"
    Pop $0
  ${Else}
    DetailPrint "$0"
    Pop $0
    SetErrors
    !ifndef CORVEL_NO_ABORT
      Abort
    !endif
  ${EndIf}
!macroend

; Starts the record: the stub (corvel-uninstall.exe, corvel-uninstall-user.exe, or a 64-bit one)
; goes into the installer and is taken from $PLUGINSDIR. ${CorvelFinish} writes the product's
; uninstaller to UNINSTALLER, or on a reinstall (the product's entry still names an uninstaller)
; over that one, whose information is read now so that the new one is written as the union.
; While a deletion at the next start of Windows is pending on the name (an uninstall, then a
; reinstall before the restart), "UNINSTALLER 2.exe" and on.
!macro CorvelBegin STUB UNINSTALLER
  InitPluginsDir
  File "/oname=$PLUGINSDIR\corvel-stub.exe" "${STUB}"
  Push $0
  ReadRegStr $0 ${CORVEL_ROOT} "${CORVEL_UNINSTALL_KEY}" "UninstallString"
  ClearErrors
  ${If} $0 == ""
    StrCpy $0 "${UNINSTALLER}"
  ${EndIf}
  Corvel::FreeName "$0"
  Pop $CorvelUninstaller
  Pop $0
  Corvel::Begin "$PLUGINSDIR\corvel-stub.exe" "${CORVEL_PRODUCT}"
  !insertmacro _CorvelCheck
  Push $0
  ReadRegStr $0 ${CORVEL_ROOT} "${CORVEL_UNINSTALL_KEY}" "UninstallString"
  ClearErrors
  ${If} $0 != ""
    Corvel::Merge "$0"
    Exch
    Pop $0
    !insertmacro _CorvelCheck
  ${Else}
    Pop $0
  ${EndIf}
!macroend
!define CorvelBegin "!insertmacro CorvelBegin"

; Makes DIR with every missing level, lists each level it made, then SetOutPath DIR.
!macro CorvelSetOutPath DIR
  Corvel::MakeDirectory "${DIR}"
  !insertmacro _CorvelCheck
  SetOutPath "${DIR}"
!macroend
!define CorvelSetOutPath "!insertmacro CorvelSetOutPath"

!macro CorvelCreateDirectory DIR
  Corvel::MakeDirectory "${DIR}"
  !insertmacro _CorvelCheck
!macroend
!define CorvelCreateDirectory "!insertmacro CorvelCreateDirectory"

; File SOURCE into $OUTDIR, then its entry. A file that was there before is overwritten and
; listed: it is the product's file now.
!macro CorvelFile SOURCE
  File "${SOURCE}"
  Corvel::Join "$OUTDIR" "${SOURCE}"
  Corvel::AddFile
  !insertmacro _CorvelCheck
!macroend
!define CorvelFile "!insertmacro CorvelFile"

; File /r of a staged tree's contents into $OUTDIR. What it puts where is listed at compile time
; by corvel-pack scan, carried in the installer and read by the plugin.
!macro CorvelFileTree STAGED
  !tempfile _CORVEL_TREE
  !system '"${CORVEL_PACK}" scan "${STAGED}" --root . > "${_CORVEL_TREE}"' = 0
  File /r "${STAGED}\*"
  InitPluginsDir
  File "/oname=$PLUGINSDIR\corvel-tree.json" "${_CORVEL_TREE}"
  !delfile "${_CORVEL_TREE}"
  !undef _CORVEL_TREE
  Corvel::AddTree "$PLUGINSDIR\corvel-tree.json" "$OUTDIR"
  !insertmacro _CorvelCheck
  Delete "$PLUGINSDIR\corvel-tree.json"
!macroend
!define CorvelFileTree "!insertmacro CorvelFileTree"

; A shared DLL into $OUTDIR: copied unless a newer one is there, its use count created at 1 or
; raised by one, once per product: not when the earlier uninstaller lists it. Do not also use
; InstallLib ... SHARED for it, which raises the count again.
!macro CorvelSharedFile SOURCE
  Push $0
  Push $1
  Corvel::Join "$OUTDIR" "${SOURCE}"
  Pop $0
  Corvel::Listed shared "$0"
  Pop $1
  SetOverwrite ifnewer
  File "${SOURCE}"
  SetOverwrite lastused
  ${If} $1 == "0"
    ClearErrors
    ReadRegDWORD $1 HKLM "${CORVEL_SHARED_DLLS}" "$0"
    ${If} ${Errors}
      StrCpy $1 0
    ${EndIf}
    IntOp $1 $1 + 1
    WriteRegDWORD HKLM "${CORVEL_SHARED_DLLS}" "$0" $1
  ${EndIf}
  Corvel::AddSharedFile "$0"
  !insertmacro _CorvelCheck
  Pop $1
  Pop $0
!macroend
!define CorvelSharedFile "!insertmacro CorvelSharedFile"

; Registry writes, recorded first: the levels of KEY and the value that are not there yet are
; listed for deletion; what was there before stays.
!macro CorvelWriteReg KIND ROOT KEY NAME VALUE
  Corvel::WillWriteValue "${ROOT}\${KEY}" "${NAME}"
  !insertmacro _CorvelCheck
  WriteReg${KIND} ${ROOT} "${KEY}" "${NAME}" "${VALUE}"
!macroend
!define CorvelWriteRegStr "!insertmacro CorvelWriteReg Str"
!define CorvelWriteRegExpandStr "!insertmacro CorvelWriteReg ExpandStr"
!define CorvelWriteRegDWORD "!insertmacro CorvelWriteReg DWORD"

; The Uninstall entry with every value the list of installed programs shows, all listed for
; removal, then the uninstaller itself, last.
!macro CorvelFinish
  Push $0
  Push $1
  StrCpy $0 "$CorvelUninstaller"
  Corvel::AddKey "${CORVEL_ROOT}\${CORVEL_UNINSTALL_KEY}" 1
  !insertmacro _CorvelCheck
  WriteRegStr ${CORVEL_ROOT} "${CORVEL_UNINSTALL_KEY}" "DisplayName" "${CORVEL_PRODUCT}"
  !ifdef CORVEL_VERSION
    WriteRegStr ${CORVEL_ROOT} "${CORVEL_UNINSTALL_KEY}" "DisplayVersion" "${CORVEL_VERSION}"
  !endif
  !ifdef CORVEL_PUBLISHER
    WriteRegStr ${CORVEL_ROOT} "${CORVEL_UNINSTALL_KEY}" "Publisher" "${CORVEL_PUBLISHER}"
  !endif
  !ifdef CORVEL_ICON
    WriteRegStr ${CORVEL_ROOT} "${CORVEL_UNINSTALL_KEY}" "DisplayIcon" "${CORVEL_ICON}"
  !endif
  WriteRegStr ${CORVEL_ROOT} "${CORVEL_UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  ${GetSize} "$INSTDIR" "/S=0K" $1 $0 $0
  StrCpy $0 "$CorvelUninstaller"
  WriteRegDWORD ${CORVEL_ROOT} "${CORVEL_UNINSTALL_KEY}" "EstimatedSize" $1
  WriteRegDWORD ${CORVEL_ROOT} "${CORVEL_UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD ${CORVEL_ROOT} "${CORVEL_UNINSTALL_KEY}" "NoRepair" 1
  WriteRegStr ${CORVEL_ROOT} "${CORVEL_UNINSTALL_KEY}" "UninstallString" '"$0" /REBOOTOK'
  WriteRegStr ${CORVEL_ROOT} "${CORVEL_UNINSTALL_KEY}" "QuietUninstallString" '"$0" /SILENT /MSICODES /RESTORE /REBOOTOK'
  !insertmacro _CorvelFinishValues DisplayName DisplayVersion Publisher DisplayIcon InstallLocation EstimatedSize
  !insertmacro _CorvelFinishValues NoModify NoRepair UninstallString QuietUninstallString "" ""
  Corvel::Write "$0"
  !insertmacro _CorvelCheck
  Pop $1
  Pop $0
!macroend
!define CorvelFinish "!insertmacro CorvelFinish"

!macro _CorvelFinishValue NAME
  !if "${NAME}" != ""
    Corvel::AddValue "${CORVEL_ROOT}\${CORVEL_UNINSTALL_KEY}" "${NAME}" 1
    !insertmacro _CorvelCheck
  !endif
!macroend
!macro _CorvelFinishValues A B C D E F
  !insertmacro _CorvelFinishValue "${A}"
  !insertmacro _CorvelFinishValue "${B}"
  !insertmacro _CorvelFinishValue "${C}"
  !insertmacro _CorvelFinishValue "${D}"
  !insertmacro _CorvelFinishValue "${E}"
  !insertmacro _CorvelFinishValue "${F}"
!macroend

!endif
