#pragma once

// EXPECT_THROW_MSG(statement, expected_exception, expected_message) passes
// when the statement throws expected_exception, or a type derived from it,
// whose what() is exactly expected_message. EXPECT_THROW_MSG_THAT does the
// same with a matcher for the message, such as StartsWith or HasSubstr. On a
// failure both say what was thrown instead, or that nothing was. Further
// text can be streamed into either, as into any EXPECT_ assertion.

#include <boost/core/demangle.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <exception>
#include <sstream>
#include <string>
#include <typeinfo>

namespace kelo2 {

// What an exception is, for a failure message: its type and its what().
inline std::string describe_exception(const std::exception_ptr& thrown) {
    try {
        std::rethrow_exception(thrown);
    } catch (const std::exception& e) {
        return boost::core::demangle(typeid(e).name()) + " with message \"" + e.what() + "\"";
    } catch (...) {
        return "something that is not a std::exception";
    }
}

// Whether statement throws an Exception whose message the matcher accepts.
template <typename Exception, typename Statement, typename MessageMatcher>
testing::AssertionResult throws_with_message(Statement&& statement, const char* statement_text,
                                             const char* exception_text,
                                             const MessageMatcher& message_matcher) {
    const testing::Matcher<const std::string&> matcher =
        testing::SafeMatcherCast<const std::string&>(message_matcher);
    std::ostringstream expected;
    expected << "Expected: " << statement_text << " throws " << exception_text
             << " with a message that ";
    matcher.DescribeTo(&expected);
    expected << "\n  Actual: it ";

    std::exception_ptr thrown;
    try {
        statement();
    } catch (...) {
        thrown = std::current_exception();
    }
    if (!thrown) {
        return testing::AssertionFailure() << expected.str() << "throws nothing";
    }
    try {
        std::rethrow_exception(thrown);
    } catch (const Exception& e) {
        const std::string message = e.what();
        testing::StringMatchResultListener why;
        if (matcher.MatchAndExplain(message, &why)) {
            return testing::AssertionSuccess();
        }
        return testing::AssertionFailure()
               << expected.str() << "throws " << describe_exception(thrown)
               << (why.str().empty() ? "" : ", " + why.str());
    } catch (...) {
        return testing::AssertionFailure()
               << expected.str() << "throws " << describe_exception(thrown);
    }
}

}  // namespace kelo2

#define EXPECT_THROW_MSG_THAT(statement, expected_exception, message_matcher)              \
    switch (0)                                                                             \
    case 0:                                                                                \
    default:                                                                               \
        if (const ::testing::AssertionResult kelo2_thrown =                                \
                ::kelo2::throws_with_message<expected_exception>(                          \
                    [&] { statement; }, #statement, #expected_exception, message_matcher)) \
            ;                                                                              \
        else                                                                               \
            ADD_FAILURE() << kelo2_thrown.message()

#define EXPECT_THROW_MSG(statement, expected_exception, expected_message) \
    EXPECT_THROW_MSG_THAT(statement, expected_exception,                  \
                          ::testing::Eq(std::string(expected_message)))
