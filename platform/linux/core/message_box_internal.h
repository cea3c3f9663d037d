// The message box's window over the back-end table (message_box_dialog.cpp).
#pragma once

#include "platform/linux/backend.h"

namespace user32 {

// Lays the box out and draws it with the layer's GDI at the back end's resolution, shows it on a
// surface of its own (a child of `owner`'s when given) and runs it until Enter, Space or Escape
// is released, OK is clicked or the box is closed, or the connection breaks.
void runMessageBox(const backend::Backend* b, backend::Surface* owner, const char* text,
                   const char* caption);

} // namespace user32
