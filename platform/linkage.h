// How this platform calls and exports a C function across a shared library's boundary.
#pragma once

// PLATFORM_C_CALL: the C calling convention, in which the caller pops the arguments. On 32-bit
// Windows a function without it may be compiled as stdcall or fastcall, and a call through a
// pointer of the other kind corrupts the stack.
// PLATFORM_EXPORT: makes a function visible outside its shared library.
#ifdef _WIN32
#define PLATFORM_C_CALL __cdecl
#define PLATFORM_EXPORT __declspec(dllexport)
#else
#define PLATFORM_C_CALL
#define PLATFORM_EXPORT __attribute__((visibility("default")))
#endif
