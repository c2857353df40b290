// Shared by the scanner model's and the scan steps' tests: the TWAIN fixture
// with the program's tables in English, the Source Manager of the build (over
// SANE's test backend) with a current TWAIN.DLL beside it, the program's end
// counted instead of done, and a scripted source whose capabilities the test
// writes as containers.
#pragma once

#include "engine/druckerinfo.h"
#include "engine/pagepicture.h"
#include "engine/paperformats.h"
#include "engine/scanbitmaplist.h"
#include "engine/scannerinfo.h"
#include "engine/sharedtools.h"

#include "platform/print/printer.h"
#include "platform/ui/modal.h"
#include "platform/ui/paintbox.h"
#include "platform/ui/statusbar.h"
#include "platform/win/registry.h"
#include "tests/twain/twaintesting.h"
#include "twain/twainpanel.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace scannertesting {

using dsmtesting::FindDialog;

// SANE's test backend for the program (registered by the program that uses
// it, before anything starts SANE), put back between tests when run whole.
class SaneEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        config_ = std::make_unique<dsmtesting::SaneTestConfig>();
        dsmtesting::RestoreTestBackendBetweenTests();
    }
    void TearDown() override { config_.reset(); }

private:
    std::unique_ptr<dsmtesting::SaneTestConfig> config_;
};

// The test backend's bed: geometry_max of the test set-up, 300 mm square.
inline constexpr double kBedInches = 300.0 / 25.4;

// A source whose identity and capabilities the test writes.
struct CapSource {
    QByteArray productName = "Scripted";
    std::map<TW_UINT16, std::pair<TW_UINT16, std::vector<std::uint8_t>>> containers;
    std::map<TW_UINT16, TW_UINT16> setResult;  // answer of MSG_SET per capability
    std::vector<std::pair<TW_UINT16, TW_UINT32>> sets;  // capability, one-value item

    std::optional<TW_UINT16> answer(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data)
    {
        if (dg == DG_CONTROL && dat == DAT_IDENTITY &&
            (msg == MSG_GETDEFAULT || msg == MSG_OPENDS || msg == MSG_GETFIRST)) {
            auto* id = static_cast<TW_IDENTITY*>(data);
            if (productName.isEmpty())
                return TWRC_FAILURE;
            id->Id = 5;
            std::memset(id->ProductName, 0, sizeof id->ProductName);
            std::memcpy(id->ProductName, productName.constData(),
                        std::min<std::size_t>(productName.size(), sizeof id->ProductName - 1));
            return TWRC_SUCCESS;
        }
        if (dg == DG_CONTROL && dat == DAT_IDENTITY && msg == MSG_GETNEXT)
            return TWRC_ENDOFLIST;
        if (dg == DG_CONTROL && dat == DAT_CAPABILITY) {
            auto* cap = static_cast<TW_CAPABILITY*>(data);
            if (msg == MSG_GET) {
                const auto it = containers.find(cap->Cap);
                if (it == containers.end())
                    return TWRC_FAILURE;
                cap->ConType = it->second.first;
                cap->hContainer = GlobalAlloc(GHND, it->second.second.size());
                std::memcpy(GlobalLock(cap->hContainer), it->second.second.data(), it->second.second.size());
                GlobalUnlock(cap->hContainer);
                return TWRC_SUCCESS;
            }
            if (msg == MSG_SET) {
                TW_UINT32 item = 0;
                const auto* p = static_cast<const std::uint8_t*>(GlobalLock(cap->hContainer));
                if (p && GlobalSize(cap->hContainer) >= 6)
                    std::memcpy(&item, p + 2, 4);
                GlobalUnlock(cap->hContainer);
                sets.emplace_back(cap->Cap, item);
                const auto it = setResult.find(cap->Cap);
                return it == setResult.end() ? TWRC_SUCCESS : it->second;
            }
        }
        return std::nullopt;
    }
};

inline std::vector<std::uint8_t> OneValue(TW_UINT16 type, TW_UINT32 item)
{
    std::vector<std::uint8_t> b(6);
    std::memcpy(b.data(), &type, 2);
    std::memcpy(b.data() + 2, &item, 4);
    return b;
}

inline std::vector<std::uint8_t> Enumeration(TW_UINT16 type, std::vector<TW_UINT32> items, TW_UINT32 current)
{
    const std::size_t width = type == TWTY_UINT16 ? 2 : 4;
    std::vector<std::uint8_t> b(14 + items.size() * width);
    const TW_UINT32 n = static_cast<TW_UINT32>(items.size());
    std::memcpy(b.data(), &type, 2);
    std::memcpy(b.data() + 2, &n, 4);
    std::memcpy(b.data() + 6, &current, 4);
    std::memcpy(b.data() + 10, &current, 4);
    for (std::size_t i = 0; i < items.size(); ++i)
        std::memcpy(b.data() + 14 + i * width, &items[i], width);
    return b;
}

inline std::vector<std::uint8_t> Fix32One(double v) { return OneValue(TWTY_FIX32, dsmtesting::Fix32Item(v)); }

class ScannerTest : public twaintesting::TwainTest {
protected:
    void SetUp() override
    {
        TwainTest::SetUp();
        savedFlag_ = LanguageFlag;
        LanguageFlag = 1;
        InitDeviceTables();
        ::unsetenv("TESSOLAN_WINDOWS_VERSION");
        savedEnd_ = TScannerInfo::EndProgram;
        TScannerInfo::EndProgram = [this] { ++ended; };
    }
    void TearDown() override
    {
        model.reset();
        TScannerInfo::EndProgram = savedEnd_;
        ::unsetenv("TESSOLAN_WINDOWS_VERSION");
        LanguageFlag = savedFlag_;
        InitDeviceTables();
        TwainTest::TearDown();
    }

    // The real Source Manager, with the 16-bit one of the same version.
    void installCurrent()
    {
        installReal();
        linkSixteenBit(dsmtesting::SourceManagerPath());
    }
    void linkSixteenBit(const QString& target)
    {
        QFile::remove(folders_.windowsFolder() + QStringLiteral("TWAIN.DLL"));
        ASSERT_TRUE(QFile::link(target, folders_.windowsFolder() + QStringLiteral("TWAIN.DLL")));
    }
    // A scripted source behind the stand-in Source Manager: an inch bed of
    // width x height (0: none reported) and three pixel types.
    void installScripted(const QByteArray& productName, double width, double height)
    {
        source.productName = productName;
        source.containers[ICAP_UNITS] = {TWON_ENUMERATION, Enumeration(TWTY_UINT16, {TWUN_INCHES, TWUN_CENTIMETERS}, 0)};
        if (width != 0)
            source.containers[ICAP_PHYSICALWIDTH] = {TWON_ONEVALUE, Fix32One(width)};
        if (height != 0)
            source.containers[ICAP_PHYSICALHEIGHT] = {TWON_ONEVALUE, Fix32One(height)};
        source.containers[ICAP_PIXELTYPE] = {TWON_ENUMERATION,
                                             Enumeration(TWTY_UINT16, {TWPT_BW, TWPT_GRAY, TWPT_RGB}, 2)};
        script.answer = [this](TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
            return source.answer(dg, dat, msg, data);
        };
        installScript(script);
        // The stand-in carries no version: the update hint stays off.
        WriteRegInteger(QStringLiteral("NoTreiberDialog"), 1);
    }
    TScannerInfo& create(const QString& firstArgument = QString(), QWidget* parent = nullptr)
    {
        model = std::make_unique<TScannerInfo>(nullptr, nullptr, parent, firstArgument);
        return *model;
    }
    win::RegistryKey key() const { return win::RegistryKey(win::kProgramKey); }

    // A dialog the test does not answer fails it instead of waiting.
    ui::ScopedDialogHandler unexpectedDialogs{
        [](QDialog& d) { ADD_FAILURE() << "unexpected dialog " << d.objectName().toStdString(); }};
    std::unique_ptr<TScannerInfo> model;
    int ended = 0;
    twaintesting::Script script;
    CapSource source;

private:
    std::uint8_t savedFlag_ = 1;
    std::function<void()> savedEnd_;
};

class FakePrinter : public print::PrinterSource {
public:
    print::DeviceCaps caps() const override { return c; }
    print::DevMode devMode() const override { return d; }
    print::DeviceCaps c{4960, 7016, 4800, 6800, 600, 600, 80, 108, -1};
    print::DevMode d{print::DM_PAPERSIZE | print::DM_PAPERWIDTH | print::DM_PAPERLENGTH, print::DMORIENT_PORTRAIT, 9,
                     2970, 2100};
};

inline BITMAPINFOHEADER HeaderOf(TDibHandle h)
{
    BITMAPINFOHEADER header{};
    ReadDibHeader(h, header);
    return header;
}

inline const QStringList kScanTexts = {"Initialise scanner ...",       "Scan picture information ...",
                                "Process picture information ...", "Scanning operation finished...",
                                "Farbwerte setzen...",             "Setze Feedereinstellung...",
                                "Setze Auflösung...",              "Setze Rahmeneinstellung...",
                                "Setze Helligkeitseinstellung...", "Setze Transfermode..."};

// The copy job with an A4 printer, a status bar whose third panel records
// every text it shows, and the default picture, on the Source Manager of the
// build. createJob builds the scanner model and the job.
class ScanJobTest : public ScannerTest {
protected:
    // defaultSource: the Source Manager's default source (empty: its first).
    void createJob(const QString& defaultSource = QString())
    {
        installCurrent();
        if (!defaultSource.isEmpty())
            win::RegistryKey(QStringLiteral("\\Software\\Quorvex\\TWAIN Source Manager"))
                .writeString(QStringLiteral("Default Source"), defaultSource);
        DefaultPictureName = QStringLiteral("DEFAULT.JPG");
        QImage picture(80, 110, QImage::Format_RGB32);
        picture.fill(Qt::white);
        picture.setDotsPerMeterX(400);
        picture.setDotsPerMeterY(400);
        ASSERT_TRUE(picture.save(folders_.programFolder() + QStringLiteral("DEFAULT.JPG"), "JPG"));
        scannerPane = new ui::PaintBox(&panel);
        create(QString(), &dummy);
        ASSERT_EQ(ended, 0);
        model->Pane = scannerPane;
        model->ScaleX = model->ScaleY = 0.02;
        drucker = std::make_unique<TDruckerInfo>(nullptr, nullptr, &printer);
        drucker->ScaleX = drucker->ScaleY = 0.02;
        job = std::make_unique<TScanBitmapList>(model.get(), drucker.get());
        ASSERT_EQ(job->Pictures.size(), 1u);

        bar.addPanel(100);
        bar.addPanel(100);
        bar.addPanel(300);
        bar.setPanelStyle(kProgressPanel, ui::PanelStyle::OwnerDraw);
        // Only the texts of the scan steps; rendering a page shows its own.
        bar.setOnDrawPanel([this](ui::StatusBar& b, int index, const QRect&, QPainter&) {
            const QString text = b.panelText(index);
            if (index == kProgressPanel && kScanTexts.contains(text) && (texts.isEmpty() || texts.back() != text))
                texts.append(text);
        });
        bar.resize(600, 20);
        bar.show();
        MainStatusBar = &bar;
    }
    void TearDown() override
    {
        MainStatusBar = nullptr;
        job.reset();
        drucker.reset();
        ScannerTest::TearDown();
    }
    void oneTile(const TRect& r) { job->OriginalList->Tiles = {r}; }

    // Answers the next source dialog: sets the device's forced status of
    // reading there, when one is given, and presses Scan. Polls until the
    // dialog shows, as the scan opens it inside its own event loop.
    void pressScan(const QString& status = QString())
    {
        seen = false;
        poll = std::make_unique<testsupport::Poll>(
            [this, status] {
                QDialog* ui = FindDialog("TwainSourceUI");
                if (!ui)
                    return false;
                seen = true;
                if (!status.isEmpty()) {
                    auto* combo = ui->findChild<QComboBox*>(QStringLiteral("opt_read-return-value"));
                    if (!combo) {
                        ADD_FAILURE() << "no forced status option";
                        return true;
                    }
                    combo->setCurrentText(status);
                    emit combo->textActivated(status);
                }
                // Pressed from the event loop, as a user would, not inside this tick.
                QMetaObject::invokeMethod(ui->findChild<QAbstractButton*>(QStringLiteral("ScanButton")), "click",
                                          Qt::QueuedConnection);
                return true;
            },
            6000);
    }
    std::unique_ptr<testsupport::Poll> poll;
    bool seen = false;
    std::size_t pages() const { return job->Pictures.size(); }
    TDIB& last() { return *job->Pictures.back(); }

    QWidget panel;
    QWidget dummy;
    ui::PaintBox* scannerPane = nullptr;
    FakePrinter printer;
    std::unique_ptr<TDruckerInfo> drucker;
    std::unique_ptr<TScanBitmapList> job;
    ui::StatusBar bar;
    QStringList texts;
};

}  // namespace scannertesting
