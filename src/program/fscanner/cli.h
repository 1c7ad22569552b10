// The two readers of the command line behind parseArguments.
#pragma once

#include "settings.h"

// Reads a command line made only of paths and the plain forms of the options most queries use.
// False, with *settings untouched, for anything else: that is the full reader's to read.
bool parseCommonCommandLine(int argc, char** argv, Settings* settings);

// Reads any command line, as parseArguments does, reporting help, version and usage errors.
bool parseFullCommandLine(int argc, char** argv, Settings* settings, int* exitCode);
