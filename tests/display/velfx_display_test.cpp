// What a user of velfx sees: progress lines on a terminal (velfx run with its stderr on a
// pseudo-terminal that this test reads, and on a file), and the demo's labelled contact sheet
// read back by OCR.
#include "PngFiles.h"
#include "io/Progress.h"
#include "RunProgram.h"
#include "Terminal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using namespace testfiles;
using std::chrono::seconds;

using testsupport::Terminal;
using testsupport::TerminalRun;

// velfx with its stderr on a pseudo-terminal (or a file) and stdout on /dev/null.
TerminalRun RunOnTerminal(const std::vector<std::string>& args, const Terminal& how = {})
{
    return testsupport::RunOnTerminal(VELFX_PATH, args, how);
}

// The rows a terminal shows for `bytes`: a carriage return goes back to the start of the row,
// a newline on to the next, and text overwrites what is under it. Trailing spaces dropped.
std::vector<std::string> ScreenRows(const std::string& bytes)
{
    std::vector<std::string> rows(1);
    std::size_t column = 0;
    for (char c : bytes) {
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            rows.emplace_back();
            column = 0;
        } else {
            std::string& row = rows.back();
            if (column >= row.size())
                row.resize(column + 1, ' ');
            row[column++] = c;
        }
    }
    for (std::string& row : rows)
        row.erase(row.find_last_not_of(' ') + 1);
    if (rows.back().empty())
        rows.pop_back();
    return rows;
}

// Every progress line as it was drawn: the counts in the order they appeared.
struct Drawn {
    std::uint64_t done;
    std::uint64_t total;  // 0 when the line shows none
    std::string text;
};

std::vector<Drawn> ProgressLines(const std::string& bytes, const std::string& unit)
{
    const std::regex line("^velfx: ([0-9]+)(/([0-9]+))? " + unit + "\\b.*");
    std::vector<Drawn> drawn;
    std::size_t start = 0;
    while (start <= bytes.size()) {
        const std::size_t end = bytes.find_first_of("\r\n", start);
        std::string piece = bytes.substr(start, end == std::string::npos ? end : end - start);
        piece.erase(piece.find_last_not_of(' ') + 1);
        std::smatch match;
        if (std::regex_match(piece, match, line))
            drawn.push_back({std::stoull(match[1]), match[3].matched ? std::stoull(match[3]) : 0,
                             piece});
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return drawn;
}

// The counts rise to `total` and never fall; at least two lines were drawn.
void ExpectRisingTo(const std::vector<Drawn>& drawn, std::uint64_t total, const std::string& all)
{
    ASSERT_GE(drawn.size(), 2u) << all;
    for (std::size_t i = 1; i < drawn.size(); ++i)
        EXPECT_LE(drawn[i - 1].done, drawn[i].done) << drawn[i - 1].text << " then " << drawn[i].text;
    EXPECT_LT(drawn.front().done, total) << drawn.front().text;
    EXPECT_EQ(drawn.back().done, total) << drawn.back().text;
}

class VelfxDisplayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir.empty());
    }

    // `count` small PNGs; their paths.
    std::vector<std::string> Images(int count)
    {
        fs::create_directories(dir / "in");
        std::vector<std::string> paths;
        Picture picture = RandomPicture(96, 64, 1);
        for (int i = 0; i < count; ++i) {
            const fs::path path = dir / "in" / ("img" + std::to_string(1000 + i) + ".png");
            WritePng(path, picture);
            paths.push_back(path.string());
        }
        return paths;
    }

    const testfiles::TempFolder dir{"velfx-display"};
};

TEST(ProgressLine, CountsRateAndTimeLeft)
{
    using velfx::Progress;
    struct Case {
        velfx::ProgressUnit unit;
        std::uint64_t total, done, failed;
        double seconds;
        const char* line;
    };
    const Case cases[] = {
        // A pipe: no total, so neither percentage nor time left.
        {velfx::kFrameProgress, 0, 120, 0, 2.0, "velfx: 120 frames, 60.0 fps"},
        {velfx::kFrameProgress, 400, 100, 0, 2.0, "velfx: 100/400 frames (25%), 50.0 fps, 0:06 left"},
        {velfx::kImageProgress, 300, 30, 2, 3.0,
         "velfx: 30/300 images (10%), 2 failed, 10.0 images/s, 0:27 left"},
        // Nothing done yet: no rate to tell the time left by.
        {velfx::kImageProgress, 300, 0, 0, 0.5, "velfx: 0/300 images (0%), 0 failed, 0.0 images/s"},
        // 99.9% is not yet done.
        {velfx::kFrameProgress, 1000, 999, 0, 10.0, "velfx: 999/1000 frames (99%), 99.9 fps, 0:00 left"},
        {velfx::kFrameProgress, 10000, 1, 0, 1.0, "velfx: 1/10000 frames (0%), 1.0 fps, 2:46:39 left"},
        // A file that grew while it was read: never past 100%, nothing left.
        {velfx::kFrameProgress, 400, 410, 0, 1.0, "velfx: 410/410 frames (100%), 410.0 fps, 0:00 left"},
    };
    for (const Case& c : cases) {
        const Progress progress(false, c.unit, c.total);
        EXPECT_EQ(progress.Line(c.done, c.failed, std::chrono::duration<double>(c.seconds)), c.line);
    }
}

// On a narrow terminal the line keeps to columns - 2 characters (the space after it and the
// cursor stay off the last column), dropping the rate, then "velfx: ", then the percentage,
// then the time left; the count and the failures stay, cut only where nothing else is left.
TEST(ProgressLine, FitsTheTerminalDroppingTheLeastUsefulFirst)
{
    using velfx::Progress;
    struct Case {
        velfx::ProgressUnit unit;
        std::uint64_t total, done, failed;
        std::size_t columns;
        const char* line;
    };
    const Case cases[] = {
        {velfx::kFrameProgress, 400, 100, 0, 50, "velfx: 100/400 frames (25%), 50.0 fps, 0:06 left"},
        {velfx::kFrameProgress, 400, 100, 0, 49, "velfx: 100/400 frames (25%), 0:06 left"},
        {velfx::kFrameProgress, 400, 100, 0, 40, "velfx: 100/400 frames (25%), 0:06 left"},
        {velfx::kFrameProgress, 400, 100, 0, 39, "100/400 frames (25%), 0:06 left"},
        {velfx::kFrameProgress, 400, 100, 0, 32, "100/400 frames, 0:06 left"},
        {velfx::kFrameProgress, 400, 100, 0, 26, "100/400 frames"},
        {velfx::kFrameProgress, 400, 100, 0, 11, "100/400 f"},
        {velfx::kFrameProgress, 0, 120, 0, 19, "velfx: 120 frames"},
        {velfx::kFrameProgress, 0, 120, 0, 18, "120 frames"},
        {velfx::kImageProgress, 300, 30, 2, 40, "30/300 images, 2 failed, 0:18 left"},
        {velfx::kImageProgress, 300, 30, 2, 30, "30/300 images, 2 failed"},
    };
    for (const Case& c : cases) {
        const Progress progress(false, c.unit, c.total);
        EXPECT_EQ(progress.Line(c.done, c.failed, std::chrono::duration<double>(2.0), c.columns), c.line)
            << c.columns << " columns";
    }
}

TEST_F(VelfxDisplayTest, ABatchOnATerminalCountsToTheTotalAndFailuresStayReadable)
{
    std::vector<std::string> args{"apply", "splash", "--out-dir", (dir / "out").string(),
                                  "--threads", "2"};
    const std::vector<std::string> images = Images(300);
    args.insert(args.end(), images.begin(), images.end());
    const TerminalRun clean = RunOnTerminal(args);
    EXPECT_EQ(clean.status, 0) << clean.screen;
    ExpectRisingTo(ProgressLines(clean.screen, "images"), 300, clean.screen);
    const std::vector<std::string> rows = ScreenRows(clean.screen);
    ASSERT_EQ(rows.size(), 1u) << clean.screen;
    EXPECT_NE(rows[0].find("300/300 images (100%), 0 failed, "), std::string::npos) << rows[0];
    EXPECT_NE(rows[0].find(" left"), std::string::npos) << rows[0];
    EXPECT_EQ(clean.screen.back(), '\n') << "the line is ended";

    // Two images that fail, one among the first and the last of all: each failure gets a
    // row of its own, and the progress line ends below them.
    WriteFile(dir / "in" / "broken.png", "not a picture");
    WriteFile(dir / "in" / "zz-broken.png", "");
    args.insert(args.begin() + 6, (dir / "in" / "broken.png").string());
    args.push_back((dir / "in" / "zz-broken.png").string());
    fs::remove_all(dir / "out");
    const TerminalRun failing = RunOnTerminal(args);
    EXPECT_EQ(failing.status, 1) << failing.screen;
    ExpectRisingTo(ProgressLines(failing.screen, "images"), 302, failing.screen);
    const std::vector<std::string> seen = ScreenRows(failing.screen);
    ASSERT_EQ(seen.size(), 4u) << failing.screen;
    std::vector<std::string> failures(seen.begin(), seen.begin() + 2);
    std::sort(failures.begin(), failures.end());
    EXPECT_EQ(failures[0].rfind("velfx: cannot read " + (dir / "in" / "broken.png").string() + ": ", 0), 0u)
        << failures[0];
    EXPECT_EQ(failures[1].rfind("velfx: cannot read " + (dir / "in" / "zz-broken.png").string() + ": ", 0), 0u)
        << failures[1];
    EXPECT_NE(seen[2].find("302/302 images (100%), 2 failed, "), std::string::npos) << seen[2];
    EXPECT_EQ(seen[3], "velfx: 2 of 302 images failed");
}

TEST_F(VelfxDisplayTest, NoProgressWhenStderrIsAFileOrQuietIsGiven)
{
    std::vector<std::string> args{"apply", "solarize", "--out-dir", (dir / "out").string()};
    const std::vector<std::string> images = Images(20);
    args.insert(args.end(), images.begin(), images.end());
    WriteFile(dir / "in" / "broken.png", "not a picture");
    args.push_back((dir / "in" / "broken.png").string());

    Terminal toFile;
    toFile.stderrFile = (dir / "stderr.txt").string();
    const TerminalRun logged = RunOnTerminal(args, toFile);
    EXPECT_EQ(logged.status, 1);
    EXPECT_EQ(logged.screen, "");
    const std::vector<std::string> lines = ScreenRows(ReadFile(toFile.stderrFile));
    ASSERT_EQ(lines.size(), 2u) << ReadFile(toFile.stderrFile);
    EXPECT_EQ(lines[0].rfind("velfx: cannot read ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "velfx: 1 of 21 images failed");
    EXPECT_EQ(ReadFile(toFile.stderrFile).find('\r'), std::string::npos);

    args.push_back("--quiet");
    const TerminalRun quiet = RunOnTerminal(args);
    EXPECT_EQ(quiet.status, 1);
    EXPECT_EQ(ScreenRows(quiet.screen).size(), 2u) << quiet.screen;
    EXPECT_EQ(quiet.screen.find("images ("), std::string::npos) << quiet.screen;

    // Raw frames, too.
    WriteFile(dir / "in.raw", std::string(8 * 16 * 16 * 4, '\x40'));
    const TerminalRun raw = RunOnTerminal({"apply", "splash", "--raw", "16x16", "--quiet",
                                           (dir / "in.raw").string(), (dir / "out.raw").string()});
    EXPECT_EQ(raw.status, 0);
    EXPECT_EQ(raw.screen, "");
}

// A regular file tells how many frames there are, also as stdin; a pipe does not.
TEST_F(VelfxDisplayTest, RawStreamsFromAFileShowThePercentageAndTimeLeft)
{
    constexpr std::uint64_t kFrames = 600;
    const long width = 64, height = 64;
    const Picture frames = RandomPicture(width, height * static_cast<long>(kFrames), 2);
    const std::string bytes = AsString(frames.pixels);
    WriteFile(dir / "in.raw", bytes);
    const std::string in = (dir / "in.raw").string(), out = (dir / "out.raw").string();
    const std::vector<std::string> raw{"apply", "splash", "--raw", "64x64", "--threads", "1"};

    struct Case {
        const char* what;
        std::vector<std::string> operands;
        Terminal how;
        bool totalKnown;
    };
    Terminal fromFile, fromPipe, narrow;
    fromFile.stdinFile = in;
    fromPipe.pipedStdin = bytes;
    narrow.columns = 41;
    const Case cases[] = {{"a named file", {in, out}, {}, true},
                          {"a file as stdin", {"-", out}, fromFile, true},
                          {"a pipe", {"-", out}, fromPipe, false},
                          {"a named file on 41 columns", {in, out}, narrow, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = raw;
        args.insert(args.end(), c.operands.begin(), c.operands.end());
        const TerminalRun run = RunOnTerminal(args, c.how);
        EXPECT_EQ(run.status, 0) << run.screen;
        EXPECT_EQ(ReadFile(out).size(), bytes.size());
        const std::vector<Drawn> drawn = ProgressLines(run.screen, "frames");
        ExpectRisingTo(drawn, kFrames, run.screen);
        for (const Drawn& line : drawn) {
            EXPECT_EQ(line.total, c.totalKnown ? kFrames : 0) << line.text;
            EXPECT_EQ(line.text.find('%') != std::string::npos, c.totalKnown) << line.text;
            // Narrow, the rate goes first, and nothing drawn reaches the last column.
            EXPECT_EQ(line.text.find("fps") == std::string::npos, c.how.columns != 0) << line.text;
        }
        if (c.how.columns != 0)
            for (std::size_t start = 0, end = 0; end != std::string::npos; start = end + 1) {
                end = run.screen.find_first_of("\r\n", start);
                const std::size_t length = (end == std::string::npos ? run.screen.size() : end) - start;
                EXPECT_LT(length, c.how.columns) << run.screen.substr(start, length);
            }
        if (c.totalKnown) {
            EXPECT_NE(drawn.back().text.find("(100%), "), std::string::npos) << drawn.back().text;
        }
        EXPECT_EQ(ScreenRows(run.screen).size(), 1u) << run.screen;
        EXPECT_EQ(run.screen.back(), '\n');
    }
}

// Each name is read where it belongs: below its own picture, in the order of the demo (the
// card, then the effects by index), by tesseract in its mode for text strewn over a page.
TEST_F(VelfxDisplayTest, OcrReadsEachNameBelowItsPicture)
{
    const std::string tesseract = FindProgram("tesseract");
    if (tesseract.empty()) {
        if (OnCi())
            FAIL() << "tesseract is not installed (CI=true; Debian: tesseract-ocr)";
        GTEST_SKIP() << "tesseract is not installed (Debian: tesseract-ocr); this test needs it";
    }
    const ProgramResult demo = RunProgram(VELFX_PATH, {"demo", "--quiet"}, "", dir.string());
    ASSERT_EQ(demo.status, 0) << demo.err;
    EXPECT_EQ(demo.err, "") << "a build with FreeType and a font names the pictures";
    const fs::path sheet = dir / "velfx-demo" / "contact-sheet.png";
    const Picture picture = ReadPng(sheet);
    const Picture card = ReadPng(dir / "velfx-demo" / "card.png");
    const char* const names[] = {"Test card", "Film Gain", "Solarize", "Splash"};
    const long tiles = sizeof names / sizeof names[0];
    const long margin = (picture.width - tiles * card.width) / (tiles + 1);

    const ProgramResult ocr = RunProgram(tesseract, {sheet.string(), "stdout", "--psm", "11", "tsv"},
                                         "", "", seconds(120));
    ASSERT_EQ(ocr.status, 0) << ocr.err;
    // Columns: level, page, block, paragraph, line, word, left, top, width, height, confidence, text.
    struct Word {
        std::string text;
        long left, top, width;
    };
    std::vector<Word> words;
    std::istringstream lines(ocr.out);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream columns(line);
        for (std::string field; std::getline(columns, field, '\t');)
            fields.push_back(field);
        if (fields.size() == 12 && fields[0] == "5" && !fields[11].empty())
            words.push_back({fields[11], std::atol(fields[6].c_str()), std::atol(fields[7].c_str()),
                             std::atol(fields[8].c_str())});
    }
    std::string read;
    for (const Word& word : words)
        read += word.text + " ";
    for (long t = 0; t < tiles; ++t) {
        const long left = margin + t * (card.width + margin);
        std::istringstream expected(names[t]);
        for (std::string part; expected >> part;) {
            const bool found = std::any_of(words.begin(), words.end(), [&](const Word& word) {
                const long middle = word.left + word.width / 2;
                return word.text == part && middle >= left && middle < left + card.width &&
                       word.top >= margin + card.height;
            });
            EXPECT_TRUE(found) << "\"" << part << "\" of \"" << names[t] << "\" below picture " << t
                               << "; tesseract read: " << read;
        }
    }
}

}  // namespace
