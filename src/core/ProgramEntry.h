#pragma once
// The process driver: options, diagnostics log, one run per control file.
int KavroMain(int argc, char** argv);
