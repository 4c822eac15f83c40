// Command-line options of the form --name value, --name=value and bare --flag, checked against
// the table of options each command declares: its usage text is made from the same table, so an
// option is added in one place and cannot be accepted without being documented.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace zaq {

class CliArgs;

struct CliOption {
    const char* name;   // without the leading "--"
    const char* value;  // placeholder of its value in the usage ("N", "DIR"); nullptr: a flag
    const char* help;   // one line, with the default when there is one
    bool required = false;
};

struct CliCommand {
    const char* name;
    const char* summary;  // one line for the list of commands
    const char* details;  // paragraphs after the options in its usage, wrapped; may be empty
    std::vector<CliOption> options;
    int (*run)(const CliArgs& args);
    // The placeholder of the one word the command takes besides its options ("FOLDER"), which
    // is then required; nullptr: none.
    const char* operand = nullptr;
};

// --host, --port, --user and --password, which every command reaching a DVR takes, followed by
// `more`.
std::vector<CliOption> withDvrOptions(std::vector<CliOption> more);

// Paragraphs (apart by an empty line) wrapped at 79 columns, as usage texts show them.
std::string usageParagraphs(const std::string& text);

// The usage of `zaq-cli COMMAND`, as --help prints it.
std::string commandUsage(const CliCommand& command);

// Prints "zaq-cli COMMAND: MESSAGE (see 'zaq-cli COMMAND --help')" as one line on stderr and
// returns the exit code of bad arguments, 2.
int argumentError(const CliCommand& command, const std::string& message);

class CliArgs {
  public:
    enum class Outcome { Ok, Help, Error };
    // Reads the words after the command's name. Error (with a message naming the word) for an
    // option the command does not declare, a word that is not an option, a missing value or a
    // missing required option. Help when --help or -h is among the words.
    Outcome parse(int argc, char** argv, const CliCommand& command, std::string* error);
    bool has(const std::string& name) const { return m_values.count(name) > 0; }
    std::string get(const std::string& name, const std::string& fallback = {}) const;
    // The command's operand word.
    const std::string& operand() const { return m_operand; }

  private:
    std::map<std::string, std::string> m_values;
    std::string m_operand;
    bool m_hasOperand = false;
};

// Whole number within [lo, hi]; false for anything else.
bool parseInt(const std::string& text, long lo, long hi, int* out);

// What a pane of the 16-pane wall in a 1280x1024 live window paints, in pixels: the size
// headless sessions convert pictures to unless told otherwise.
constexpr int kWallPaneWidth = 239, kWallPaneHeight = 231;
// The --pane option: "WxH" (16 to 8192 each), or "camera" for the camera's own size (0 x 0).
// Unset gives the wall's pane. False for anything else.
bool parsePaneSize(const CliArgs& args, int* width, int* height);

// The value of --NAME quoted for an error line: "--port takes a number ..., not 'http'".
std::string notValue(const CliArgs& args, const std::string& name);

}  // namespace zaq
