// A stand-in Source Manager that records what the session sends and answers
// as the test tells it: for the calls the real one cannot be made to show.
#include "platform/twaindsm/twain.h"

#include <cstring>
#include <vector>

extern "C" {

__attribute__((visibility("default"))) TW_UINT16 fake_rc = TWRC_SUCCESS;
__attribute__((visibility("default"))) int fake_calls = 0;
__attribute__((visibility("default"))) TW_USERINTERFACE fake_ui{};
// A container answered to DAT_CAPABILITY / MSG_GET: type and bytes.
__attribute__((visibility("default"))) TW_UINT16 fake_contype = 0;
__attribute__((visibility("default"))) std::uint8_t fake_container[64]{};
__attribute__((visibility("default"))) std::size_t fake_container_size = 0;
// The one-value item of the last DAT_CAPABILITY / MSG_SET.
__attribute__((visibility("default"))) TW_UINT32 fake_set_item = 0xffffffff;
// Called inside DSM_Entry, as a message loop in a dialog would.
__attribute__((visibility("default"))) void (*fake_inside)() = nullptr;
// When set, answers every call in place of the recording above: a scripted
// source written by the test.
__attribute__((visibility("default"))) DSMENTRYPROC fake_handler = nullptr;

__attribute__((visibility("default"))) TW_UINT16 DSM_Entry(TW_IDENTITY* origin, TW_IDENTITY* dest, TW_UINT32 dg, TW_UINT16 dat,
                                                            TW_UINT16 msg, TW_MEMREF data)
{
    if (fake_handler)
        return fake_handler(origin, dest, dg, dat, msg, data);
    ++fake_calls;
    if (fake_inside)
        fake_inside();
    if (dg == DG_CONTROL && dat == DAT_USERINTERFACE && data)
        std::memcpy(&fake_ui, data, sizeof fake_ui);
    if (dg == DG_CONTROL && dat == DAT_CAPABILITY && data) {
        auto* cap = static_cast<TW_CAPABILITY*>(data);
        if (msg == MSG_GET && fake_contype) {
            const HGLOBAL h = GlobalAlloc(GHND, fake_container_size);
            std::memcpy(GlobalLock(h), fake_container, fake_container_size);
            GlobalUnlock(h);
            cap->ConType = fake_contype;
            cap->hContainer = h;
        }
        if (msg == MSG_SET && cap->hContainer) {
            const auto* p = static_cast<const std::uint8_t*>(GlobalLock(cap->hContainer));
            std::memcpy(&fake_set_item, p + 2, 4);
            GlobalUnlock(cap->hContainer);
        }
    }
    return fake_rc;
}

}
