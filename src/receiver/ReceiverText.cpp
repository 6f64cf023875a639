#include "receiver/ReceiverText.hpp"

namespace tessavox {

std::string asSentence(std::string_view text) {
    std::string sentence(text);
    if (sentence.empty()) {
        return sentence;
    }
    const char last = sentence.back();
    if (last != '.' && last != '!' && last != '?') {
        sentence += '.';
    }
    return sentence;
}

}  // namespace tessavox
