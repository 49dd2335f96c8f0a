// Entry points declared __stdcall, where the callee pops the arguments: calls
// to the library's C functions would leave the stack unbalanced.
#include "platform/platform.h"
#undef CAPTURE_CALL
#define CAPTURE_CALL __stdcall

#include "capture/capture_library.cpp"
