// LabelFont through FreeType, with the font file the build found (VEL_LABEL_FONT).
#include "demo/Label.h"

#include "io/Failure.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <vector>

namespace velfx {

namespace {

// Code points of UTF-8 text; a byte that starts no valid sequence becomes U+FFFD.
std::vector<char32_t> CodePoints(const std::string& text)
{
    std::vector<char32_t> points;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        // The lead byte's top bits give the length: 0xC3 >> 5 is 6, so two bytes. A stray
        // continuation byte such as 0x80 fits no case and gets 0.
        const int length = lead < 0x80         ? 1
                           : (lead >> 5) == 6  ? 2
                           : (lead >> 4) == 14 ? 3
                           : (lead >> 3) == 30 ? 4
                                               : 0;
        char32_t point = length == 1   ? lead
                         : length == 2 ? lead & 0x1F
                         : length == 3 ? lead & 0x0F
                                       : lead & 0x07;
        // The length is checked against the text first, so the loop never reads past its end.
        bool valid = length > 0 && i + length <= text.size();
        for (int k = 1; valid && k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes 3 << 6 | 0x29,
            // or 0xE9.
            point = point << 6 | (next & 0x3F);
        }
        // Overlong forms, surrogates and points beyond Unicode are no characters either.
        static const char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        // kLeast is indexed by length. C0 80 decodes to 0, below the 0x80 a two-byte form must
        // reach, so it is refused.
        valid = valid && point >= kLeast[length] && point <= 0x10FFFF &&
                (point < 0xD800 || point > 0xDFFF);
        points.push_back(valid ? point : 0xFFFD);
        // A bad byte is skipped alone, so a valid character right after it is still read.
        i += valid ? length : 1;
    }
    return points;
}

// FreeType words its errors only when built to; Debian's is not.
std::string FreetypeError(FT_Error error)
{
    // Null when FreeType was built without its error texts.
    if (const char* text = FT_Error_String(error))
        return text;
    switch (error) {
    case FT_Err_Cannot_Open_Resource:
        return "cannot open it";
    case FT_Err_Unknown_File_Format:
        return "not a font file FreeType knows";
    default:
        return "FreeType error " + std::to_string(error);
    }
}

}  // namespace

// Owns both handles. The face is released first, because FT_Done_FreeType also frees the library's
// remaining faces. The null checks cover a constructor that stopped halfway.
struct LabelFont::Face {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    ~Face()
    {
        if (face != nullptr)
            FT_Done_Face(face);
        if (library != nullptr)
            FT_Done_FreeType(library);
    }
};

// If the body throws, ~LabelFont does not run, but m_face is already built and its destructor
// frees what was opened.
LabelFont::LabelFont(long pixelSize) : m_face(new Face)
{
    FT_Error error = FT_Init_FreeType(&m_face->library);
    if (error == 0)
        error = FT_New_Face(m_face->library, VEL_LABEL_FONT, 0, &m_face->face);
    // A width of 0 means the same as the height.
    if (error == 0)
        error = FT_Set_Pixel_Sizes(m_face->face, 0, static_cast<FT_UInt>(pixelSize));
    if (error != 0)
        throw Failure("cannot load the font " VEL_LABEL_FONT ": " + FreetypeError(error));
}

// Defined here because unique_ptr can only delete Face where the type is complete.
LabelFont::~LabelFont() = default;

long LabelFont::LineHeight() const
{
    const FT_Size_Metrics& metrics = m_face->face->size->metrics;
    // The metrics are in 1/64 pixel and descender is normally negative, so subtracting adds it.
    // Adding 63 rounds up: 2100 becomes 33 pixels.
    return (metrics.ascender - metrics.descender + 63) >> 6;
}

void LabelFont::Draw(CSImage& image, long left, long top, long width, const std::string& text,
                     std::uint32_t colour) const
{
    FT_Face face = m_face->face;
    const std::vector<char32_t> points = CodePoints(text);
    std::vector<FT_UInt> glyphs;
    for (char32_t point : points)
        glyphs.push_back(FT_Get_Char_Index(face, point));

    // Pen positions in 1/64 pixel: first the width, to centre the line, then the drawing.
    auto kerning = [&](std::size_t i) -> FT_Pos {
        // Stays zero for the first glyph, which has no left neighbour.
        FT_Vector kern{0, 0};
        if (i > 0 && FT_HAS_KERNING(face))
            FT_Get_Kerning(face, glyphs[i - 1], glyphs[i], FT_KERNING_DEFAULT, &kern);
        return kern.x;
    };
    // Both passes must add the same kerning and advances, and skip the same glyphs, or the line is
    // off centre.
    FT_Pos advance = 0;
    for (std::size_t i = 0; i < glyphs.size(); ++i)
        if (FT_Load_Glyph(face, glyphs[i], FT_LOAD_DEFAULT) == 0)
            advance += kerning(i) + face->glyph->advance.x;

    const long boxRight = std::min(left + width, image.Width());
    const long boxBottom = std::min(top + LineHeight(), image.Height());
    const long baseline = top + (face->size->metrics.ascender >> 6);
    // With left 16, width 640 and a 200-pixel text, the pen starts at pixel 236. A text wider than
    // the box starts left of it and loses both ends.
    FT_Pos pen = static_cast<FT_Pos>(left) * 64 + (static_cast<FT_Pos>(width) * 64 - advance) / 2;
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        // Each load overwrites the face's one glyph slot, so a glyph is drawn before the next is
        // loaded.
        if (FT_Load_Glyph(face, glyphs[i], FT_LOAD_RENDER) != 0)
            continue;
        pen += kerning(i);
        const FT_GlyphSlot slot = face->glyph;
        const FT_Bitmap& bitmap = slot->bitmap;
        // Grey coverage, rows downwards, is what rendering gives; anything else is skipped.
        const bool grey = bitmap.pixel_mode == FT_PIXEL_MODE_GRAY && bitmap.pitch >= 0;
        const long x0 = (pen >> 6) + slot->bitmap_left;
        // bitmap_top counts upwards from the baseline, while image rows count downwards.
        const long y0 = baseline - slot->bitmap_top;
        for (unsigned row = 0; grey && row < bitmap.rows; ++row) {
            const long y = y0 + static_cast<long>(row);
            if (y < std::max(top, 0L) || y >= boxBottom)
                continue;
            // Steps by pitch, as bitmap rows may be padded beyond their width.
            const unsigned char* coverage = bitmap.buffer + static_cast<long>(row) * bitmap.pitch;
            unsigned char* line = image.GetBits() + y * image.Pitch();
            for (unsigned column = 0; column < bitmap.width; ++column) {
                const long x = x0 + static_cast<long>(column);
                if (x < std::max(left, 0L) || x >= boxRight || coverage[column] == 0)
                    continue;
                unsigned char* pixel = line + 4 * x;
                const unsigned a = coverage[column];
                for (int c = 0; c < 3; ++c) {
                    const unsigned ink = (colour >> (8 * c)) & 0xFF;
                    // Adding 127 rounds to nearest: ink 238 at coverage 128 over 32 gives 135.
                    pixel[c] =
                        static_cast<unsigned char>((ink * a + pixel[c] * (255 - a) + 127) / 255);
                }
            }
        }
        pen += slot->advance.x;
    }
}

}  // namespace velfx
