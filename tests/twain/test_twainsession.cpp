// The TWAIN session: its state walk against our Source Manager, the call
// log, the re-entry guard, the library loading, the transfer file name and
// the container readers.
#include "twain/twainsession.h"

#include "tests/platform/twaindsm/dsmtesting.h"
#include "tests/support/testsupport.h"
#include "tests/twain/twaintesting.h"

#include <QAbstractButton>
#include <QApplication>
#include <QListWidget>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

namespace {

// Google Test runs SetUp before the first test and TearDown after the last, so one SANE
// configuration serves the whole run.
class SaneEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        config_ = std::make_unique<dsmtesting::SaneTestConfig>();
        dsmtesting::RestoreTestBackendBetweenTests();
    }
    // Dropped here, while the program is still running normally, and not left to the destructor
    // when Google Test deletes its environments.
    void TearDown() override { config_.reset(); }

private:
    std::unique_ptr<dsmtesting::SaneTestConfig> config_;
};

// The registration happens during static initialisation, ahead of the tests. Google Test takes
// ownership of the object, so nothing here may delete it; the pointer exists only to make the call
// happen.
[[maybe_unused]] ::testing::Environment* const kSane = ::testing::AddGlobalTestEnvironment(new SaneEnvironment);

// Private folders (the log lies in the per-user one), a current folder of its
// own, and a Source Manager file (the real one unless told) in the Windows
// folder.
class Session : public ::testing::Test {
protected:
    // The session lives in global variables that outlast a test, so the flags are put back by
    // hand. An InDSMCall left true by one test would make the next one's calls look nested and be
    // refused.
    void SetUp() override
    {
        saved_ = QDir::currentPath();
        QDir::setCurrent(cwd_.path());
        TwainLogEnabled = false;
        InDSMCall = false;
        DSEnabled = false;
    }
    // The order matters: the session is ended while its library is still loaded, then a library
    // left behind by a failed open is closed. dlclose does not change DSMLibrary, so a test that
    // closes the library itself must also set it to null, or it would be closed a second time
    // here.
    void TearDown() override
    {
        twaintesting::EndSession();
        if (DSMLibrary)
            ::dlclose(DSMLibrary);
        TWInit(TW_IDENTITY{}, 0);
        TwainLogEnabled = false;
        // Members are destroyed only after TearDown, so the process has left the temporary folder
        // before QTemporaryDir removes it.
        QDir::setCurrent(saved_);
    }
    // QFile::link does not replace an existing file, hence the removal first; its result is
    // ignored because usually there is nothing to remove. A failed assertion returns from install
    // only, and the calling test runs on.
    void install(const QString& library)
    {
        QFile::remove(folders_.windowsFolder() + QStringLiteral("TWAIN_32.DLL"));
        ASSERT_TRUE(QFile::link(library, folders_.windowsFolder() + QStringLiteral("TWAIN_32.DLL")));
    }
    void init()
    {
        TW_IDENTITY app{};
        app.Version.MajorNum = 1;
        app.ProtocolMajor = 1;
        std::strcpy(app.Manufacturer, "Quorvex");
        std::strcpy(app.ProductFamily, "Fennaro Reihe");
        std::strcpy(app.ProductName, "Tessolan 2000");
        TWInit(app, 0);
    }
    // Latin-1 turns each byte into one character, so the comparisons see the column widths and the
    // \r\n line ends just as they were written.
    QString log() const { return QString::fromLatin1(testsupport::ReadFile(folders_.userFolder() + QStringLiteral("twainprt.txt"))); }
    // Gives the address of a variable inside the loaded library, through which a test steers the
    // fake or reads what it received. It needs an open DSMLibrary, the pointer dies with the
    // library, and T is not checked against the variable's real type.
    template <class T>
    T* fake(const char* name)
    {
        return static_cast<T*>(::dlsym(DSMLibrary, name));
    }
    static QString lib(const char* name) { return testsupport::BinDir() + u'/' + QLatin1String(name); }

    testsupport::ScopedFolders folders_;
    QTemporaryDir cwd_;
    QString saved_;
};

}  // namespace

// Walks up and down with every open, enable and disable repeated and each close also tried too
// early. Repeating an open succeeds and changes nothing, whereas repeating an enable or a disable
// fails.
TEST_F(Session, WalksTheStatesAgainstTheSourceManager)
{
    init();
    EXPECT_FALSE(TWOpenDSM()) << "no Source Manager file yet";
    install(dsmtesting::SourceManagerPath());
    ASSERT_TRUE(TWOpenDSM());
    ASSERT_TRUE(TWOpenDSM());  // no second open
    ASSERT_TRUE(TWOpenDS());
    const TW_UINT32 id = SourceIdentity.Id;
    EXPECT_NE(id, 0u);
    ASSERT_TRUE(TWOpenDS());
    EXPECT_EQ(TW_UINT32(SourceIdentity.Id), id);

    EXPECT_FALSE(TWCloseDSM()) << "refused while a source is open";
    // The refused close must leave everything in place: had it unloaded the library before
    // refusing, the steps below would have no entry point.
    EXPECT_NE(DSMLibrary, nullptr);
    EXPECT_FALSE(TWSelectDS()) << "refused while a source is open";

    ASSERT_TRUE(TWEnableDS(0));
    EXPECT_FALSE(TWEnableDS(0));
    EXPECT_FALSE(TWCloseDS()) << "refused while enabled";
    ASSERT_TRUE(TWDisableDS());
    EXPECT_FALSE(TWDisableDS());

    ASSERT_TRUE(TWCloseDS());
    EXPECT_EQ(TW_UINT32(SourceIdentity.Id), 0u);
    // Closing a source wipes its name as well as its Id, which is why the name has to be copied in
    // again before each later use.
    EXPECT_EQ(SourceIdentity.ProductName[0], 0);

    // A named source; closing the Source Manager forgets only its Id.
    std::strcpy(SourceIdentity.ProductName, "Noname frontend-tester #2");
    ASSERT_TRUE(TWOpenDS());
    ASSERT_TRUE(TWCloseDS());
    std::strcpy(SourceIdentity.ProductName, "Noname frontend-tester #2");
    // A non-zero Id with no source open. The close below still succeeds, so the refusal further up
    // cannot rest on the Id alone.
    SourceIdentity.Id = 7;
    ASSERT_TRUE(TWCloseDSM());
    EXPECT_EQ(TW_UINT32(SourceIdentity.Id), 0u);
    EXPECT_STREQ(SourceIdentity.ProductName, "Noname frontend-tester #2");
    EXPECT_EQ(DSMLibrary, nullptr);
    EXPECT_EQ(DSMEntryPoint, nullptr);
    // Without an entry point every call fails until the next open.
    TW_STATUS st{};
    EXPECT_EQ(CallDSMEntry(&AppIdentity, nullptr, DG_CONTROL, DAT_STATUS, MSG_GET, &st), TWRC_FAILURE);
    // The guard must be released on the failure path too, otherwise the TWOpenDSM that follows
    // would be refused as a nested call.
    EXPECT_FALSE(InDSMCall);
    ASSERT_TRUE(TWOpenDSM());
    TWCloseAll();
    EXPECT_FALSE(TWIsDSMOpen());
}

TEST_F(Session, SelectionDialogChoosesOrCancels)
{
    init();
    install(dsmtesting::SourceManagerPath());
    ASSERT_TRUE(TWOpenDSM());
    // Builds a helper that answers the dialog from outside. It must exist before TWSelectDS is
    // called, because that call returns only once the dialog has been answered. A row of 0 or more
    // selects that entry, a negative one cancels.
    auto answer = [](int row) {
        // The row is captured by value because the poll outlives this call of answer.
        return std::make_unique<testsupport::Poll>([row] {
            // The test holds no pointer to the dialog, so it looks it up by object name. The
            // visibility check skips one that is not on screen yet or has already been closed.
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == QLatin1String("TwainSelectSource") && w->isVisible()) {
                    if (row >= 0)
                        w->findChild<QListWidget*>(QStringLiteral("SourceList"))->setCurrentRow(row);
                    w->findChild<QAbstractButton*>(row >= 0 ? QStringLiteral("SelectButton") : QStringLiteral("CancelButton"))
                        ->click();
                    return true;
                }
            return false;
        });
    };
    // Rows count from 0, so 1 is the second source in the list, the one whose name ends in #2.
    auto choose = answer(1);
    ASSERT_TRUE(TWSelectDS());
    EXPECT_STREQ(SourceIdentity.ProductName, "Noname frontend-tester #2");
    const TW_IDENTITY chosen = SourceIdentity;
    auto cancel = answer(-1);
    EXPECT_FALSE(TWSelectDS());
    // Cancelling must leave the whole identity as it was, byte for byte, not just the product
    // name.
    EXPECT_EQ(std::memcmp(&chosen, &SourceIdentity, sizeof chosen), 0);
}

TEST_F(Session, CallLogListsTheCallsInOrder)
{
    init();
    install(dsmtesting::SourceManagerPath());
    TwainLogEnabled = true;
    ASSERT_TRUE(TWOpenDSM());
    ASSERT_TRUE(TWOpenDS());
    EXPECT_EQ(GetImageFileFormat(), TWFF_BMP);
    EXPECT_EQ(TWXferMech(0), TWRC_SUCCESS);
    TWCloseAll();
    // Each column is five characters wide. The MSG_GET row has one more column, the capability
    // 4364, between message and result; the MSG_SET row does not carry it.
    const QString expected = QStringLiteral(
        "   DG  DAT  MSG  RES\r\n"
        "    1    4  769    0\r\n"        // MSG_OPENDSM
        "    1    3 1025    0\r\n"        // MSG_OPENDS
        "    1    1    1 4364    0\r\n"   // MSG_GET of ICAP_IMAGEFILEFORMAT: the capability too
        "    1    1    6    0\r\n"        // MSG_SET of ICAP_XFERMECH
        "    1    3 1026    0\r\n"        // MSG_CLOSEDS
        "    1    4  770    0\r\n");      // MSG_CLOSEDSM
    EXPECT_EQ(log(), expected);
}

// Uses values at the edge of the columns. Five is a minimum width, so nothing is cut off and the
// fields run together: 0x80000000 is printed signed as -2147483648, followed directly by 65535 and
// 40000, then the result 1 padded to five.
TEST_F(Session, CallLogFieldsAndWhatIsNotLogged)
{
    init();
    TwainLogEnabled = true;
    // No entry point: the call fails, and is logged all the same.
    EXPECT_EQ(CallDSMEntry(&AppIdentity, nullptr, 0x80000000u, 0xffff, 40000, nullptr), TWRC_FAILURE);
    EXPECT_EQ(log(), QStringLiteral("   DG  DAT  MSG  RES\r\n-21474836486553540000    1\r\n"));

    // A nested call is refused with the box and writes nothing.
    testsupport::ScopedMessageBoxes boxes({win::IDOK});
    // Setting the flag by hand imitates a call already in progress. It is cleared by hand as well,
    // since there is no outer call to do it.
    InDSMCall = true;
    EXPECT_EQ(CallDSMEntry(&AppIdentity, nullptr, DG_CONTROL, DAT_STATUS, MSG_GET, nullptr), TWRC_FAILURE);
    InDSMCall = false;
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].text, QStringLiteral("Doppelter Entry-Aufruf!"));
    EXPECT_EQ(boxes.shown()[0].caption, QString());
    EXPECT_EQ(boxes.shown()[0].flags, win::MB_OK);
    // Two line ends are the heading and the one call logged above, so the refused call has added
    // none.
    EXPECT_EQ(log().count(QStringLiteral("\r\n")), 2);

    // Without the log the refusal is silent.
    TwainLogEnabled = false;
    InDSMCall = true;
    EXPECT_EQ(CallDSMEntry(&AppIdentity, nullptr, DG_CONTROL, DAT_STATUS, MSG_GET, nullptr), TWRC_FAILURE);
    InDSMCall = false;
    // Still the single box from before: the second refusal returned the failure without showing
    // another.
    EXPECT_EQ(boxes.shown().size(), 1u);
}

TEST_F(Session, CallLogNeverFollowsALink)
{
    init();
    QTemporaryDir elsewhere;
    const QString target = elsewhere.path() + QStringLiteral("/victim.txt");
    ASSERT_TRUE(testsupport::WriteFile(target, "keep me"));
    ASSERT_TRUE(QFile::link(target, folders_.userFolder() + QStringLiteral("twainprt.txt")));
    TwainLogEnabled = true;
    EXPECT_EQ(CallDSMEntry(&AppIdentity, nullptr, DG_CONTROL, DAT_STATUS, MSG_GET, nullptr), TWRC_FAILURE);
    // The link's target keeps its content, so the log was neither appended to it nor written over
    // it. The guard check below shows that a log which cannot be written does not leave the
    // session locked.
    EXPECT_EQ(testsupport::ReadFile(target), QByteArray("keep me"));
    EXPECT_FALSE(InDSMCall);
}

// The log goes to the per-user folder: a file of that name in the folder the
// program was started in is neither read nor written.
TEST_F(Session, CallLogLiesInThePerUserFolder)
{
    init();
    // SetUp made this folder the current one, so a log opened by its bare name would land in this
    // very file.
    ASSERT_TRUE(testsupport::WriteFile(cwd_.path() + QStringLiteral("/twainprt.txt"), "not ours"));
    TwainLogEnabled = true;
    EXPECT_EQ(CallDSMEntry(&AppIdentity, nullptr, DG_CONTROL, DAT_STATUS, MSG_GET, nullptr), TWRC_FAILURE);
    EXPECT_EQ(testsupport::ReadFile(cwd_.path() + QStringLiteral("/twainprt.txt")), QByteArray("not ours"));
    EXPECT_EQ(CallLogPath(), folders_.userFolder() + QStringLiteral("twainprt.txt"));
    EXPECT_TRUE(log().startsWith(QStringLiteral("   DG  DAT  MSG  RES\r\n")));
}

// A pipe under the log's name neither stops the call (nobody reads it) nor
// gets the lines (somebody does).
TEST_F(Session, CallLogIsNeverAPipe)
{
    init();
    const QByteArray fifo = QFile::encodeName(folders_.userFolder() + QStringLiteral("twainprt.txt"));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    TwainLogEnabled = true;

    // Without a reader: a blocking open would wait for ever. Should it, a
    // reader turns up after a while so the test ends and fails.
    std::atomic<bool> done{false};
    // The thread waits up to 500 times 10 ms, about 5 s, well beyond the 2000 ms limit below, so a
    // blocked call has already failed the test when it is released. Until the join only EXPECT may
    // be used: an ASSERT would leave the function with the thread still joinable, which terminates
    // the program.
    std::thread rescue([&] {
        for (int i = 0; i < 500 && !done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (done)
            return;
        // Opening the read end releases a writer stuck in open, and O_NONBLOCK keeps this thread
        // from waiting for a writer in turn. The end stays open for 500 ms so that the released
        // writer still has a reader.
        const int fd = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        if (fd >= 0)
            ::close(fd);
    });
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(CallDSMEntry(&AppIdentity, nullptr, DG_CONTROL, DAT_STATUS, MSG_GET, nullptr), TWRC_FAILURE);
    EXPECT_LT(clock.elapsed(), 2000);
    // Must be set before the join, or a passing test would sit out the full 5 s.
    done = true;
    rescue.join();

    // With a reader: nothing arrives.
    const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(CallDSMEntry(&AppIdentity, nullptr, DG_CONTROL, DAT_STATUS, MSG_GET, nullptr), TWRC_FAILURE);
    char buf[64];
    // read gives 0 when no writer has the pipe open and -1 when one has but sent nothing. Both are
    // accepted; only a positive count would mean that log lines arrived.
    EXPECT_LE(::read(reader, buf, sizeof buf), 0);
    ::close(reader);
    EXPECT_FALSE(InDSMCall);
}

// The fake calls back into the session in the middle of a call. The inner call must fail without
// reaching the library, while the outer one still succeeds and releases the guard. The hook is
// removed at the end because TearDown may call the library again.
TEST_F(Session, NestedCallFromInsideTheSourceManagerIsRefused)
{
    init();
    install(lib("libtess_fakedsm.so"));
    ASSERT_TRUE(TWOpenDSM());
    // Static because the hook is a plain function pointer, and only a lambda without captures
    // converts to one.
    static TW_UINT16 inner = 0;
    *fake<void (*)()>("fake_inside") = [] {
        TW_STATUS st{};
        inner = CallDSMEntry(&AppIdentity, nullptr, DG_CONTROL, DAT_STATUS, MSG_GET, &st);
    };
    // Opening the Source Manager has already called the fake, so only the difference counts: 1 for
    // the outer call, where an inner call let through would make it 2.
    const int before = *fake<int>("fake_calls");
    TW_STATUS st{};
    EXPECT_EQ(CallDSMEntry(&AppIdentity, nullptr, DG_CONTROL, DAT_STATUS, MSG_GET, &st), TWRC_SUCCESS);
    EXPECT_EQ(inner, TWRC_FAILURE);
    EXPECT_EQ(*fake<int>("fake_calls"), before + 1);
    EXPECT_FALSE(InDSMCall);
    *fake<void (*)()>("fake_inside") = nullptr;
}

TEST_F(Session, EnableSendsShowUIAndZeroInEverythingElse)
{
    init();
    ParentWindow = 0x1234;
    install(lib("libtess_fakedsm.so"));
    ASSERT_TRUE(TWOpenDSM());
    ASSERT_TRUE(TWOpenDS());
    auto* ui = fake<TW_USERINTERFACE>("fake_ui");
    // Filled with a non-zero pattern, so that a zero read afterwards must have come from the call
    // and not from untouched memory.
    std::memset(ui, 0x77, sizeof *ui);
    // 65535 shows that the value is handed on as given and not reduced to 0 or 1.
    ASSERT_TRUE(TWEnableDS(65535));
    EXPECT_EQ(ui->ShowUI, 65535);
    EXPECT_EQ(ui->ModalUI, 0);
    EXPECT_EQ(TW_HANDLE(ui->hParent), 0x1234u);
    ASSERT_TRUE(TWDisableDS());
    // The disable sends a record of its own: ShowUI is now 1, not the 65535 left from the enable.
    EXPECT_EQ(ui->ShowUI, 1);
    EXPECT_EQ(ui->ModalUI, 0);
}

TEST_F(Session, FailedOpenDoesNotLoadTheLibraryTwice)
{
    init();
    install(lib("libtess_nodsm.so"));
    EXPECT_FALSE(TWOpenDSM());
    void* first = DSMLibrary;
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(TWOpenDSM());
    // An equal handle alone proves little, since dlopen returns the same handle for a library
    // already loaded and merely raises its reference count. The count itself is tested next.
    EXPECT_EQ(DSMLibrary, first);
    // One reference only: one close unloads it.
    ::dlclose(DSMLibrary);
    // Keeps TearDown from closing the same handle again.
    DSMLibrary = nullptr;
    const QByteArray path = QFile::encodeName(folders_.windowsFolder() + QStringLiteral("TWAIN_32.DLL"));
    // RTLD_NOLOAD loads nothing and gives a handle only if the library is still in memory. After a
    // single dlclose, null therefore means that the second TWOpenDSM took no further reference.
    EXPECT_EQ(::dlopen(path.constData(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

TEST_F(Session, ImageFileFormatIsTheFirstListedAndTheFileNameFollowsIt)
{
    init();
    install(lib("libtess_fakedsm.so"));
    ASSERT_TRUE(TWOpenDSM());
    ASSERT_TRUE(TWOpenDS());
    // An enumeration TIFF, BMP with BMP current: the first item counts.
    const std::uint8_t enumeration[] = {4, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 2, 0};
    std::memcpy(fake<std::uint8_t>("fake_container"), enumeration, sizeof enumeration);
    *fake<std::size_t>("fake_container_size") = sizeof enumeration;
    *fake<TW_UINT16>("fake_contype") = TWON_ENUMERATION;
    // Taken before the query so that a container left unfreed shows up as a higher count.
    const std::size_t live = win::LiveBlockCount();
    // First and current item differ on purpose: a reader going by the current one would return
    // TWFF_BMP here.
    EXPECT_EQ(GetImageFileFormat(), TWFF_TIFF);
    EXPECT_EQ(win::LiveBlockCount(), live) << "the container is freed";
    EXPECT_EQ(TWXferMech(2), TWRC_SUCCESS);
    EXPECT_EQ(*fake<TW_UINT32>("fake_set_item"), TWSX_FILE);
    // The extension comes from the format found by the query just before, so GetImageFileFormat
    // has to run ahead of TWXferMech.
    EXPECT_TRUE(TransferFileName.endsWith(QStringLiteral(".TIF"))) << TransferFileName.toStdString();
    EXPECT_EQ(win::LiveBlockCount(), live);

    // A one value BMP; nothing at all gives 65535 and a bare dot.
    const std::uint8_t one[] = {4, 0, 2, 0, 0, 0};
    std::memcpy(fake<std::uint8_t>("fake_container"), one, sizeof one);
    *fake<std::size_t>("fake_container_size") = sizeof one;
    *fake<TW_UINT16>("fake_contype") = TWON_ONEVALUE;
    EXPECT_EQ(GetImageFileFormat(), TWFF_BMP);
    *fake<TW_UINT16>("fake_contype") = 0;
    EXPECT_EQ(GetImageFileFormat(), 65535);
    EXPECT_EQ(TWXferMech(1), TWRC_SUCCESS);
    EXPECT_EQ(*fake<TW_UINT32>("fake_set_item"), TWSX_MEMORY);
}

// A dot in a folder name must not be taken for the start of the extension, and the two names must
// share one folder that only the owner can enter.
TEST(TransferFileName, LiesInAPrivateFolderEvenUnderADottedTempFolder)
{
    QTemporaryDir base;
    const QString dotted = base.path() + QStringLiteral("/my.temp");
    ASSERT_TRUE(QDir().mkpath(dotted));
    const QByteArray saved = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(dotted));
    const QString a = MakeTransferFileName(QStringLiteral("BMP"));
    const QString b = MakeTransferFileName(QString());
    // Put back before the first assertion, so that a failure cannot leave later tests with this
    // temporary folder.
    qputenv("TMPDIR", saved);
    ASSERT_FALSE(a.isEmpty());
    EXPECT_TRUE(a.endsWith(QStringLiteral(".BMP")));
    // With no extension the dot remains as the last character.
    EXPECT_TRUE(b.endsWith(u'.'));
    EXPECT_NE(a, b);
    const QFileInfo folder(QFileInfo(a).absolutePath());
    EXPECT_TRUE(folder.absoluteFilePath().startsWith(dotted + u'/')) << a.toStdString();
    EXPECT_EQ(QFileInfo(b).absolutePath(), folder.absoluteFilePath());
    EXPECT_TRUE(QFileInfo(a).fileName().startsWith(QStringLiteral("TWN")));
    EXPECT_FALSE(QFileInfo::exists(a)) << "only the name remains";
    struct stat st{};
    ASSERT_EQ(::stat(QFile::encodeName(folder.absoluteFilePath()).constData(), &st), 0);
    // The mask keeps just the permission bits; 0700 means no access for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    QDir(folder.absoluteFilePath()).removeRecursively();
}

// The value is Whole plus Frac/65536, with Frac never negative. So -0.5 is stored as -1 and 32768,
// that is -1 + 0.5, and the whole part is rounded down, not towards zero.
TEST(Fix32, ConversionsBothWays)
{
    const struct {
        double v;
        TW_INT16 whole;
        TW_UINT16 frac;
    } rows[] = {
        {1.0, 1, 0}, {0.5, 0, 32768}, {-0.5, -1, 32768}, {300.0, 300, 0},
        {1.0 / 65536, 0, 2},  // 1 + 0.5 lies half-way: the even neighbour 2
        {0.0, 0, 0},
    };
    for (const auto& r : rows) {
        const TW_FIX32 f = FloatToFix32(r.v);
        EXPECT_EQ(f.Whole, r.whole) << r.v;
        EXPECT_EQ(f.Frac, r.frac) << r.v;
    }
    EXPECT_DOUBLE_EQ(Fix32ToFloat(TW_FIX32{-1, 32768}), -0.5);
    EXPECT_DOUBLE_EQ(Fix32ToFloat(FloatToFix32(2.25)), 2.25);
    // NaN has no integer counterpart, so the conversion must give a fixed result, zero in both
    // fields.
    const TW_FIX32 nan = FloatToFix32(std::nan(""));
    EXPECT_EQ(nan.Whole, 0);
    EXPECT_EQ(nan.Frac, 0);
}

TEST(ContainerItems, CopiedByTypeAndNeverPastAField)
{
    // Allocates a block of exactly the given bytes. It is movable memory, so it has to be locked
    // to get a pointer. The readers do not free it; each caller here does so after its checks.
    auto container = [](std::vector<std::uint8_t> bytes) {
        const HGLOBAL h = GlobalAlloc(GHND, bytes.size());
        std::memcpy(GlobalLock(h), bytes.data(), bytes.size());
        GlobalUnlock(h);
        return h;
    };
    // Enumeration of two STR32 items; the second fills its field without a zero.
    std::vector<std::uint8_t> e = {9, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // A STR32 field takes 34 bytes whatever the length of its text, so the second item begins 34
    // bytes after the first.
    std::vector<std::uint8_t> first(34, 0), second(34, 'x');
    std::memcpy(first.data(), "A4", 2);
    e.insert(e.end(), first.begin(), first.end());
    e.insert(e.end(), second.begin(), second.end());
    TW_CAPABILITY cap{0, TWON_ENUMERATION, container(e)};
    char dest[64];
    std::memset(dest, '#', sizeof dest);
    GetEnumerationItem(cap, 0, dest, sizeof dest);
    EXPECT_STREQ(dest, "A4");
    // 'A', '4' and the zero take up indices 0 to 2, so index 3 must still hold the filler.
    EXPECT_EQ(dest[3], '#') << "copied past the terminating zero";
    std::memset(dest, '#', sizeof dest);
    GetEnumerationItem(cap, 1, dest, sizeof dest);
    EXPECT_EQ(std::string(dest, 34), std::string(34, 'x'));
    // Without a zero to stop at, the copy has to end with the field: 34 characters at indices 0 to
    // 33, although dest has room for 64.
    EXPECT_EQ(dest[34], '#') << "copied past the item's field";
    std::memset(dest, '#', sizeof dest);
    GetEnumerationItem(cap, 2, dest, sizeof dest);  // no third item
    EXPECT_EQ(dest[0], '#');
    GetEnumerationItem(cap, 1, dest, 4);  // a small destination
    // The size passed in is a limit as well: 4 bytes may be written, so index 4 is the first that
    // must stay untouched.
    EXPECT_EQ(dest[4], '#');
    GlobalFree(cap.hContainer);

    // One values by width; a string one value copies nothing.
    const struct {
        std::vector<std::uint8_t> bytes;
        std::size_t copied;
    } rows[] = {
        {{TWTY_UINT8, 0, 0xAA, 0xBB, 0xCC, 0xDD}, 1},
        {{TWTY_BOOL, 0, 0xAA, 0xBB, 0xCC, 0xDD}, 2},
        {{TWTY_FIX32, 0, 0xAA, 0xBB, 0xCC, 0xDD}, 4},
        {{TWTY_STR32, 0, 0xAA, 0xBB, 0xCC, 0xDD}, 0},
        {{TWTY_FIX32, 0, 0xAA}, 0},  // too short for its item
    };
    for (const auto& r : rows) {
        TW_CAPABILITY one{0, TWON_ONEVALUE, container(r.bytes)};
        std::uint8_t out[8];
        std::memset(out, 0x11, sizeof out);
        GetOneValueItem(one, out, sizeof out);
        // Checks the copied bytes and the untouched rest together. For TWTY_BOOL, out must be AA
        // BB followed by six times 11. The item starts at byte 2, after its type, and r.bytes is
        // read only below the copied count, so the short row is not overrun.
        for (std::size_t i = 0; i < sizeof out; ++i)
            EXPECT_EQ(out[i], i < r.copied ? r.bytes[2 + i] : 0x11) << i;
        GlobalFree(one.hContainer);
    }
}
