// Module descriptions come from any plug-in bundle on the disk: the JSON5
// reader and the metadata step that walks its result must take anything.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "MacCompanion/scanner/AuthoritativeMetadata.hpp"
#include "MacCompanion/scanner/ModuleDescription.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = tessavox::parseJSON5(text);
    if (parsed && parsed->is_object()) {
        for (const bool nameSaysEffect : {false, true}) {
            tessavox::AuthoritativeMetadata metadata;
            tessavox::MacPluginScanner::applyModuleDescription(*parsed, nameSaysEffect, metadata);
        }
    }
    return 0;
}
