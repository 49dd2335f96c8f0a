// The program's exit statuses.
#pragma once

enum ExitStatus : int {
    kExitSaved = 0,           // the picture was saved
    kExitUsage = 1,           // too few arguments, or -h/--help: the usage report was printed
    kExitSnapshotFailed = 2,  // no picture: a refused argument, no library or device,
                              // bad size, no frame, not saved
};
