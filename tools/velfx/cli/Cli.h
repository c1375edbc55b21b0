// The velfx command line, parsed and checked before anything is loaded or read.
#pragma once

#include "blend/Blend.h"

#include <cstdint>
#include <string>
#include <vector>

namespace velfx {

enum class Command { Help, Version, List, Apply, Demo };

struct CommandLine {
    Command command = Command::Help;
    std::string plugin;  // empty: the default module
    bool quiet = false;

    // apply
    std::string effect;
    std::string input;         // "-" is stdin
    std::string output;        // "-" is stdout
    std::string format;        // apply on one image: "png" or "jpeg"; empty: by OUTPUT's name
    bool outputGiven = false;  // false: raw output went to stdout by default
    std::uint32_t seed = 0;
    int blendWeight = velBlend::kFullWeight;  // --amount, as the blend's weight
    int pngCompression = -1;                  // kFastPng, or a zlib level 0-9 (--png-compression)
    // apply --raw
    bool raw = false;
    long width = 0;
    long height = 0;
    std::uint32_t seedStep = 1;
    unsigned threads = 0;          // 0: one per core
    std::uint64_t firstFrame = 0;  // frame 0 of the stream is this frame of the whole video
    // --frames F:N: frames F to F + N - 1 of a file, numbered as the file's own
    bool frameRange = false;
    std::uint64_t rangeFirst = 0;
    std::uint64_t rangeCount = 0;
    std::string manifest;  // --manifest FILE; empty: none
    // apply --out-dir: many images into one folder, each output named as its input
    std::string outDir;
    std::vector<std::string> images;

    // demo
    std::string demoDir = "velfx-demo";
};

// Throws UsageError naming the argument at fault.
CommandLine ParseCommandLine(int argc, char** argv);

// velfx --help, in the parts the manual page is also made of (at build time, by
// velfx_manpage), so that the two cannot say different things.
struct OptionHelp {
    std::string names;  // "-q, --quiet"
    std::string value;  // the value's name, "N"; empty for a switch
    std::string text;
};
struct OptionGroup {
    const char* title;  // the commands the options belong to: "every command", "apply --raw"
    std::vector<OptionHelp> options;
};
const char* HelpUsage();        // one synopsis a line, without indentation
const char* HelpDescription();  // paragraphs, a blank line between them
std::vector<OptionGroup> HelpOptions();
const char* HelpText();  // all of it, as --help prints it

}  // namespace velfx
