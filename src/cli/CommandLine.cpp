#include "cli/CommandLine.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "MacCompanion/platform/Paths.hpp"

namespace tessavox::cli {
namespace fs = std::filesystem;

bool ParsedArguments::has(std::string_view flag) const {
    return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

std::optional<std::string> ParsedArguments::value(const std::string& name) const {
    auto it = values.find(name);
    if (it == values.end()) {
        return std::nullopt;
    }
    return it->second;
}

ParsedArguments parseArguments(const std::vector<std::string>& args,
                               const std::vector<std::string>& valueOptions,
                               const std::vector<std::string>& flagOptions) {
    ParsedArguments out;
    auto isIn = [](const std::vector<std::string>& v, const std::string& s) {
        return std::find(v.begin(), v.end(), s) != v.end();
    };
    bool onlyPositional = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (onlyPositional || a.empty() || a[0] != '-' || a == "-") {
            out.positional.push_back(a);
            continue;
        }
        if (a == "--") {
            onlyPositional = true;
            continue;
        }
        std::string name = a;
        std::optional<std::string> inlineValue;
        if (auto eq = a.find('='); eq != std::string::npos) {
            name = a.substr(0, eq);
            inlineValue = a.substr(eq + 1);
        }
        if (name == "-h") {
            name = "--help";
        }
        if (isIn(valueOptions, name)) {
            if (inlineValue) {
                out.values[name] = *inlineValue;
            } else if (i + 1 < args.size()) {
                out.values[name] = args[++i];
            } else {
                throw UsageError{"The option " + name + " needs a value."};
            }
        } else if (isIn(flagOptions, name) || name == "--help") {
            if (inlineValue) {
                throw UsageError{"The option " + name + " takes no value."};
            }
            out.flags.push_back(name);
        } else {
            throw UsageError{"Unknown option " + a + "."};
        }
    }
    return out;
}

HostEnvironment environmentFrom(const ParsedArguments& args) {
    HostEnvironment env = HostEnvironment::fromProcess();
    auto folder = [](const std::string& option, const std::string& dir) {
        if (!paths::isDirectory(dir)) {
            throw CommandError{"The folder given to " + option + " (" + dir + ") does not exist."};
        }
        return fs::absolute(dir).lexically_normal();
    };
    if (auto home = args.value("--home")) {
        env = env.withHome(folder("--home", *home));
    }
    if (auto root = args.value("--mac-root")) {
        env = env.withSystemRoot(folder("--mac-root", *root));
    }
    return env;
}

Progress::Progress() : enabled_(::isatty(STDERR_FILENO) == 1) {}

Progress::~Progress() { finish(); }

void Progress::update(std::string_view label, std::size_t done, std::size_t total) {
    if (!enabled_) {
        return;
    }
    constexpr int kWidth = 24;
    const int filled = total ? static_cast<int>(kWidth * done / total) : 0;
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.resize(kWidth, '-');
    std::fprintf(stderr, "\r\033[K%.*s [%s] %zu/%zu", static_cast<int>(label.size()), label.data(),
                 bar.c_str(), done, total);
    std::fflush(stderr);
    shown_ = true;
}

void Progress::finish() {
    if (enabled_ && shown_) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        shown_ = false;
    }
}

void printJson(const nlohmann::json& j) {
    // File names need not be valid UTF-8; never let one abort the output.
    std::cout << j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
}

void printJsonLine(const nlohmann::json& j) {
    std::cout << j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
}

std::size_t displayWidth(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s) {
        if ((c & 0xC0) != 0x80) {
            ++n;
        }
    }
    return n;
}

}  // namespace tessavox::cli
