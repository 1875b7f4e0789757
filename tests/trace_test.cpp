#include "debug.hpp"

#include <gtest/gtest.h>

#include <iostream>

namespace {

void level_three(int depth) {
    if (depth > 0) throw RuntimeError("three calls deep");
}

void level_two(int depth) { level_three(depth + 1); }

void level_one(int depth) { level_two(depth + 1); }

}  // namespace

TEST(FullStack, Experiment) {
    try {
        level_one(0);
    } catch (const Failure& f) {
        for (auto& fr : f.trace()) std::cout << fr.name() << " | " << fr.source_file() << ":" << fr.source_line() << "\n";
        std::cout << "----\n" << full_stack();
    }
}
