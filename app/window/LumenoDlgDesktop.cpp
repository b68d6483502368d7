// The main window's ties to the desktop: hot keys, the start-up entry and the
// brush pictures of the mask menu.
#include "LumenoDlg.h"

namespace lumeno::window {

void CLumenoDlg::RegisterKeys() {}
void CLumenoDlg::UnregisterKeys() {}
void CLumenoDlg::ToggleAutoRun() {}
bool CLumenoDlg::AutoRunEntryExists() const { return false; }
void CLumenoDlg::AttachBrushBitmaps() {}

}  // namespace lumeno::window
