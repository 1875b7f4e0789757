/*
 * Splits a command line into commands and words in one scan from left to right, and later puts
 * variable values into the words. The parser holds one unfinished word and one unfinished command:
 * characters extend the word, a blank closes it, a semicolon or the end of the line closes both.
 * Variables stay in the words as names until expand() runs, so a value is looked up at that
 * moment, and blanks or semicolons inside it split nothing.
 */
#include "shell.hpp"

#include <cctype>

namespace kelo2sim {
namespace {

// The cast matters: isalnum is undefined for negative values, which a plain char above 127 can
// have.
bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

class LineParser {
public:
    explicit LineParser(std::string_view line) : _line(line) {}

    std::vector<ShellCommand> parse() {
        while (_at < _line.size()) {
            const char c = _line[_at];
            if (c == ' ' || c == '\t') {
                _end_word();
                ++_at;
            } else if (c == ';') {
                _end_command();
                ++_at;
            } else if (c == '\'') {
                _quoted_literal();
            } else if (c == '"') {
                _quoted_expanding();
            } else if (c == '\\' && _at + 1 < _line.size()) {
                // A backslash that ends the line misses this branch and is kept as an ordinary
                // character.
                _literal(_line[_at + 1]);
                _at += 2;
            } else if (c == '$') {
                _dollar();
            } else {
                _literal(c);
                ++_at;
            }
        }
        _end_command();
        return std::move(_commands);
    }

private:
    void _literal(char c) {
        _in_word = true;
        // Text after a variable needs a piece of its own, or it would be added to the variable's
        // name: a${b}c becomes "a", variable b, "c".
        if (_word.pieces.empty() || _word.pieces.back().variable)
            _word.pieces.push_back({});
        _word.pieces.back().text += c;
    }

    void _variable(std::string name) {
        _in_word = true;
        _word.pieces.push_back({std::move(name), true});
    }

    // At a "$": a reference when a name follows, else a plain "$".
    void _dollar() {
        ++_at;
        // Without a closing brace this falls through: "{" is no name character, so a plain "$" is
        // kept and the caller then reads "{" as ordinary text.
        if (_at < _line.size() && _line[_at] == '{') {
            const auto close = _line.find('}', _at + 1);
            if (close != std::string_view::npos) {
                _variable(std::string(_line.substr(_at + 1, close - _at - 1)));
                _at = close + 1;
                return;
            }
        }
        const auto start = _at;
        while (_at < _line.size() && is_name_char(_line[_at])) ++_at;
        if (_at == start)
            _literal('$');
        else
            _variable(std::string(_line.substr(start, _at - start)));
    }

    void _quoted_literal() {
        _in_word = true;
        _word.quoted = true;
        ++_at;
        while (_at < _line.size() && _line[_at] != '\'') _literal(_line[_at++]);
        ++_at;  // the closing quote, if any
    }

    void _quoted_expanding() {
        _in_word = true;
        _word.quoted = true;
        ++_at;
        while (_at < _line.size() && _line[_at] != '"') {
            const char c = _line[_at];
            // Between double quotes a backslash escapes only a quote, a backslash or a dollar
            // sign; before anything else it stays in the text.
            if (c == '\\' && _at + 1 < _line.size() &&
                std::string_view("\"\\$").find(_line[_at + 1]) != std::string_view::npos) {
                _literal(_line[_at + 1]);
                _at += 2;
            } else if (c == '$') {
                _dollar();
            } else {
                _literal(c);
                ++_at;
            }
        }
        // If the closing quote is missing, _at ends one past the line's size, which the "<" tests
        // of the scans allow for.
        ++_at;
    }

    void _end_word() {
        if (_in_word)
            _command.push_back(std::move(_word));
        _word = {};
        _in_word = false;
    }

    void _end_command() {
        _end_word();
        if (!_command.empty())
            _commands.push_back(std::move(_command));
        _command.clear();
    }

    std::string_view _line;
    std::size_t _at = 0;
    Word _word;
    bool _in_word = false;
    ShellCommand _command;
    std::vector<ShellCommand> _commands;
};

}  // namespace

std::vector<ShellCommand> parse_line(std::string_view line) { return LineParser(line).parse(); }

std::vector<std::string> expand(const ShellCommand& command, const Environment& environment) {
    std::vector<std::string> words;
    for (const Word& word : command) {
        std::string text;
        for (const WordPiece& piece : word.pieces)
            text += piece.variable ? environment.get(piece.text).value_or("") : piece.text;
        // With x undefined, echo $x gives one word and echo "$x" gives two, the second empty.
        if (!text.empty() || word.quoted)
            words.push_back(std::move(text));
    }
    return words;
}

}  // namespace kelo2sim
