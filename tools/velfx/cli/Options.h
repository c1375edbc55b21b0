// The option table: every option's name, where it may appear, how its value is taken, and what
// --help and the manual page say of it (HelpOptions). The parsing in Cli.cpp reads it.
#pragma once

#include "cli/Cli.h"

#include <cstddef>
#include <string>

namespace velfx {

// Where an option may appear.
enum class Scope {
    Any,         // every command
    Apply,       // apply, on images, batches and raw streams
    RawOrBatch,  // apply --raw and apply --out-dir
    Raw,         // apply --raw only
    Image,       // apply on one image only
    Images,      // apply on image files and --out-dir batches
};

struct Parse {
    CommandLine line;
    bool help = false;
    bool version = false;
};

struct Option {
    const char* name;
    const char* shortName;  // null: none
    bool takesValue;
    Scope scope;
    void (*apply)(Parse& parse, const std::string& value);
    // What --help and the manual page say of it: the value's name, and one sentence or two.
    const char* valueName = nullptr;
    const char* help = nullptr;
};

// Every option velfx knows, kOptionCount of them. The apply options come in the order the
// usage error of list and demo names them.
extern const Option kOptions[];
extern const std::size_t kOptionCount;

// The option `arg` names, by its long or its short name; null when none.
const Option* FindOption(const std::string& arg);

}  // namespace velfx
