// Entry points declared __fastcall, which passes the first two arguments in
// registers: the library's C functions would read them from the stack.
#define CAPTURE_CALL __fastcall

#include "capture_interface/capture_interface.h"
