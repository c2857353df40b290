// The engine's global objects. See globalobjects.h.
#include "engine/globalobjects.h"

TDruckerInfo* DruckerInfo = nullptr;
TScannerInfo* ScannerInfo = nullptr;
TMailInfo* MailInfo = nullptr;
TScanBitmapList* ScanBitmapList = nullptr;
