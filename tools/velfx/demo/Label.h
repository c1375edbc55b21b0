// Lines of text drawn onto images: the names on the demo's contact sheet.
#pragma once

#include <velEffect/SImage.h>

#include <cstdint>
#include <memory>
#include <string>

namespace velfx {

// The one font velfx labels with, at one pixel size. The build chooses what draws it: a font
// library and a font file, or nothing, where the build found neither.
class LabelFont {
public:
    // Throws Failure saying why there is no font to draw with.
    explicit LabelFont(long pixelSize);
    ~LabelFont();
    LabelFont(const LabelFont&) = delete;
    LabelFont& operator=(const LabelFont&) = delete;

    // Pixels from the top of a line to the bottom of its lowest letters.
    long LineHeight() const;

    // Draws `text` (UTF-8) in `colour` (0xAABBGGRR; its alpha is not used) into the colour
    // channels of the box `left`, `top`, `width` x LineHeight(), centred across it; what does
    // not fit is cut off at the box and at the image's edges. Alpha is left as it was.
    void Draw(CSImage& image, long left, long top, long width, const std::string& text,
              std::uint32_t colour) const;

private:
    struct Face;
    std::unique_ptr<Face> m_face;
};

}  // namespace velfx
