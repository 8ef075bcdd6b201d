#pragma once

#include "platform/string.h"

namespace kessaline {

enum class ExitStatus { Success = 0, RunFailed = 1, Usage = 2, Cancelled = 130 };

struct Assignment {
    String name;
    String value;
};

struct Options {
    bool overwrite = false;
    bool json = false;
    bool quiet = false;
    bool help = false;
    bool version = false;
    std::vector<Assignment> environment;
    /// The results file that each call is added to; none where empty.
    String result;
};

/// The words of the command line, or of one line of a script.
struct Command {
    /// The first word that is no option: a tool, or one of the runner's own commands.
    String name;
    StringArray values;
    std::vector<Assignment> namedValues;
    Options options;
    /// What is wrong with the first word that could not be read. The others still count, so that even this is
    /// reported in the form that the options ask for.
    std::optional<String> mistake;

    /// Only "--" starts an option, so "-2 Meters" is a value; every word after a bare "--" is one too.
    static Command Parse(std::span<const String> words);
};

}  // namespace kessaline
