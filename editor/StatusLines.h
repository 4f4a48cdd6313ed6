#pragma once
// The two status lines at the foot of the window: at rest the program and
// the bank, while a knob, the wheel, the stick or the master knob is held its
// caption and its value in the control's own units (or its morph sense).

#include <cstddef>

#include "editor/PanelSnapshot.h"

namespace halvorine {

class CStatusLines
{
public:
    static constexpr std::size_t kLineBytes = 64; // at most 63 characters
    using Line = char[kLineBytes];

    // Formats both lines from `snapshot`. `ctrlHeld` inverts the sense mode
    // for the held layer knob (read by the caller at paint time).
    static void format(const CPanelSnapshot& snapshot, bool ctrlHeld, Line& line1, Line& line2);
};

} // namespace halvorine
