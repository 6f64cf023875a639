#pragma once
// Warning lists shown to the user: exact repeats removed, and from five
// distinct texts on only the first three plus "(+N more skipped items)".
#include <string>
#include <vector>

namespace tessavox {

std::vector<std::string> deduplicatedWarnings(const std::vector<std::string>& warnings);

}  // namespace tessavox
