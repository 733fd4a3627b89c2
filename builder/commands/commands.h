// The subcommands of ondrix-sfx.  Each takes the arguments after its name and
// returns the exit status: for build and info 0 ok, 1 failure, 2 usage error;
// for test and extract the statuses their usage texts list (0 extracted,
// 1 cancelled, 2 usage error, 3 aborted by an error, 4 damaged or no
// self-extracting file).
#pragma once

#include <string>
#include <vector>

namespace ondrix {

int RunBuildCommand(const std::vector<std::string>& args);
int RunInfoCommand(const std::vector<std::string>& args);
int RunTestCommand(const std::vector<std::string>& args);
int RunExtractCommand(const std::vector<std::string>& args);

// "ondrix-sfx 1.0.0": the program and the product's version, the one the
// stub's About box shows.
std::string VersionText();

// Prints "ondrix-sfx: <message>" on stderr.
void PrintError(const std::string& message);
void PrintWarning(const std::string& message);

}  // namespace ondrix
