// The built-in test card and the contact sheet of the demo.
#include "demo/Demo.h"

#include "demo/Label.h"
#include "image/ImageFile.h"
#include "io/AsciiCase.h"
#include "io/Failure.h"
#include "io/FileIdentity.h"
#include "loader/LoadError.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

namespace velfx {

namespace {

constexpr long kSheetMargin = 16;
// Each picture's name, in a row below it: large enough for OCR to read at the sheet's own size.
constexpr long kLabelPixels = 28;
constexpr long kLabelRow = 48;
constexpr std::uint32_t kLabelInk = 0xFFEEEEEE;
constexpr long kCheckerSquare = 8;
constexpr std::uint32_t kSheetBackground = 0xFF202020;
constexpr std::uint32_t kCheckerLight = 0xFF999999;
constexpr std::uint32_t kCheckerDark = 0xFF666666;

// Pixels as 0xAABBGGRR: byte 0 red, byte 1 green, byte 2 blue, byte 3 alpha.
constexpr std::uint32_t Rgba(unsigned r, unsigned g, unsigned b, unsigned a = 255)
{
    return r | g << 8 | b << 16 | a << 24;
}

void Put(CSImage& image, long x, long y, std::uint32_t pixel)
{
    unsigned char* p = image.GetBits() + y * image.Pitch() + 4 * x;
    for (int c = 0; c < 4; ++c)
        p[c] = static_cast<unsigned char>(pixel >> (8 * c));
}

// Fills the rectangle [x0, x1) x [y0, y1) with paint(x - x0, y - y0).
template <class Paint>
void Fill(CSImage& image, long x0, long y0, long x1, long y1, Paint paint)
{
    for (long y = y0; y < y1; ++y)
        for (long x = x0; x < x1; ++x)
            Put(image, x, y, paint(x - x0, y - y0));
}

unsigned Ramp(long x, long width)
{
    return static_cast<unsigned>(255 * x / (width - 1));
}

std::string Slug(const std::string& name)
{
    std::string slug;
    for (unsigned char c : name) {
        if (std::isalnum(c))
            slug += AsciiLower(static_cast<char>(c));
        else if (!slug.empty() && slug.back() != '-')
            slug += '-';
    }
    while (!slug.empty() && slug.back() == '-')
        slug.pop_back();
    return slug.empty() ? "effect" : slug;
}

struct Tile {
    CSImage* image;
    std::string name;
};

// The tiles side by side on a dark ground, each over a checkerboard so alpha shows, with its
// name below it when there is a font. The layout is the same without one.
CSImage MakeContactSheet(const std::vector<Tile>& tiles, const LabelFont* font)
{
    const long count = static_cast<long>(tiles.size());
    CSImage sheet(kSheetMargin + count * (kCardWidth + kSheetMargin),
                  kCardHeight + kLabelRow + 2 * kSheetMargin);
    Fill(sheet, 0, 0, sheet.Width(), sheet.Height(), [](long, long) { return kSheetBackground; });
    for (long t = 0; t < count; ++t) {
        CSImage& tile = *tiles[t].image;
        const long left = kSheetMargin + t * (kCardWidth + kSheetMargin);
        Fill(sheet, left, kSheetMargin, left + kCardWidth, kSheetMargin + kCardHeight,
             [&](long x, long y) {
                 const bool light = ((x / kCheckerSquare) + (y / kCheckerSquare)) % 2 == 0;
                 const std::uint32_t under = light ? kCheckerLight : kCheckerDark;
                 const unsigned char* over = tile.GetBits() + y * tile.Pitch() + 4 * x;
                 const unsigned alpha = over[3];
                 std::uint32_t mixed = 0xFF000000;
                 for (int c = 0; c < 3; ++c) {
                     const unsigned back = (under >> (8 * c)) & 0xFF;
                     mixed |= ((over[c] * alpha + back * (255 - alpha) + 127) / 255) << (8 * c);
                 }
                 return mixed;
             });
        if (font != nullptr) {
            const long top = kSheetMargin + kCardHeight + (kLabelRow - font->LineHeight()) / 2;
            font->Draw(sheet, left, top, kCardWidth, tiles[t].name, kLabelInk);
        }
    }
    return sheet;
}

// The font for the sheet's names, or null after saying once why there is none.
std::unique_ptr<LabelFont> OpenLabelFont()
{
    try {
        return std::unique_ptr<LabelFont>(new LabelFont(kLabelPixels));
    } catch (const Failure& failure) {
        std::fprintf(stderr, "velfx: the contact sheet has no names: %s\n", failure.what());
        return nullptr;
    }
}

}  // namespace

CSImage MakeTestCard()
{
    constexpr long W = kCardWidth;
    constexpr long kBarsBottom = 160;
    constexpr long kGreyBottom = 200;
    constexpr long kColourRampRows = 10;
    constexpr long kPatternsTop = kGreyBottom + 3 * kColourRampRows;
    constexpr long kHalf = W / 2;
    constexpr long kPatternWidth = kHalf / 4;

    CSImage card(kCardWidth, kCardHeight);

    // Bars at three quarters of full level, as on a broadcast card, so that effects which
    // fold or clip bright values still show them.
    constexpr unsigned kBar = 191;
    static const std::uint32_t kBars[] = {
        Rgba(kBar, kBar, kBar), Rgba(kBar, kBar, 0), Rgba(0, kBar, kBar), Rgba(0, kBar, 0),
        Rgba(kBar, 0, kBar),    Rgba(kBar, 0, 0),    Rgba(0, 0, kBar),    Rgba(0, 0, 0)};
    constexpr long kBarCount = sizeof kBars / sizeof kBars[0];
    Fill(card, 0, 0, W, kBarsBottom, [](long x, long) { return kBars[x * kBarCount / W]; });

    Fill(card, 0, kBarsBottom, W, kGreyBottom, [](long x, long) {
        const unsigned v = Ramp(x, W);
        return Rgba(v, v, v);
    });
    for (int c = 0; c < 3; ++c) {
        const long top = kGreyBottom + c * kColourRampRows;
        Fill(card, 0, top, W, top + kColourRampRows,
             [c](long x, long) { return Ramp(x, W) << (8 * c) | 0xFF000000u; });
    }

    // Fine patterns, one pixel wide: columns, rows, a checkerboard and stripes that widen.
    const std::uint32_t black = Rgba(0, 0, 0);
    const std::uint32_t white = Rgba(255, 255, 255);
    auto pattern = [&](long index, auto on) {
        Fill(card, index * kPatternWidth, kPatternsTop, (index + 1) * kPatternWidth, kCardHeight,
             [&](long x, long y) { return on(x, y) ? white : black; });
    };
    pattern(0, [](long x, long) { return x % 2 == 0; });
    pattern(1, [](long, long y) { return y % 2 == 0; });
    pattern(2, [](long x, long y) { return (x + y) % 2 == 0; });
    pattern(3, [](long x, long) { return (x / (1 + x / 16)) % 2 == 0; });

    // Alpha: an orange band fading from transparent to opaque, then an opaque disc on a
    // transparent ground.
    const long alphaMiddle = (kPatternsTop + kCardHeight) / 2;
    Fill(card, kHalf, kPatternsTop, W, alphaMiddle,
         [](long x, long) { return Rgba(255, 128, 0, Ramp(x, W - kHalf)); });
    const long discHeight = kCardHeight - alphaMiddle;
    Fill(card, kHalf, alphaMiddle, W, kCardHeight, [&](long x, long y) {
        const long dx = x - (W - kHalf) / 2;
        const long dy = y - discHeight / 2;
        const long radius = discHeight / 2 - 4;
        return dx * dx + dy * dy <= radius * radius ? Rgba(64, 160, 255) : Rgba(0, 0, 0, 0);
    });
    return card;
}

void RunDemo(const velLoader::EffectModule& module, const std::string& dir, bool quiet)
{
    MakeFolders(dir);

    auto write = [&](const std::string& name, CSImage& image) {
        const std::string path = (std::filesystem::path(dir) / name).string();
        WriteImage(path, ImageFormat::Png, image);
        if (!quiet)
            std::printf("%s\n", path.c_str());
    };

    CSImage card = MakeTestCard();
    write("card.png", card);

    // Reserved, so that the tiles' pointers stay valid.
    std::vector<CSImage> rendered;
    rendered.reserve(module.Effects().size());
    std::vector<Tile> tiles{{&card, "Test card"}};
    for (const velLoader::EffectInfo& info : module.Effects()) {
        velLoader::EffectModule::Effect effect;
        try {
            effect = module.Create(info.index);
        } catch (const velLoader::LoadError& failure) {
            std::fprintf(stderr, "velfx: skipped: %s\n", failure.what());
            continue;
        }
        rendered.emplace_back(kCardWidth, kCardHeight);
        const long result = effect->OnRender(&rendered.back(), &card, 0, 0, 0, 0);
        if (result != 0)
            throw Failure("effect " + std::to_string(info.index) + " failed on the card (result " +
                          std::to_string(result) + ")");
        write(std::to_string(info.index) + "-" + Slug(info.name) + ".png", rendered.back());
        tiles.push_back({&rendered.back(), info.name});
    }

    const std::unique_ptr<LabelFont> font = OpenLabelFont();
    CSImage sheet = MakeContactSheet(tiles, font.get());
    write("contact-sheet.png", sheet);
}

}  // namespace velfx
