/*
 * Builds the usage text for each command and parses that command's words against its own CliOption
 * table, so the options shown and the options accepted are the same. Help text is laid out by
 * addOptionLine, which puts each option's help at kHelpColumn and wraps it at kUsageWidth through
 * addWrapped. CliArgs::parse stores each value under the option's name, stores "1" for a flag, and
 * takes the first bare word as the operand. It checks the operand and the required options only
 * after all words are read. parseInt, parsePaneSize and notValue then turn the stored strings into
 * checked values or error-message tails.
 */
#include "cli/cli_args.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "protocol/defaults.h"

namespace zaq {

namespace {

constexpr size_t kUsageWidth = 79, kHelpColumn = 24;

// Splits on spaces and newlines. A word is kept only when end > at, so runs of separators give no
// empty words: "a  b\n" gives {"a", "b"}.
std::vector<std::string> wordsOf(const std::string& text) {
    std::vector<std::string> words;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find_first_of(" \n", at);
        if (end == std::string::npos) end = text.size();
        if (end > at) words.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

// `words` after what `line` holds, wrapped at kUsageWidth, each further line indented to
// `indent`.
void addWrapped(std::string& out, std::string line, const std::vector<std::string>& words,
                size_t indent) {
    bool first = true;
    for (const std::string& word : words) {
        // A word is never moved while it would be first on its line, so a word wider than 79
        // columns overflows instead of looping. For example, a 75-character line plus "port" needs
        // 75+1+4 = 80 > 79 and breaks.
        if (!first && line.size() + 1 + word.size() > kUsageWidth) {
            out += line + "\n";
            line.assign(indent, ' ');
            first = true;
        }
        line += (first ? "" : " ") + word;
        first = false;
    }
    out += line + "\n";
}

// "  --port N" and its help from column kHelpColumn on; a lead that reaches the column gets its
// help on the next line.
void addOptionLine(std::string& out, const std::string& lead, const std::string& help) {
    std::string line = "  " + lead;
    // The lead must leave two spaces before the help column. "  --password PW" is 15 characters,
    // and 17 ≤ 24, so it shares the line. A 23-character lead needs 25 > 24 and gets a line of its
    // own, and its help starts on a line of 24 spaces.
    if (line.size() + 2 > kHelpColumn) {
        out += line + "\n";
        line.clear();
    }
    // The line is at most 22 characters here, so resize only pads it with spaces.
    line.resize(kHelpColumn, ' ');
    addWrapped(out, line, wordsOf(help), kHelpColumn);
}

}  // namespace

// Single newlines inside a paragraph are only word separators. Each "\n\n" starts a new output
// paragraph with one blank line before it. Adding 2 to `at` steps past the separator, and the last
// paragraph ends at text.size().
std::string usageParagraphs(const std::string& text) {
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find("\n\n", at);
        if (end == std::string::npos) end = text.size();
        if (!out.empty()) out += "\n";
        addWrapped(out, {}, wordsOf(text.substr(at, end - at)), 0);
        at = end + 2;
    }
    return out;
}

namespace {

std::string placeholder(const CliOption& o) {
    return std::string("--") + o.name + (o.value ? std::string(" ") + o.value : std::string());
}

const CliOption* findOption(const CliCommand& command, const std::string& name) {
    for (const CliOption& o : command.options) {
        if (name == o.name) return &o;
    }
    return nullptr;
}

}  // namespace

// The help strings are function-local statics, so the c_str() pointers stored in the CliOptions
// stay valid after return. Only --host is required.
std::vector<CliOption> withDvrOptions(std::vector<CliOption> more) {
    static const std::string port = "DVR's port, 0 to 65535 (default " +
                                    std::to_string(kDefaultDvrPort) + ")",
                             user = std::string("login ID (default ") + kDefaultDvrId + ")",
                             password =
                                 std::string("password (default ") + kDefaultDvrPassword + ")";
    std::vector<CliOption> all = {
        {"host", "HOST", "DVR's address or name", true},
        {"port", "N", port.c_str()},
        {"user", "ID", user.c_str()},
        {"password", "PW", password.c_str()},
    };
    all.insert(all.end(), more.begin(), more.end());
    return all;
}

// Lines of the synopsis after the first are indented to the length of "Usage: zaq-cli NAME ". The
// summary gets a capital first letter and a final period.
std::string commandUsage(const CliCommand& command) {
    // The required options first, each kept on one line with its value.
    const std::string lead = std::string("Usage: zaq-cli ") + command.name + " ";
    std::vector<std::string> synopsis;
    for (const CliOption& o : command.options) {
        if (o.required) synopsis.push_back(placeholder(o));
    }
    synopsis.push_back("[OPTION]...");
    if (command.operand) synopsis.push_back(command.operand);
    std::string out;
    addWrapped(out, lead, synopsis, lead.size());
    out += "\n" + usageParagraphs(std::string(1, char(std::toupper(command.summary[0]))) +
                                  (command.summary + 1) + ".");
    out += "\nOptions:\n";
    for (const CliOption& o : command.options)
        addOptionLine(out, placeholder(o), std::string(o.help) + (o.required ? " (required)" : ""));
    addOptionLine(out, "-h, --help", "print this help and exit");
    // A null or empty details string adds no trailing paragraph.
    if (command.details && *command.details) out += "\n" + usageParagraphs(command.details);
    return out;
}

int argumentError(const CliCommand& command, const std::string& message) {
    std::fprintf(stderr, "zaq-cli %s: %s (see 'zaq-cli %s --help')\n", command.name,
                 message.c_str(), command.name);
    // Exit code 2 means bad arguments.
    return 2;
}

CliArgs::Outcome CliArgs::parse(int argc, char** argv, const CliCommand& command,
                                std::string* error) {
    for (int i = 0; i < argc; ++i) {
        const std::string word = argv[i];
        // Words are checked in order, so an error in an earlier word is reported before a later
        // --help. A "--help" consumed as some option's value is not seen here.
        if (word == "--help" || word == "-h") return Outcome::Help;
        // Only the first bare word becomes the operand. A second one falls through and is reported
        // as an unexpected argument. "-" is reported as an unexpected argument, and "--" as an
        // unknown option.
        if (command.operand && !m_hasOperand && !word.empty() && word[0] != '-') {
            m_operand = word;
            m_hasOperand = true;
            continue;
        }
        if (word.rfind("--", 0) != 0 || word.size() < 3) {
            *error =
                (word.size() > 1 && word[0] == '-' ? "unknown option '" : "unexpected argument '") +
                word + "'";
            return Outcome::Error;
        }
        // "--port=80" gives the name "port" and the value "80". "--port=" stores an empty value.
        const size_t eq = word.find('=');
        const std::string name =
            word.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
        const CliOption* option = findOption(command, name);
        if (!option) {
            *error = "unknown option '--" + name + "'";
            return Outcome::Error;
        }
        // Values are assigned into a map, so a repeated option keeps its last value.
        if (!option->value) {
            if (eq != std::string::npos) {
                *error = "option '--" + name + "' takes no value";
                return Outcome::Error;
            }
            m_values[name] = "1";
        } else if (eq != std::string::npos) {
            m_values[name] = word.substr(eq + 1);
        } else if (i + 1 < argc) {
            // The next word whatever it is: a password may well start with "--".
            m_values[name] = argv[++i];
        } else {
            *error = "option '--" + name + "' needs a value (" + option->value + ")";
            return Outcome::Error;
        }
    }
    // These checks come after the loop, so options and the operand may appear in any order.
    if (command.operand && !m_hasOperand) {
        *error = std::string("missing ") + command.operand;
        return Outcome::Error;
    }
    for (const CliOption& o : command.options) {
        if (o.required && !has(o.name)) {
            *error = std::string("missing option '--") + o.name + " " + o.value + "'";
            return Outcome::Error;
        }
    }
    return Outcome::Ok;
}

std::string CliArgs::get(const std::string& name, const std::string& fallback) const {
    auto it = m_values.find(name);
    return it == m_values.end() ? fallback : it->second;
}

// The empty case is rejected first. errno catches values outside long's range, and *end rejects
// trailing text: "80x" fails, and "65536" fails against hi = 65535.
bool parseInt(const std::string& text, long lo, long hi, int* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text.c_str(), &end, 10);
    if (errno || *end || v < lo || v > hi) return false;
    *out = int(v);
    return true;
}

// The default wall size is written first, so an unset --pane returns true with 239x231. "800x600"
// splits at the first 'x'. "800x600x2" fails, because "600x2" leaves trailing text.
bool parsePaneSize(const CliArgs& args, int* width, int* height) {
    *width = kWallPaneWidth;
    *height = kWallPaneHeight;
    if (!args.has("pane")) return true;
    const std::string text = args.get("pane");
    if (text == "camera") {
        *width = *height = 0;
        return true;
    }
    const size_t x = text.find('x');
    return x != std::string::npos && parseInt(text.substr(0, x), 16, 8192, width) &&
           parseInt(text.substr(x + 1), 16, 8192, height);
}

// Gives a tail such as ", not 'http'", meant to be appended to an error message.
std::string notValue(const CliArgs& args, const std::string& name) {
    return ", not '" + args.get(name) + "'";
}

}  // namespace zaq
