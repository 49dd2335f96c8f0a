// Entry points declared __stdcall, where the callee pops the arguments: calls
// to the library's C functions would leave the stack unbalanced.
#define CAPTURE_CALL __stdcall

#include "capture_interface/capture_interface.h"
