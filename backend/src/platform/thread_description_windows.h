#pragma once
// Thread names (Windows 10 1607 and later). kernel32 exports them and mingw-w64's import library
// has them, but its headers (10.0) do not declare them. Include after <windows.h>.

extern "C" {
__declspec(dllimport) HRESULT WINAPI SetThreadDescription(HANDLE thread, PCWSTR description);
__declspec(dllimport) HRESULT WINAPI GetThreadDescription(HANDLE thread, PWSTR* description);
}
