/* The sample product's DLLs: the shared library (with the registration exports that a shared
 * DLL's uninstallation calls) and the system control library that the product replaces.
 * Built with SAMPLE_REGISTERS (the x64 product) the shared library's registration is real: it
 * writes its class key, which its unregistration removes, so that a test sees it run. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reason;
    (void)reserved;
    return TRUE;
}

#ifdef SAMPLE_SHARED
#ifdef SAMPLE_REGISTERS
#define CLASS_KEY "Software\\Classes\\CorvelSample.Common"
#define CLASS_NAME "Corvel Sample shared library"

__declspec(dllexport) HRESULT WINAPI DllRegisterServer(void) {
    HKEY key;
    LONG status = RegCreateKeyExA(HKEY_LOCAL_MACHINE, CLASS_KEY, 0, NULL, 0, KEY_SET_VALUE, NULL, &key, NULL);
    if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
    status = RegSetValueExA(key, NULL, 0, REG_SZ, (const BYTE *)CLASS_NAME, sizeof CLASS_NAME);
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status);
}

__declspec(dllexport) HRESULT WINAPI DllUnregisterServer(void) {
    LONG status = RegDeleteKeyA(HKEY_LOCAL_MACHINE, CLASS_KEY);
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(status);
}
#else
__declspec(dllexport) HRESULT WINAPI DllRegisterServer(void) { return S_OK; }
__declspec(dllexport) HRESULT WINAPI DllUnregisterServer(void) { return S_OK; }
#endif
#endif
