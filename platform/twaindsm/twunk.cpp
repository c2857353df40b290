// TWUNK_16.EXE and TWUNK_32.EXE: the thunking helpers of the Windows Source
// Manager's distribution. Nothing needs thunking here; the stand-ins exist so
// that the driver folders hold the four files the driver update copies, each
// carrying the distribution's version.
#include "platform/win/fileversion.h"

TESS_FILE_VERSION(1, 6, 0, 3);

int main()
{
    return 0;
}
