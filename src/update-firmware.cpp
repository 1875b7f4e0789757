#include "debug.hpp"

#include <iostream>

int main() {
    std::cout << "not yet\n";
    return 0;
}
