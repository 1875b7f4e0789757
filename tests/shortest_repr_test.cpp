/*
 * Pins down the text form of doubles from two sides: a table fixes the exact text, above all where
 * the notation changes, and seeded random values must come back from strtod as the same value.
 */
#include "base/shortest_repr.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace kelo2 {

namespace {

TEST(ShortestRepr, WritesThePointOrTheExponentByMagnitude) {
    // Exponents start below 0.0001 and from 1e16 on. The nextafter value and 9999999999999998.0
    // are the closest doubles beneath those two limits.
    const std::vector<std::pair<double, std::string>> cases = {
        {1.081416, "1.081416"},
        {0.25812, "0.25812"},
        {7.797692, "7.797692"},
        {2.0, "2.0"},
        {0.0, "0.0"},
        {1e-05, "1e-05"},
        {9.9e-05, "9.9e-05"},
        {0.0001, "0.0001"},
        {std::nextafter(0.0001, 0.0), "9.999999999999999e-05"},
        {0.00012, "0.00012"},
        {0.1 + 0.2, "0.30000000000000004"},
        {123456.789, "123456.789"},
        {1e15, "1000000000000000.0"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e16, "1e+16"},
        {1.5e16, "1.5e+16"},
        {1e100, "1e+100"},
        {1.5e-300, "1.5e-300"},
        {5e-324, "5e-324"},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(shortest_repr(value), expected);
    }
}

TEST(ShortestRepr, ReadsBackAsTheSameDouble) {
    std::mt19937_64 random(11);
    std::uniform_real_distribution<double> exponent(-10, 20);
    std::uniform_real_distribution<double> mantissa(1, 10);
    for (int i = 0; i < 10000; ++i) {
        // The floored exponents run from -10 to 19, so the values cross both limits of the
        // notation.
        const double value = mantissa(random) * std::pow(10.0, std::floor(exponent(random)));
        const std::string text = shortest_repr(value);
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
    }
}

}  // namespace

}  // namespace kelo2
