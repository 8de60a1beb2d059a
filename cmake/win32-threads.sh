#!/bin/sh
# Compiler and link launcher: runs the command with mingw-w64's win32 thread model instead of
# the posix one. The posix model's thread library imports functions that Windows before XP and
# Vista lack (GetTickCount64, AddVectoredExceptionHandler, TryEnterCriticalSection), which a
# program meant for the oldest systems must not import. Programs built this way use no C++
# threads.
compiler=$1
shift
exec "$(echo "$compiler" | sed 's/-posix$/-win32/')" "$@"
