#pragma once
// Small text helpers for the receiver's messages.
#include <string>
#include <string_view>

namespace tessavox {

// `text` ending in a full stop (unless it already ends a sentence), so
// system and library messages read as the sentences the user sees.
std::string asSentence(std::string_view text);

}  // namespace tessavox
