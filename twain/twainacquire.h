// Starting an acquisition, offering events to the enabled source, and the
// three image transfers (native, file, buffered memory). Each image becomes a
// packed DIB in a movable block that is handed to the panel's window at once,
// synchronously, as a TImageTransferredEvent (0 for a cancelled or failed
// image).
#pragma once

#include "platform/twaindsm/twain.h"

#include <QEvent>

#include <cstdint>

class QWidget;

extern std::int16_t AfterTransferMode;
extern std::int32_t TransferMechanism;

// The hand-over message. The receiver owns a nonzero handle it is given.
inline constexpr int WM_IMAGETRANSFERRED = 1024;
inline constexpr QEvent::Type kImageTransferredEvent = static_cast<QEvent::Type>(QEvent::User + WM_IMAGETRANSFERRED);

class TImageTransferredEvent : public QEvent {
public:
    explicit TImageTransferredEvent(TDibHandle handle)
        : QEvent(kImageTransferredEvent)
        , wParam(handle)
    {
    }
    TDibHandle wParam;
};

bool TWAcquire(TW_BOOL showUI, int mode, int mechanism);
// pEvent of MSG_PROCESSEVENT; may be null, as the source never reads it.
bool ProcessTWMessage(void* message, QWidget* window);
void TWTransferImage(QWidget* window);
void DoNativeTransfer(QWidget* window);
void DoFileTransfer(QWidget* window);
void DoMemTransfer(QWidget* window);
void FixBitMap(QWidget* window, TDibHandle block, int pixelType);
void EndTwainSession();
bool IsSampleDefaultSource();
