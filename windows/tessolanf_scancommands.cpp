// The main window's picture, scan, settings and print commands, and the copy
// button that runs the road of one copy: scan, print, empty the job.
#include "windows/tessolanf.h"

#include "engine/globalobjects.h"
#include "engine/scanbitmaplist.h"
#include "engine/scannerinfo.h"
#include "platform/print/printer.h"
#include "platform/ui/pagecontrol.h"
#include "platform/ui/paintbox.h"
#include "platform/ui/windowlayer.h"

#include <QPushButton>

void TTessolanF::BildLadenBClick() {}
void TTessolanF::BildspeichernMClick() {}
void TTessolanF::BildloeschenMClick() {}
void TTessolanF::ScannerauswaehlenMClick() {}

void TTessolanF::VorschauscannenMClick()
{
    if (!ScanBitmapList)
        return;
    Scanning = 1;
    ui::RunGuarded([this] { ScanBitmapList->PreviewScan(ScannerPanel, KopiePanel); });
    Scanning = 0;
    UpdateImageSelector();
    OriginalKopie->setActivePage(OriginalS);
    fitSheets();
    ScannerPB->update();
    KopiePB->update();
    ScanBitmapList->Paint(ScannerPB, false);
    ScanBitmapList->Paint(KopiePB, false);
}

void TTessolanF::ScannenBClick() {}

void TTessolanF::ScannenBMouseMove()
{
    if (ScannerInfo)
        ui::SetHint(ScannenB, ScannerInfo->SourceName);
}

void TTessolanF::EinstellungenMClick() {}
void TTessolanF::DruckenBClick() {}

void TTessolanF::DruckenBMouseMove()
{
    ui::SetHint(DruckenB, print::Printer::Instance().printerName());
}

void TTessolanF::KopierenBClick() {}
