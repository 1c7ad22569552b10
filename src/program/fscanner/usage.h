// How fscanner answers a usage error: the line that names the fault, then this one.
#pragma once

constexpr const char kUsageHint[] = "Try 'fscanner --help'.\n";
