// The documents stay true to the command line: every update-firmware command
// that README.md, CONTRIBUTING.md, docs/*.md, the READMEs of bench/ and of the
// simulator, and the manual page's examples show (in a code block or a code
// span), and every option that the pages for the people who run the program
// mention, is one that the program's option parser takes; the usage errors
// that they show as such are refused with the message they quote; and the
// README's help text is the program's own.
#include "cli/options.hpp"
#include "os/text_file.hpp"
#include "serial/serial_device.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace kelo2 {

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

const std::filesystem::path source_dir = KELO2_SOURCE_DIR;

// A command line, or the options of one, as a document shows it.
struct Example {
    std::string where;              // "docs/usage.md:42"
    std::string text;               // as the document shows it
    std::vector<std::string> args;  // what follows the program's name
};

// The values that the parser checks, where a document shows them by the name
// that the help text gives them.
std::string sample_value(const std::string& word) { return word == "RATE" ? "3000000" : word; }

bool is_program(const std::string& word) {
    const std::string name = word.substr(word.find_last_of('/') + 1);
    return name == "update-firmware" || name == "update-firmware.exe";
}

// Whether a word ends the command's arguments: a comment, a redirection, a
// pipe, or the next command.
bool ends_command(const std::string& word) {
    const bool placeholder = word.size() > 2 && word.front() == '<' && word.back() == '>';
    return !placeholder && (word.find_first_of("#|<>&;") == 0 || word.starts_with("2>"));
}

// The words of a shell command line up to the end of the command, quotes
// taken off; a placeholder such as "<its device>" is one word. A value that
// the help text names (RATE) becomes one the parser takes.
std::vector<std::string> shell_words(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    const auto end_word = [&] {
        if (in_word)
            words.push_back(word);
        word.clear();
        in_word = false;
    };
    for (std::size_t at = 0; at < line.size(); ++at) {
        const char c = line[at];
        if (c == ' ' || c == '\t') {
            end_word();
        } else if ((c == '\'' || c == '"') && line.find(c, at + 1) != std::string::npos) {
            const std::size_t close = line.find(c, at + 1);
            word += line.substr(at + 1, close - at - 1);
            in_word = true;
            at = close;
        } else if (c == '<' && !in_word && line.find('>', at) != std::string::npos &&
                   at + 1 < line.size() && line[at + 1] != ' ') {
            const std::size_t close = line.find('>', at);
            word += line.substr(at, close - at + 1);
            in_word = true;
            at = close;
        } else {
            word += c;
            in_word = true;
        }
    }
    end_word();
    std::vector<std::string> command;
    for (const std::string& each : words) {
        if (ends_command(each))
            break;
        const std::size_t equals = each.find('=');
        command.push_back(equals == std::string::npos || !each.starts_with("--")
                              ? sample_value(each)
                              : each.substr(0, equals + 1) + sample_value(each.substr(equals + 1)));
    }
    return command;
}

// The update-firmware commands of one line of shell: at its start, or after
// a comment sign ("# or: update-firmware ..."), a pipe, "&&", ";" or sudo.
void commands_in_line(const std::string& where, const std::string& line,
                      std::vector<Example>& examples) {
    std::vector<std::string> words;
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at < line.size();) {
        const std::size_t start = line.find_first_not_of(" \t", at);
        if (start == std::string::npos)
            break;
        const std::size_t end = std::min(line.find_first_of(" \t", start), line.size());
        words.push_back(line.substr(start, end - start));
        starts.push_back(start);
        at = end;
    }
    static const std::vector<std::string> before_command = {"#", "or:", "|",   "&&",
                                                            ";", "$",   "sudo"};
    for (std::size_t index = 0; index < words.size(); ++index) {
        const bool at_start = index == 0 || std::find(before_command.begin(), before_command.end(),
                                                      words[index - 1]) != before_command.end();
        if (at_start && is_program(words[index])) {
            const std::string rest = line.substr(starts[index] + words[index].size());
            std::string shown = line.substr(starts[index]);
            if (const std::size_t comment = shown.find(" #"); comment != std::string::npos)
                shown.erase(comment);
            shown.erase(shown.find_last_not_of(" \t") + 1);
            examples.push_back({where, shown, shell_words(rest)});
        }
    }
}

// Whether a code span names options: "--fast", "-p DEVICE", "--fast --baud 3000000".
bool is_options(const std::string& text) {
    const std::size_t dashes = text.starts_with("--") ? 2 : text.starts_with("-") ? 1 : 0;
    return dashes > 0 && text.size() > dashes &&
           std::isalpha(static_cast<unsigned char>(text[dashes]));
}

// The examples of one Markdown page: the command lines of its code blocks,
// and its code spans that hold a command (and, with options, those that
// hold options alone). A span may run on over a line end, within its
// paragraph.
std::vector<Example> markdown_examples(const std::string& name, const std::string& text,
                                       bool with_options) {
    std::vector<Example> examples;
    std::string paragraph;
    std::vector<int> line_of;  // the line of each character of the paragraph
    const auto end_paragraph = [&] {
        for (std::size_t open = paragraph.find('`'); open != std::string::npos;) {
            const std::size_t close = paragraph.find('`', open + 1);
            if (close == std::string::npos)
                break;
            const std::string span = paragraph.substr(open + 1, close - open - 1);
            const std::string where = name + ":" + std::to_string(line_of[open]);
            if (is_options(span) && with_options) {
                examples.push_back({where, span, shell_words(span)});
            } else if (const std::vector<std::string> words = shell_words(span);
                       !words.empty() && is_program(words.front())) {
                examples.push_back({where, span, {words.begin() + 1, words.end()}});
            }
            open = paragraph.find('`', close + 1);
        }
        paragraph.clear();
        line_of.clear();
    };
    bool in_block = false;
    int number = 0;
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        ++number;
        const std::string trimmed = line.substr(std::min(line.find_first_not_of(' '), line.size()));
        if (trimmed.starts_with("```")) {
            end_paragraph();
            in_block = !in_block;
        } else if (in_block) {
            commands_in_line(name + ":" + std::to_string(number), trimmed, examples);
        } else if (trimmed.empty()) {
            end_paragraph();
        } else {
            if (!paragraph.empty()) {
                paragraph += ' ';
                line_of.push_back(number);
            }
            paragraph += trimmed;
            line_of.insert(line_of.end(), trimmed.size(), number);
        }
        if (end == text.size())
            break;
    }
    end_paragraph();
    return examples;
}

// The commands of a manual page: its bold lines (".B update-firmware \-l").
std::vector<Example> manual_page_examples(const std::string& name, const std::string& text) {
    std::vector<Example> examples;
    int number = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string line = text.substr(at, end - at);
        at = end + 1;
        ++number;
        if (!line.starts_with(".B "))
            continue;
        line.erase(0, 3);
        for (std::size_t dash = line.find("\\-"); dash != std::string::npos;
             dash = line.find("\\-", dash)) {
            line.erase(dash, 1);
        }
        commands_in_line(name + ":" + std::to_string(number), line, examples);
    }
    return examples;
}

// The pages of the repository and whether their options are checked too:
// the pages for the people who run the program; the others name the options
// of other programs (cmake, the scripts, the simulator) as well.
struct Page {
    std::string name;  // relative to the source folder
    bool with_options;
};

std::vector<Page> pages() {
    std::vector<Page> found = {{"README.md", true},
                               {"CONTRIBUTING.md", false},
                               {"bench/README.md", false},
                               {"tools/kelo2-sim/README.md", false}};
    for (const auto& entry : std::filesystem::directory_iterator(source_dir / "docs")) {
        const std::string file = entry.path().filename().string();
        if (entry.path().extension() == ".md")
            found.push_back({"docs/" + file, file == "usage.md" || file == "install.md"});
    }
    std::sort(found.begin(), found.end(),
              [](const Page& a, const Page& b) { return a.name < b.name; });
    return found;
}

const std::string manual_page = "packaging/linux/update-firmware.1";

std::vector<Example> every_example() {
    std::vector<Example> examples;
    for (const Page& page : pages()) {
        const std::vector<Example> more =
            markdown_examples(page.name, read_text_file(source_dir / page.name), page.with_options);
        examples.insert(examples.end(), more.begin(), more.end());
    }
    const std::vector<Example> more =
        manual_page_examples(manual_page, read_text_file(source_dir / manual_page));
    examples.insert(examples.end(), more.begin(), more.end());
    return examples;
}

// What the parser says of an example's arguments: empty when it takes them
// (the help option too), else its error message. Options alone that want a
// value ("`--baud`" in a sentence) are given one.
std::string parse_error(const std::vector<std::string>& args, bool options_alone) {
    const OptionParser parser = make_option_parser();
    try {
        parser.parse(args);
        return "";
    } catch (const ExitRequest& request) {
        if (request.status() == 0)
            return "";
        const std::string error = request.text().substr(request.text().find("error: ") + 7);
        // "option '--baud' needs a RATE value"
        if (const std::size_t needs = error.find(" needs a ");
            options_alone && needs != std::string::npos && !args.empty() &&
            args.back().starts_with("-")) {
            const std::size_t from = needs + 9;
            std::vector<std::string> with_value = args;
            with_value.push_back(sample_value(error.substr(from, error.find(' ', from) - from)));
            return parse_error(with_value, false);
        }
        return error.substr(0, error.find_last_not_of('\n') + 1);
    }
}

// One line per example that the parser refuses: where, what, and why.
std::vector<std::string> refused(const std::vector<Example>& examples) {
    std::vector<std::string> faults;
    for (const Example& example : examples) {
        const bool options_alone = is_options(example.text);
        if (const std::string error = parse_error(example.args, options_alone); !error.empty())
            faults.push_back(example.where + ": `" + example.text + "`: " + error);
    }
    return faults;
}

// Code spans that show a usage error as one, and the parser's message for it.
struct DocumentedRefusal {
    std::string page;
    std::string example;
    std::string message;
    bool only_where_port_names_fold_case;  // on Windows, COM5 and com5 are one port
};

const std::vector<DocumentedRefusal> documented_refusals = {
    {"docs/usage.md", "-p COM3 -p COM3", "option '-p' given DEVICE 'COM3' twice", false},
    {"docs/usage.md", "-p COM5 -p com5", "option '-p' given DEVICE 'COM5' twice", true},
};

// Code spans that look like a command but show a line the program prints.
const std::vector<std::pair<std::string, std::string>> shown_output = {
    {"docs/usage.md", "update-firmware 1.0.0"},  // what --version prints
};

bool on_page(const Example& example, const std::string& page, const std::string& text) {
    return example.where.starts_with(page + ":") && example.text == text;
}

TEST(DocumentedExamples, FindsTheCommandsOfAPage) {
    const std::string page =
        "Run `update-firmware\n"
        "--list-ports`, then `update-firmware.exe > log.txt`; the sum: `sha256sum -c SHA256SUMS`.\n"
        "\n"
        "```sh\n"
        "update-firmware --recover     # or: update-firmware -p COM3 --recover\n"
        "cd prebuilt && sha256sum -c SHA256SUMS\n"
        "usage: update-firmware [-h] [-V]\n"
        "bench --update build/src/update-firmware --only baud\n"
        "sudo ./update-firmware --port <its device> --baud RATE -w 2>&1 | tee log\n"
        "```\n"
        "\n"
        "With `--fast --baud 3000000`, `-pDEVICE` or `--port=DEVICE`; `--` and `--:--` show "
        "time.\n";
    const std::vector<Example> found = markdown_examples("page.md", page, true);
    std::vector<std::string> listed;
    for (const Example& example : found) {
        std::string words;
        for (const std::string& arg : example.args) words += " [" + arg + "]";
        listed.push_back(example.where + " " + example.text + " ->" + words);
    }
    EXPECT_THAT(
        listed,
        ElementsAre("page.md:1 update-firmware --list-ports -> [--list-ports]",
                    "page.md:2 update-firmware.exe > log.txt ->",
                    "page.md:5 update-firmware --recover -> [--recover]",
                    "page.md:5 update-firmware -p COM3 --recover -> [-p] [COM3] [--recover]",
                    "page.md:9 ./update-firmware --port <its device> --baud RATE -w 2>&1 | "
                    "tee log -> [--port] [<its device>] [--baud] [3000000] [-w]",
                    "page.md:12 --fast --baud 3000000 -> [--fast] [--baud] [3000000]",
                    "page.md:12 -pDEVICE -> [-pDEVICE]",
                    "page.md:12 --port=DEVICE -> [--port=DEVICE]"));
}

TEST(DocumentedExamples, NamesThePageLineAndReasonOfAnExampleThatFails) {
    const std::string page =
        "Use `--turbo`, or `--verify` with `--baud`.\n"
        "\n"
        "```\n"
        "update-firmware --verify --compare\n"
        "update-firmware --baud fast\n"
        "```\n";
    EXPECT_THAT(
        refused(markdown_examples("page.md", page, true)),
        ElementsAre("page.md:1: `--turbo`: unrecognized option '--turbo'",
                    "page.md:4: `update-firmware --verify --compare`: options '--verify' and "
                    "'--compare' cannot be used together",
                    "page.md:5: `update-firmware --baud fast`: option '--baud' wants a whole "
                    "number from 921600 to 12000000, not 'fast'"));
}

TEST(DocumentedExamples, EveryCommandAndOptionThatThePagesShowIsTaken) {
    std::vector<Example> taken;
    std::size_t commands = 0;
    for (const Example& example : every_example()) {
        const bool documented_as_refused = std::any_of(
            documented_refusals.begin(), documented_refusals.end(),
            [&](const DocumentedRefusal& r) { return on_page(example, r.page, r.example); });
        const bool output =
            std::any_of(shown_output.begin(), shown_output.end(),
                        [&](const auto& s) { return on_page(example, s.first, s.second); });
        if (!documented_as_refused && !output)
            taken.push_back(example);
        commands += is_options(example.text) ? 0 : 1;
    }
    EXPECT_THAT(refused(taken), IsEmpty());
    // The search itself still finds the pages' commands.
    EXPECT_GE(commands, 20u);
    EXPECT_GE(taken.size(), 150u);
}

TEST(DocumentedExamples, UsageErrorsThatThePagesShowAreRefusedAsTheySay) {
    const std::vector<Example> examples = every_example();
    const bool port_names_fold_case = port_name("com5") == "COM5";
    for (const DocumentedRefusal& refusal : documented_refusals) {
        const auto found = std::find_if(examples.begin(), examples.end(), [&](const Example& e) {
            return on_page(e, refusal.page, refusal.example);
        });
        ASSERT_NE(found, examples.end()) << refusal.page << " no longer shows `" << refusal.example
                                         << "`: take it out of the table";
        const bool refused_here = !refusal.only_where_port_names_fold_case || port_names_fold_case;
        EXPECT_EQ(parse_error(found->args, false), refused_here ? refusal.message : "")
            << found->where << ": `" << refusal.example << "`";
    }
    for (const auto& [page, text] : shown_output) {
        EXPECT_TRUE(std::any_of(examples.begin(), examples.end(),
                                [&](const Example& e) { return on_page(e, page, text); }))
            << page << " no longer shows `" << text << "`: take it out of the table";
    }
}

TEST(DocumentedExamples, TheReadmesHelpTextIsTheProgramsOwn) {
    const std::string readme = read_text_file(source_dir / "README.md");
    const std::size_t start = readme.find("```\nusage: update-firmware ");
    ASSERT_NE(start, std::string::npos) << "README.md shows no help text";
    const std::size_t from = start + 4;
    const std::string shown = readme.substr(from, readme.find("```", from) - from);
    EXPECT_EQ(shown, make_option_parser().help());
}

}  // namespace

}  // namespace kelo2
