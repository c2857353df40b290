// The modal-dialog seam for windows: it lives in the platform library that
// the program, the TIFF library and the Source Manager share, so one handler
// answers the dialogs of all three.
#pragma once

#include "platform/win/modal.h"

namespace ui {

using win::DialogHandler;
using win::LastDialogLeftOpen;
using win::ScopedDialogHandler;
using win::SetDialogHandler;
using win::ShowModal;

}  // namespace ui
