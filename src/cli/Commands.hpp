#pragma once
#include <string>
#include <vector>

namespace tessavox::cli {

// Each returns the process exit status; errors are thrown as UsageError or
// CommandError (CommandLine.hpp).
int runScan(const std::vector<std::string>& args);
int runInspect(const std::vector<std::string>& args);
int runSampleLibrary(const std::vector<std::string>& args);
int runReceive(const std::vector<std::string>& args);
int runSend(const std::vector<std::string>& args);
int runBrowse(const std::vector<std::string>& args);
int runUnpack(const std::vector<std::string>& args);
int runPack(const std::vector<std::string>& args);

}  // namespace tessavox::cli
