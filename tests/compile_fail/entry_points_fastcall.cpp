// Entry points declared __fastcall, which passes the first two arguments in
// registers: the library's C functions would read them from the stack.
#include "platform/platform.h"
#undef CAPTURE_CALL
#define CAPTURE_CALL __fastcall

#include "capture/capture_library.cpp"
