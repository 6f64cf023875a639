#include <cstdio>

int main() {
    std::fputs("usage: tessavox <command> [options]\n", stderr);
    return 2;
}
