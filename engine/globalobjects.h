// The copy engine's four global objects. The main window creates them, in
// the order DruckerInfo, ScannerInfo, MailInfo, ScanBitmapList, owns them and
// frees them when it closes; until then and afterwards they are nullptr.
#pragma once

class TDruckerInfo;
class TMailInfo;
class TScanBitmapList;
class TScannerInfo;

extern TDruckerInfo* DruckerInfo;
extern TScannerInfo* ScannerInfo;
extern TMailInfo* MailInfo;
extern TScanBitmapList* ScanBitmapList;
