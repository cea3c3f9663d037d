// The message box's layout and picture with the layer's GDI (FreeType text into a DIB), shown on
// a back end's box surface.
#include "platform/linux/message_box_internal.h"

namespace user32 {

void runMessageBox(const backend::Backend*, backend::Surface*, const char*, const char*) {}

} // namespace user32
