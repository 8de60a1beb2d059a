// The uninstaller's process start, in three steps that a probe of their order can also call.
#pragma once

void RunStaticConstructors();
int RunEntryFunction();
void RunExitHandlers();

extern "C" void __stdcall CorvelProcessStart();
