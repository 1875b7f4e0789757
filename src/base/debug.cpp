#include "base/debug.hpp"

#include "base/path_text.hpp"
#include "os/executable_path.hpp"

#include <boost/core/demangle.hpp>
#include <fmt/format.h>
#if defined(__linux__)
#include <backtrace.h>

#include <cstdint>
#endif

#include <algorithm>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <iterator>
#include <system_error>
#include <fstream>
#include <map>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

namespace kelo2 {

Failure::Failure(const std::string& message) : std::runtime_error(message) {}

std::string hint_of(const std::exception& failure) {
    const auto* ours = dynamic_cast<const Failure*>(&failure);
    return ours != nullptr ? ours->hint() : std::string();
}

namespace {

// One call of a trace, as the debug information describes it.
struct Call {
    std::string function;
    std::string file;      // empty when unknown
    std::size_t line = 0;  // 0 when unknown
};

using Calls = std::vector<Call>;

// The function name as a reader wants it: without the suffixes of split or
// specialised copies (" [clone .cold]", or "main.cold" for a name that is not
// mangled), and with std::string under its usual name.
std::string readable(std::string name) {
    const std::size_t clone = name.find(name.find('(') == std::string::npos ? "." : " [clone ");
    if (clone != std::string::npos)
        name.erase(clone);
    static const std::string long_string =
        "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >";
    for (std::size_t at = name.find(long_string); at != std::string::npos;
         at = name.find(long_string, at)) {
        name.replace(at, long_string.size(), "std::string");
    }
    return name;
}

#if defined(__linux__)
void ignore_error(void*, const char*, int) {}

// libbacktrace finds the executable through /proc on its own, which a bare
// chroot lacks: this state reads the file that executable_path names. Made
// once, for use by every thread; null when the file is not known.
backtrace_state* debug_information() {
    static const std::string executable = [] {
        try {
            return executable_path().string();
        } catch (const Failure&) {
            return std::string();
        }
    }();
    static backtrace_state* const state =
        executable.empty() ? nullptr
                           : backtrace_create_state(executable.c_str(), 1, ignore_error, nullptr);
    return state;
}

// The function, file and line of code address: the function from the symbol
// table (its linkage name tells its scope and parameters), the place from the
// debug information; empty where neither is known.
Call locate(const void* address) {
    Call call;
    backtrace_state* const state = debug_information();
    if (state == nullptr)
        return call;
    const auto pc = reinterpret_cast<std::uintptr_t>(address);
    const auto take_place = [](void* data, std::uintptr_t, const char* file, int line,
                               const char* function) {
        Call& found = *static_cast<Call*>(data);
        if (file != nullptr)
            found.file = file;
        if (function != nullptr && found.function.empty())
            found.function = function;
        found.line = line > 0 ? static_cast<std::size_t>(line) : 0;
        return 0;
    };
    const auto take_symbol = [](void* data, std::uintptr_t, const char* symbol, std::uintptr_t,
                                std::uintptr_t) {
        if (symbol != nullptr)
            static_cast<Call*>(data)->function = symbol;
    };
    backtrace_syminfo(state, pc, take_symbol, ignore_error, &call);
    backtrace_pcinfo(state, pc, take_place, ignore_error, &call);
    if (!call.function.empty())
        call.function = readable(boost::core::demangle(call.function.c_str()));
    return call;
}
#else
Call locate(const void* address) {
    const boost::stacktrace::frame frame(address);
    return {readable(frame.name()), frame.source_file(), frame.source_line()};
}
#endif

// The calls of a trace, innermost first. Each entry holds a return address,
// which may already belong to the next line or function, so the call's place
// is looked up one byte before it.
Calls resolve(const boost::stacktrace::stacktrace& trace) {
    Calls calls;
    for (const boost::stacktrace::frame& entry : trace) {
        const auto* address = static_cast<const char*>(entry.address());
        Call call = locate(address == nullptr ? address : address - 1);
        if (call.function.empty())
            call.function = fmt::format("{}", entry.address());
        calls.push_back(std::move(call));
    }
    return calls;
}

// The function's qualified name without its parameters.
std::string_view qualified_name(const Call& call) {
    return std::string_view(call.function).substr(0, call.function.find('('));
}

// Drops the innermost calls for which drop holds.
template <class Predicate>
Calls drop_innermost(Calls calls, Predicate drop) {
    std::size_t first = 0;
    while (first < calls.size() && drop(calls[first])) ++first;
    calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(first));
    return calls;
}

bool is_tracing(const Call& call) { return call.function.starts_with("boost::stacktrace::"); }

// The calls from outermost (`main`, or a thread's own function) down to the
// innermost one, outermost first. The calls of the platform's start-up code,
// outside it, are left out.
Calls from_outermost(const Calls& innermost_first, std::string_view outermost) {
    auto end = innermost_first.begin();
    while (end != innermost_first.end() && qualified_name(*end) != outermost) ++end;
    if (end != innermost_first.end())
        ++end;
    return Calls(std::make_reverse_iterator(end), innermost_first.rend());
}

// The calls through which failure was raised, from outermost down to the
// raising call; the constructors of the failure itself are left out.
Calls raising_calls(const Failure& failure, std::string_view outermost) {
    // Constructors inherited from Failure bear its name ("RuntimeError::Failure").
    const std::string type = boost::core::demangle(typeid(failure).name());
    const std::size_t scope = type.rfind("::");
    const std::string own_constructor =
        type + "::" + (scope == std::string::npos ? type : type.substr(scope + 2));
    const auto is_construction = [&](const Call& call) {
        const std::string_view name = qualified_name(call);
        return is_tracing(call) || name.ends_with("::Failure") || name == own_constructor;
    };
    return from_outermost(drop_innermost(resolve(failure.trace()), is_construction), outermost);
}

// Lines of source files, read once per trace.
class SourceLines {
public:
    // The line, stripped of surrounding blanks; empty when the file cannot be read.
    std::string line(const std::string& file, std::size_t number) {
        const std::vector<std::string>& lines = _lines(file);
        if (number == 0 || number > lines.size())
            return {};
        const std::string& text = lines[number - 1];
        const std::size_t begin = text.find_first_not_of(" \t\r");
        if (begin == std::string::npos)
            return {};
        const std::size_t end = text.find_last_not_of(" \t\r");
        return text.substr(begin, end + 1 - begin);
    }

private:
    const std::vector<std::string>& _lines(const std::string& file) {
        const auto found = _files.find(file);
        if (found != _files.end())
            return found->second;
        std::vector<std::string>& lines = _files[file];
        std::ifstream in(file);
        if (!in && std::filesystem::path(file).is_relative()) {
            in.open(std::filesystem::path(KELO2_SOURCE_DIR) / file);
        }
        for (std::string text; std::getline(in, text);) lines.push_back(text);
        return lines;
    }

    std::map<std::string, std::vector<std::string>> _files;
};

void append_calls(std::string& text, const Calls& calls, SourceLines& sources) {
    for (const Call& call : calls) {
        text += fmt::format("  File \"{}\"", call.file.empty() ? "<unknown>" : call.file);
        if (call.line != 0)
            text += fmt::format(", line {}", call.line);
        text += fmt::format(", in {}\n", call.function);
        if (call.file.empty())
            continue;
        const std::string source = sources.line(call.file, call.line);
        if (!source.empty())
            text += "    " + source + "\n";
    }
}

}  // namespace

std::string full_stack(std::string_view outermost) {
    const std::exception_ptr handled = std::current_exception();

    // The current calls, less this one and, while a failure is handled, less
    // the call in which the handler runs: the failure's own calls begin there.
    Calls current = drop_innermost(resolve(boost::stacktrace::stacktrace()), is_tracing);
    if (!current.empty())
        current.erase(current.begin());
    current = from_outermost(current, outermost);
    if (handled && !current.empty())
        current.pop_back();

    std::string text = "Traceback (most recent call last):\n";
    SourceLines sources;
    append_calls(text, current, sources);
    if (!handled)
        return text;

    std::string kind;
    std::string message;
    try {
        std::rethrow_exception(handled);
    } catch (const Failure& failure) {
        kind = failure.kind();
        message = failure.what();
        Calls raised = raising_calls(failure, outermost);
        const std::size_t shared = std::min(current.size(), raised.size());
        raised.erase(raised.begin(), raised.begin() + static_cast<std::ptrdiff_t>(shared));
        append_calls(text, raised, sources);
    } catch (const std::exception& failure) {
        kind = boost::core::demangle(typeid(failure).name());
        message = failure.what();
    } catch (...) {
        kind = "unknown failure";
    }
    text += message.empty() ? kind + "\n" : kind + ": " + message + "\n";
    return text;
}

std::string file_error(int error_number, const std::filesystem::path& path) {
    return fmt::format("[Errno {}] {}: '{}'", error_number,
                       std::generic_category().message(error_number), path_text(path));
}

}  // namespace kelo2
