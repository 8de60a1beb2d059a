/* What an NSIS 3 installer hands a plugin function, as NSIS documents its plugin interface.
 *
 * Every function a plugin exports is undecorated __cdecl:
 *   void Name(HWND parent, int string_size, TCHAR *variables, nsis_stack_entry **stack, nsis_extra *extra)
 * Arguments come on the stack, the first one on top; every entry is a GlobalAlloc block of
 * string_size characters after its link, and the one who pops it frees it. TCHAR is WCHAR in a
 * Unicode installer (x86-unicode, amd64-unicode) and char in an x86-ansi one. */
#ifndef CORVEL_NSIS_PLUGIN_H
#define CORVEL_NSIS_PLUGIN_H

#include <windows.h>

typedef struct nsis_stack_entry {
    struct nsis_stack_entry *next;
    TCHAR text[1];
} nsis_stack_entry;

/* The installer's flags, in NSIS's order. alter_reg_view is what SetRegView set: 0 for the
 * process's own view, KEY_WOW64_64KEY in a 32-bit installer after SetRegView 64,
 * KEY_WOW64_32KEY in a 64-bit one after SetRegView 32. all_user_var is SetShellVarContext
 * (1: all users), which SHCTX follows. */
typedef struct nsis_exec_flags {
    int autoclose;
    int all_user_var;
    int exec_error;
    int abort;
    int exec_reboot;
    int reboot_called;
    int cur_insttype;
    int plugin_api_version;
    int silent;
    int instdir_error;
    int rtl;
    int errlvl;
    int alter_reg_view;
    int status_update;
} nsis_exec_flags;

#define NSIS_PLUGIN_API_1_0 0x00010000

/* The messages a registered callback gets: NSIS_UNLOAD is the last, before the installer (or
 * uninstaller) ends and the plugin is freed. */
enum nsis_plugin_message { NSIS_UNLOAD = 0, NSIS_GUI_UNLOAD = 1 };
typedef UINT_PTR (*nsis_plugin_callback)(enum nsis_plugin_message message);

typedef struct nsis_extra {
    nsis_exec_flags *exec_flags;
    int(WINAPI *execute_code_segment)(int, HWND);
    void(WINAPI *validate_filename)(TCHAR *);
    /* 0 registered, 1 registered before, negative on failure. A registered plugin stays loaded
     * between calls until the installer ends. */
    int(WINAPI *register_plugin_callback)(HMODULE, nsis_plugin_callback);
} nsis_extra;

#endif
