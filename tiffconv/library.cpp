// The exported functions of Melvoran and its one module-wide options record.
#include "tiffconv/melvoran.h"

#include "tiffconv/dialogs.h"
#include "tiffconv/tiffreader.h"
#include "tiffconv/tiffwriter.h"
#include "tiffconv/warning.h"

#include "platform/win/dib.h"
#include "platform/win/modal.h"
#include "platform/win/regularfile.h"

#include <QApplication>
#include <QFile>

#include <cerrno>
#include <cstdio>

#include <unistd.h>

namespace {

// The record the options dialog edits, shared by ConvertTIFShowDialog and
// ConvertDIBtoTIF.
TIFStruct WorkTIFStruct{kMelvoranVersion, 0, 32773, 10};

// Runs the options dialog over WorkTIFStruct; 1 on OK, 0 on Abort.
int RunOptionsDialog()
{
    // Without a QApplication the result is the same as Abort, so ConvertDIBtoTIF then writes
    // nothing.
    if (!melvoran::HaveWidgets())
        return 0;
    melvoran::DlgTIF dlg(WorkTIFStruct, melvoran::FocusOwner());
    // Has to come before ShowModal, which does not return until the dialog is finished.
    melvoran::CallDialogHook(&dlg);
    return win::ShowModal(dlg) == QDialog::Accepted ? 1 : 0;
}

// Override cursors form a stack, so each set needs exactly one restore; the destructor provides it
// on every way out of the scope.
class WaitCursor {
public:
    WaitCursor()
    {
        if (melvoran::HaveWidgets())
            QApplication::setOverrideCursor(Qt::WaitCursor);
    }
    ~WaitCursor()
    {
        if (melvoran::HaveWidgets())
            QApplication::restoreOverrideCursor();
    }
};

}  // namespace

extern "C" {

int WEP(std::uint32_t) { return 1; }

TDibHandle ConvertTIFtoDIB(const char* fileName)
{
    melvoran::TiffReadOutcome out;
    {
        // The inner block restores the normal cursor before the messages are reported.
        WaitCursor wait;
        out = melvoran::ReadTiffFile(fileName ? QFile::decodeName(fileName) : QString());
    }
    melvoran::WarnAll(out.messages);
    return out.dib;
}

int ConvertDIBtoTIF(const char* fileName, TDibHandle dib)
{
    // The order matters: the size is asked only of a live block, and 40 bytes are the info header
    // read below.
    if (!dib || !win::IsLiveBlock(dib) || GlobalSize(dib) < 40) {
        melvoran::Warn(QStringLiteral("Keine DIB vorhanden!"));
        return 0;
    }
    // The header is copied, so the block need not stay locked while the user decides.
    const BITMAPINFOHEADER h = dib::GetInfoHeader(GlobalLock(dib));
    GlobalUnlock(dib);
    // Each call starts again from PackBits and this picture's depth; an earlier choice is not
    // remembered.
    WorkTIFStruct = TIFStruct{kMelvoranVersion, h.biBitCount, 32773, 10};
    if (!RunOptionsDialog())
        return 0;
    return ConvertDIBtoTIFEx(fileName, dib, &WorkTIFStruct);
}

int ConvertDIBtoTIFEx(const char* fileName, TDibHandle dib, TIFStruct* lpTIFStruct)
{
    if (!fileName) {
        melvoran::Warn(QStringLiteral("TIFF-Datei konnte nicht erzeugt werden!"));
        return 0;
    }
    return melvoran::WriteTiff(fileName, dib, lpTIFStruct);
}

int ConvertIsTIFFile(const char* fileName)
{
    if (!fileName)
        return 0;
    // Only a regular file: a FIFO would hold the caller for good.
    const int fd = win::OpenRegularFileForReading(fileName);
    if (fd < 0)
        return 0;
    unsigned char b[8];
    std::size_t n = 0;
    // A read may deliver fewer bytes than asked or be interrupted by a signal, so it repeats until
    // 8 bytes, the length of a TIFF header, are there or the file ends.
    while (n < sizeof b) {
        const ssize_t got = ::read(fd, b + n, sizeof b - n);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        n += static_cast<std::size_t>(got);
    }
    ::close(fd);
    if (n < sizeof b)
        return 0;
    // The number 42 is stored in the byte order the first two letters announce: 42, 0 after II and
    // 0, 42 after MM. The directory offset behind it is not examined.
    if (b[0] == 'I' && b[1] == 'I')
        return b[2] == 42 && b[3] == 0 ? 1 : 0;
    if (b[0] == 'M' && b[1] == 'M')
        return b[2] == 0 && b[3] == 42 ? 1 : 0;
    return 0;
}

unsigned ConvertTIFGetVersion(void) { return kMelvoranVersion; }

int ConvertTIFShowDialog(TIFStruct* lpTIFStruct)
{
    if (!lpTIFStruct) {
        melvoran::Warn(QStringLiteral("Kein Zeiger auf lpTIFStruct vorhanden!"));
        return 0;
    }
    // The caller's values are not taken as presets. Its record is written only on OK and stays
    // untouched on Abort.
    WorkTIFStruct = TIFStruct{kMelvoranVersion, 0, 32773, 10};
    const int result = RunOptionsDialog();
    if (result)
        *lpTIFStruct = WorkTIFStruct;
    return result;
}

}  // extern "C"
