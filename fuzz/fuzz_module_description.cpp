// Module descriptions come from any plug-in bundle on the disk: the JSON5
// reader and the metadata step that walks its result must take anything, and
// nothing the reader accepts may nest deeper than its limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "MacCompanion/scanner/AuthoritativeMetadata.hpp"
#include "MacCompanion/scanner/ModuleDescription.hpp"

namespace {

constexpr int kMaxNesting = 128;

// Iterative, so that a deep tree shows up as a finding instead of a crash here.
int nestingDepth(const nlohmann::json& root) {
    int deepest = 0;
    std::vector<std::pair<const nlohmann::json*, int>> pending{{&root, 1}};
    while (!pending.empty()) {
        const auto [value, depth] = pending.back();
        pending.pop_back();
        if (!value->is_structured()) {
            continue;
        }
        deepest = std::max(deepest, depth);
        for (const auto& child : *value) {
            pending.emplace_back(&child, depth + 1);
        }
    }
    return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = tessavox::parseJSON5(text);
    if (!parsed) {
        return 0;
    }
    if (nestingDepth(*parsed) > kMaxNesting) {
        std::abort();
    }
    if (parsed->is_object()) {
        for (const bool nameSaysEffect : {false, true}) {
            tessavox::AuthoritativeMetadata metadata;
            tessavox::MacPluginScanner::applyModuleDescription(*parsed, nameSaysEffect, metadata);
        }
    }
    return 0;
}
