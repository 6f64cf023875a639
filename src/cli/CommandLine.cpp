#include "cli/CommandLine.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "MacCompanion/platform/Paths.hpp"
#include "cli/TerminalText.hpp"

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
        if (a.empty()) {
            throw UsageError{"An argument is empty; name a file, a folder or a plug-in."};
        }
        if (onlyPositional || a[0] != '-' || a == "-") {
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
            if (out.values[name].empty()) {
                throw UsageError{"The option " + name + " needs a value that is not empty."};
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
        std::error_code ec;
        if (fs::exists(dir, ec) && !paths::isDirectory(dir)) {
            throw CommandError{"The path given to " + option + " (" + dir + ") is not a folder."};
        }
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

ProgressLine::ProgressLine() : enabled_(::isatty(STDERR_FILENO) == 1) {}

ProgressLine::~ProgressLine() { clear(); }

void ProgressLine::show(std::string_view text) {
    std::lock_guard lock(mutex_);
    if (!enabled_ || silenced_) {
        return;
    }
    // One column short of the width: a line that fills the last column
    // makes some terminals wrap, and the next update would then stack up.
    const std::size_t columns = terminalColumns(STDERR_FILENO);
    const std::string fitted = fitToWidth(text, columns > 1 ? columns - 1 : columns);
    std::fprintf(stderr, "\r\033[K%s", fitted.c_str());
    std::fflush(stderr);
    shown_ = true;
}

void ProgressLine::clearLocked() {
    if (enabled_ && shown_) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        shown_ = false;
    }
}

void ProgressLine::clear() {
    std::lock_guard lock(mutex_);
    clearLocked();
}

void ProgressLine::announce(std::string_view sentence) {
    std::lock_guard lock(mutex_);
    clearLocked();
    silenced_ = true;
    std::fprintf(stderr, "%.*s\n", static_cast<int>(sentence.size()), sentence.data());
    std::fflush(stderr);
}

std::string progressBar(double fraction) {
    constexpr int kWidth = 24;
    const int filled = std::clamp(static_cast<int>(fraction * kWidth), 0, kWidth);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.resize(kWidth, '-');
    return "[" + bar + "]";
}

void Progress::update(std::string_view label, std::size_t done, std::size_t total) {
    if (!line_.enabled()) {
        return;
    }
    const double fraction = total ? static_cast<double>(done) / static_cast<double>(total) : 0.0;
    line_.show(std::string(label) + " " + progressBar(fraction) + " " + std::to_string(done) + "/" +
               std::to_string(total));
}

void printJson(const nlohmann::json& j) {
    // File names need not be valid UTF-8; never let one abort the output.
    std::cout << j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
}

void printJsonLine(const nlohmann::json& j) {
    std::cout << j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
}

}  // namespace tessavox::cli
