// Resource and control ids, shared by the code and the resource script. Include after
// <windows.h>: winuser.h gives IDC_NO to a cursor, here it is the No button.
#pragma once

#define IDI_APP 101
#define IDD_PROGRESS 102
#define IDD_DETAILS 103
#define IDD_SHARED_FILE 105
#define IDI_CHECK 111
#define IDB_BANNER 113

#define IDC_DETAILS_BUTTON 1000
#define IDC_STATUS 1001
#define IDC_SHARED_TEXT 1003
#define IDC_YES 1005
#undef IDC_NO
#define IDC_NO 1006
#define IDC_YES_TO_ALL 1007
#define IDC_NO_TO_ALL 1008
#define IDC_DETAILS_TEXT 1009
#define IDC_CHECK_REGISTRY 1010
#define IDC_CHECK_DIRECTORIES 1011
#define IDC_CHECK_FILES 1012
#define IDC_CHECK_BACKUPS 1013
#define IDC_CHECK_SHARED 1014
#define IDC_TITLE 1016
#define IDC_CLOSE 1017
