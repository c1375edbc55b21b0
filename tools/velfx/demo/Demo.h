// The demo: a test card made in code, each effect applied to it, and a contact sheet.
#pragma once

#include "loader/EffectModule.h"

#include <velEffect/SImage.h>

#include <string>

namespace velfx {

constexpr long kCardWidth = 640;
constexpr long kCardHeight = 360;

// Colour bars, grey and colour ramps, fine line patterns and an area of graded alpha.
CSImage MakeTestCard();

// Writes card.png, one INDEX-NAME.png per effect the module can create (rendered with seed
// 0) and contact-sheet.png (the card and the effects side by side, over a checkerboard that
// shows their alpha, each named below it) into `dir`, creating it. Effects the module cannot
// create are skipped with a warning; a build or machine without the font makes the sheet
// without names, with a warning. Lists the files written on stdout unless `quiet`.
void RunDemo(const velLoader::EffectModule& module, const std::string& dir, bool quiet);

}  // namespace velfx
