// corvel-pack's commands, each given the arguments after its name; each gives the exit code.
#pragma once

int WriteCommand(int argc, char** argv);
int InspectCommand(int argc, char** argv);
int ScanCommand(int argc, char** argv);
