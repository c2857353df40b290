// "tesstable": a SANE backend for the tests whose devices copy the option
// lists of common scanner drivers (their names, units and constraints, not
// their behaviour), one layout per row of the table below. libsane's dll
// backend loads it as libsane-tesstable.so.1 from a folder on
// LD_LIBRARY_PATH when a private dll.conf names it.
//
// Its set-up, tesstable.conf, is looked up the way SANE looks up every
// backend's file (SANE_CONFIG_DIR, else the current folder, else
// /etc/sane.d). Lines:
//   device <name> <layout> [<sheets in the feeder> [<source it wakes up on>]]
//                         one device, in list order
//   trace <file>          every open, set, start and cancel, one line each:
//                         "<what> <device> ..."
//   auth <user> <password>   what the "auth" layout asks for
//   warmup <ms>           how long sane_start of the "warmup" layout takes
//
// The picture is a chequerboard of 10 mm squares laid on the bed, so the
// pixels tell which part of the bed was scanned. Values the driver declares
// are honoured like a network backend honours them: a string value is
// written with the option's whole declared size.
#include <sane/sane.h>
#include <sane/saneopts.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// What a mode scans as, whatever the driver calls it. Lineart and Halftone both come out as one
// bit per pixel, and a row of either is drawn the same way; Color is the one kind that gives an
// RGB frame.
enum class Kind { Lineart, Halftone, Gray, Color };

// A mode name as the option list shows it, paired with the kind of picture it gives. "Binary" and
// "Lineart" are different names for one kind, for example.
struct Mode {
    const char* name;
    Kind kind;
};

// The unit the frame options are declared in. The device keeps its frame in millimetres either way
// and converts at the option boundary.
enum class Units { Mm, Pixel };

// One driver's option list as plain data. The rows of the table fill it by position, so a new
// field needs a value at the same place in each row, or a default at the end, as faults has.
struct Layout {
    const char* name;
    const char* vendor;
    const char* model;
    const char* type;
    std::vector<Mode> modes;  // none: a grey-only device without mode option
    // The mode a freshly opened device is in, which need not be the first in the list: "depth"
    // lists and starts in "Colour", "binary" lists "Binary" first and starts in "Gray".
    const char* defaultMode;
    std::vector<int> depths;  // none: no depth option (8 bits)
    std::vector<const char*> sources;  // none: no source option
    // nullptr where there are no sources; the Handle constructor turns that into an empty source
    // name.
    const char* defaultSource;
    std::vector<int> resolutions;  // word list; none: the range 50..1200
    // Picks which stored resolutions count: with it, xres_ and yres_; without it, res_ for both
    // directions.
    bool xyResolution;             // x-resolution and y-resolution, no resolution
    Units units;
    double bedWidth, bedHeight;  // mm
    bool pageSize;               // page-width and page-height bound the frame
    bool brightness, contrast;
    int hugeBytes;  // > 0: the mode and a note option declare this many bytes
    bool auth;
    bool warmup;
    // "read-return-value" (a status every sane_read returns) and "read-delay"
    // (milliseconds before every row), as SANE's test backend has them but
    // without a reader thread that a cancel would kill.
    bool faults = false;
};

const std::vector<Layout>& Layouts()
{
    // Built on first use and kept to the end of the process, so the Layout pointers in DeviceEntry
    // and the names handed out in descriptors stay valid when the set-up is read again.
    static const std::vector<Layout> table = {
        // name, vendor, model, type, modes, default mode, depths, sources, default source,
        // resolutions, x/y, units, bed, page size, brightness, contrast, huge, auth, warm-up
        {"lineart", "Lumora", "Scan 100", "flatbed scanner",
         {{"Lineart", Kind::Lineart}, {"Gray", Kind::Gray}, {"Color", Kind::Color}}, "Color", {},
         {"Flatbed", "ADF"}, "Flatbed", {75, 150, 300, 600}, false, Units::Mm, 216, 297, false, false, false, 0,
         false, false},
        {"binary", "Lumora", "Scan 200", "flatbed scanner",
         {{"Binary", Kind::Lineart}, {"Gray", Kind::Gray}, {"Color", Kind::Color}}, "Gray", {},
         {"Flatbed", "Automatic Document Feeder"}, "Flatbed", {}, false, Units::Mm, 216, 297, false, false, false,
         0, false, false},
        {"depth", "Lumora", "Scan 300", "multi-function peripheral",
         {{"Colour", Kind::Color}, {"Grey", Kind::Gray}}, "Colour", {1, 8, 16},
         {"Normal", "ADF Front", "ADF Back", "ADF Duplex"}, "Normal", {100, 200, 300}, false, Units::Mm, 216, 297,
         false, false, false, 0, false, false},
        {"diffusion", "Fenwick", "MFC-7", "multi-function peripheral",
         {{"Black & White", Kind::Lineart}, {"Gray[Error Diffusion]", Kind::Halftone}, {"True Gray", Kind::Gray},
          {"24bit Color", Kind::Color}},
         "24bit Color", {}, {"FlatBed", "Automatic Document Feeder(left aligned)"}, "FlatBed",
         {100, 150, 200, 300}, false, Units::Mm, 215.9, 297, false, true, true, 0, false, false},
        {"transparency", "Fenwick", "Photo 9", "flatbed scanner",
         {{"Halftone", Kind::Halftone}, {"Lineart", Kind::Lineart}, {"Gray", Kind::Gray}, {"Color", Kind::Color}},
         "Color", {}, {"Transparency Adapter", "Flatbed", "ADF"}, "Flatbed", {}, false, Units::Mm, 216, 297,
         false, false, false, 0, false, false},
        {"unknownmodes", "Fenwick", "Photo 10", "flatbed scanner",
         {{"Infrared Color", Kind::Color}, {"Halftone", Kind::Halftone}, {"Gray", Kind::Gray},
          {"Color", Kind::Color}},
         "Gray", {}, {"Negative Film", "Slide", "Flatbed"}, "Flatbed", {}, false, Units::Mm, 216, 297, false,
         false, false, 0, false, false},
        {"pixels", "Orlin", "Cam 4", "flatbed scanner", {{"Gray", Kind::Gray}, {"Color", Kind::Color}}, "Color",
         {}, {}, nullptr, {}, false, Units::Pixel, 216, 297, false, false, false, 0, false, false},
        {"sheetfed", "Orlin", "Sheet 5", "sheetfed scanner",
         {{"Lineart", Kind::Lineart}, {"Gray", Kind::Gray}, {"Color", Kind::Color}}, "Gray", {}, {}, nullptr,
         {150, 200, 300}, false, Units::Mm, 221, 356, true, false, false, 0, false, false},
        {"xyres", "Orlin", "Dual 6", "flatbed scanner", {{"Gray", Kind::Gray}, {"Color", Kind::Color}}, "Color",
         {}, {"Flatbed"}, "Flatbed", {}, true, Units::Mm, 216, 297, false, true, false, 0, false, false},
        {"huge", "Orlin", "Wide 7", "flatbed scanner", {{"Gray", Kind::Gray}, {"Color", Kind::Color}}, "Color",
         {}, {}, nullptr, {75, 150}, false, Units::Mm, 216, 297, false, false, false, 200000, false, false},
        {"auth", "Orlin", "Net 8", "flatbed scanner", {{"Gray", Kind::Gray}, {"Color", Kind::Color}}, "Color", {},
         {}, nullptr, {75, 150}, false, Units::Mm, 216, 297, false, false, false, 0, true, false},
        {"warmup", "Orlin", "Lamp 9", "flatbed scanner", {{"Gray", Kind::Gray}, {"Color", Kind::Color}}, "Gray",
         {}, {}, nullptr, {75, 150}, false, Units::Mm, 216, 297, false, false, false, 0, false, true},
        {"faults", "Orlin", "Test 11", "virtual device", {{"Gray", Kind::Gray}, {"Color", Kind::Color}}, "Color",
         {}, {"Flatbed", "Automatic Document Feeder"}, "Flatbed", {25, 50, 100}, false, Units::Mm, 300, 300, false,
         false, false, 0, false, false, true},
    };
    return table;
}

// Exact, case-sensitive match on the layout's name; nullptr when the table has no such row, which
// makes ReadConfig drop the device line.
const Layout* FindLayout(const std::string& name)
{
    for (const Layout& l : Layouts())
        if (name == l.name)
            return &l;
    return nullptr;
}

// One "device" line of the set-up. sane points into name and into the layout's strings, so an
// entry must not be copied or moved once sane is filled in.
struct DeviceEntry {
    std::string name;
    const Layout* layout;
    // Sheets a full feeder holds: the count a handle starts with and goes back to on cancel.
    int sheets;
    std::string source;  // empty: the layout's default
    SANE_Device sane;
};

// Everything read from tesstable.conf. The devices are held by pointer so that each entry keeps
// its address while the vector grows; open handles and the SANE_Device records refer to it.
struct Config {
    std::vector<std::unique_ptr<DeviceEntry>> devices;
    std::string trace;
    std::string user, password;
    int warmupMs = 0;
};

// Set by init and deleted by exit or by the next init. Handles refer to its entries, so they have
// to be closed before either call.
Config* g_config = nullptr;
SANE_Auth_Callback g_authorize = nullptr;
// Backs the array that get_devices hands out, so that array holds until the next get_devices or
// exit.
std::vector<const SANE_Device*> g_list;

// The folders to search, in order. With the variable unset they are "." and "/etc/sane.d"; "/a:/b"
// gives those two alone; "/a:" gives "/a", then "." and "/etc/sane.d", since a trailing colon asks
// for the defaults as well.
std::vector<std::string> ConfigFolders()
{
    const char* env = std::getenv("SANE_CONFIG_DIR");
    std::vector<std::string> out;
    std::string list = env ? env : ".:/etc/sane.d";
    const bool appendDefault = env && !list.empty() && list.back() == ':';
    std::stringstream in(list);
    // Empty pieces, as between two colons in a row, are dropped rather than read as the current
    // folder.
    for (std::string dir; std::getline(in, dir, ':');)
        if (!dir.empty())
            out.push_back(dir);
    if (appendDefault) {
        out.push_back(".");
        out.push_back("/etc/sane.d");
    }
    return out;
}

// Reads the first tesstable.conf that opens and stops there: files in later folders are not merged
// in. Lines with an unknown key are skipped.
void ReadConfig(Config& c)
{
    for (const std::string& dir : ConfigFolders()) {
        std::ifstream in(dir + "/tesstable.conf");
        if (!in)
            continue;
        for (std::string line; std::getline(in, line);) {
            std::istringstream words(line);
            std::string key;
            words >> key;
            if (key == "device") {
                auto d = std::make_unique<DeviceEntry>();
                std::string layout;
                // Stands when the line ends after the layout name, because a read at the end of
                // the line leaves the number as it was.
                d->sheets = 2;
                words >> d->name >> layout >> d->sheets;
                // Takes the rest of the line, as source names may hold spaces: "device film
                // transparency 2 Transparency Adapter" wakes up on "Transparency Adapter".
                std::getline(words >> std::ws, d->source);
                d->layout = FindLayout(layout);
                if (!d->layout)
                    continue;
                // The name is taken from the entry on the heap, after the last change to it. A
                // pointer into a local string would dangle as soon as the loop moved on.
                d->sane = {d->name.c_str(), d->layout->vendor, d->layout->model, d->layout->type};
                c.devices.push_back(std::move(d));
            } else if (key == "trace") {
                words >> c.trace;
            } else if (key == "auth") {
                words >> c.user >> c.password;
            } else if (key == "warmup") {
                words >> c.warmupMs;
            }
        }
        return;
    }
}

// Appends one line and closes the file again, so a line can be read as soon as the SANE call that
// wrote it returns. Does nothing before init, after exit or without a "trace" line in the set-up.
void Trace(const std::string& line)
{
    if (!g_config || g_config->trace.empty())
        return;
    std::ofstream out(g_config->trace, std::ios::app);
    out << line << '\n';
}

std::string Num(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

// The statuses "read-return-value" offers, "Default" first.
constexpr const char* kStatusNames[] = {
    "Default",           "SANE_STATUS_UNSUPPORTED", "SANE_STATUS_CANCELLED",  "SANE_STATUS_DEVICE_BUSY",
    "SANE_STATUS_INVAL", "SANE_STATUS_EOF",         "SANE_STATUS_JAMMED",     "SANE_STATUS_NO_DOCS",
    "SANE_STATUS_COVER_OPEN", "SANE_STATUS_IO_ERROR", "SANE_STATUS_NO_MEM", "SANE_STATUS_ACCESS_DENIED",
};
// Runs parallel to kStatusNames: read() finds a name's index there and returns the status at the
// same index here, so an entry added to one goes at the same place in the other.
constexpr SANE_Status kStatuses[] = {
    SANE_STATUS_GOOD,   SANE_STATUS_UNSUPPORTED, SANE_STATUS_CANCELLED,  SANE_STATUS_DEVICE_BUSY,
    SANE_STATUS_INVAL,  SANE_STATUS_EOF,         SANE_STATUS_JAMMED,     SANE_STATUS_NO_DOCS,
    SANE_STATUS_COVER_OPEN, SANE_STATUS_IO_ERROR, SANE_STATUS_NO_MEM, SANE_STATUS_ACCESS_DENIED,
};

// Tells a feeder from a flatbed by the source's name alone, with case counting. "ADF Front" and
// "Automatic Document Feeder(left aligned)" are feeders; "Normal" and "FlatBed" are not.
bool IsFeederName(const std::string& s)
{
    return s.find("ADF") != std::string::npos || s.find("Feeder") != std::string::npos;
}

// One opened device.
class Handle {
public:
    // Puts the device in its wake-up state: the whole bed as the frame, the default mode, and the
    // source from the set-up if it names one. The page size and resolution have to be set before
    // build(), which works out the frame's ranges from them.
    explicit Handle(const DeviceEntry& e)
        : entry_(e)
        , l_(*e.layout)
    {
        mode_ = l_.defaultMode ? l_.defaultMode : "";
        source_ = !e.source.empty() ? e.source : l_.defaultSource ? l_.defaultSource : "";
        depth_ = 8;
        // The first listed resolution, 75 for "lineart", or 100 where the option is the range 50
        // to 1200.
        res_ = xres_ = yres_ = l_.resolutions.empty() ? 100 : l_.resolutions.front();
        pageW_ = l_.bedWidth;
        pageH_ = l_.bedHeight;
        br_[0] = l_.bedWidth;
        br_[1] = l_.bedHeight;
        sheetsLeft_ = e.sheets;
        build();
    }

    // Includes option 0, the count itself, as SANE numbers options from there.
    int count() const { return static_cast<int>(opts_.size()); }

    // The descriptor stays at the same address for the life of the handle, since no option is
    // added after build(). A caller that kept the pointer sees the current frame ranges after any
    // later call here or to control().
    const SANE_Option_Descriptor* descriptor(int i)
    {
        if (i < 0 || i >= count())
            return nullptr;
        refreshRanges();
        return &opts_[static_cast<std::size_t>(i)].d;
    }

    // Reads or sets one option. Option 0 can be read but not set, and an automatic setting is
    // refused with SANE_STATUS_INVAL like any other action.
    SANE_Status control(int i, SANE_Action action, void* value, SANE_Int* info)
    {
        // Cleared first, so that a refused set reports no flags.
        if (info)
            *info = 0;
        if (i < 0 || i >= count())
            return SANE_STATUS_INVAL;
        // A set is checked against the option's range, so the range has to match the current page
        // size and resolution first.
        refreshRanges();
        Opt& o = opts_[static_cast<std::size_t>(i)];
        if (action == SANE_ACTION_GET_VALUE) {
            if (!value)
                return SANE_STATUS_INVAL;
            if (i == 0) {
                *static_cast<SANE_Int*>(value) = count();
                return SANE_STATUS_GOOD;
            }
            return get(o, value);
        }
        if (action != SANE_ACTION_SET_VALUE || i == 0 || !value)
            return SANE_STATUS_INVAL;
        return set(o, value, info);
    }

    // Worked out from the current options, so it answers before a scan as well. For a frame 25.4
    // mm wide at 150 dpi, a row has 150 pixels: 450 bytes in 8-bit colour, 150 in grey and 19 in
    // line art.
    SANE_Status parameters(SANE_Parameters* p)
    {
        const Kind k = kind();
        // Line art and halftone modes are one bit whatever the depth option says. Otherwise the
        // depth option counts, and a layout without one gives 8 bits.
        const int depth = (k == Kind::Lineart || k == Kind::Halftone) ? 1 : (hasDepth() ? depth_ : 8);
        p->format = k == Kind::Color ? SANE_FRAME_RGB : SANE_FRAME_GRAY;
        p->last_frame = SANE_TRUE;
        p->depth = depth;
        p->pixels_per_line = pixels(br_[0] - tl_[0], xDpi());
        p->lines = pixels(br_[1] - tl_[1], yDpi());
        const int samples = p->pixels_per_line * (k == Kind::Color ? 3 : 1);
        // Rounds up to whole bytes: 150 one-bit samples are (150 + 7) / 8 = 19 bytes, the last of
        // them partly used.
        p->bytes_per_line = (samples * depth + 7) / 8;
        return SANE_STATUS_GOOD;
    }

    // Begins one page. From a feeder each start takes a sheet, so with two sheets the third start
    // without a cancel between returns SANE_STATUS_NO_DOCS. A flatbed can be started any number of
    // times.
    SANE_Status start()
    {
        // Drops the cancel of an earlier scan; without this, the first read after any cancel would
        // report SANE_STATUS_CANCELLED.
        cancelled_ = false;
        Trace("start " + entry_.name);
        if (feeder() && sheetsLeft_ <= 0)
            return SANE_STATUS_NO_DOCS;
        if (l_.warmup && g_config) {
            // The lamp warms: a long sane_start that a cancel ends.
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_config->warmupMs);
            // Waits in short naps so that a cancel from another thread is noticed within about 5
            // ms instead of after the whole warm-up.
            while (std::chrono::steady_clock::now() < until) {
                if (cancelled_) {
                    Trace("start-cancelled " + entry_.name);
                    return SANE_STATUS_CANCELLED;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        // Taken after the warm-up, so a start that ends before this point uses up no sheet.
        if (feeder())
            --sheetsLeft_;
        // A copy for the length of the page: the row size, depth and line count that read() works
        // with stay as they were at the start.
        parameters(&scan_);
        row_.assign(static_cast<std::size_t>(scan_.bytes_per_line), 0);
        line_ = 0;
        offset_ = scan_.bytes_per_line;  // no row made yet
        scanning_ = true;
        return SANE_STATUS_GOOD;
    }

    // Hands out the page as a stream of bytes, up to max at a time. A call may end in the middle
    // of a row; offset_ and line_ remember where the next one goes on. The end of the page is a
    // call that finds no byte left.
    SANE_Status read(SANE_Byte* data, SANE_Int max, SANE_Int* len)
    {
        *len = 0;
        // Comes before the forced status, so a cancelled scan reports the cancel even while
        // "read-return-value" is set.
        if (cancelled_) {
            scanning_ = false;
            return SANE_STATUS_CANCELLED;
        }
        // Starts at 1 because entry 0, "Default", means no forced status. A forced one is returned
        // on each read before any byte is handed over, so SANE_STATUS_EOF here makes an image
        // without data.
        for (std::size_t i = 1; i < std::size(kStatusNames); ++i)
            if (readStatus_ == kStatusNames[i])
                return kStatuses[i];
        if (!scanning_)
            return SANE_STATUS_EOF;
        // Copies what is left of the current row and makes the next when that is used up. With
        // rows of 450 bytes and max 1000, the first call returns two rows and 100 bytes of the
        // third; the next starts with the remaining 350.
        while (*len < max) {
            if (offset_ >= scan_.bytes_per_line) {
                if (line_ >= scan_.lines)
                    break;
                if (readDelayUs_ > 0) {
                    // Without this, a large buffer would hold the caller through the delays of
                    // many rows. The bytes already copied go back now and the next call does the
                    // waiting.
                    if (*len > 0)
                        break;  // one row per read, each after the delay
                    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(readDelayUs_);
                    // Looks for a cancel about every 2 ms, so that even a delay of seconds ends
                    // promptly.
                    while (std::chrono::steady_clock::now() < until) {
                        if (cancelled_) {
                            scanning_ = false;
                            return SANE_STATUS_CANCELLED;
                        }
                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    }
                }
                // Draws the row that line_ points at, so the count goes up after it and not
                // before.
                makeRow();
                ++line_;
                offset_ = 0;
            }
            const int n = std::min(max - *len, scan_.bytes_per_line - offset_);
            std::memcpy(data + *len, row_.data() + offset_, static_cast<std::size_t>(n));
            *len += n;
            offset_ += n;
        }
        // Reached with nothing copied when all rows are out. scanning_ is cleared so that further
        // reads keep returning SANE_STATUS_EOF until the next start.
        if (*len == 0) {
            scanning_ = false;
            return SANE_STATUS_EOF;
        }
        return SANE_STATUS_GOOD;
    }

    // Sets flags and returns; a start or read waiting on another thread sees cancelled_ and ends
    // by itself. SANE frontends call this after a normal scan too, which is why it also marks the
    // end of a feeder batch.
    void cancel()
    {
        cancelled_ = true;
        scanning_ = false;
        sheetsLeft_ = entry_.sheets;  // the next batch finds the feeder filled again
    }

    const DeviceEntry& entry() const { return entry_; }

private:
    // An option together with the memory its descriptor points to: name, title, and the list or
    // range that constrains it. The pointers in d are filled in at the end of build().
    struct Opt {
        std::string name, title;
        SANE_Option_Descriptor d{};
        std::vector<SANE_Word> words;
        std::vector<const char*> strings;
        SANE_Range range{};
    };

    // Millimetres to whole pixels, rounded to nearest: 216 mm is 850 pixels at 100 dpi and 1701 at
    // 200. A negative length gives 0.
    static int pixels(double mm, double dpi)
    {
        return std::max(0, static_cast<int>(std::lround(mm / 25.4 * dpi)));
    }

    bool hasDepth() const { return !l_.depths.empty(); }
    double xDpi() const { return l_.xyResolution ? xres_ : res_; }
    double yDpi() const { return l_.xyResolution ? yres_ : res_; }

    // Looks the current mode up by name. A layout without modes has nothing to find and counts as
    // grey.
    Kind kind() const
    {
        for (const Mode& m : l_.modes)
            if (mode_ == m.name)
                return m.kind;
        return Kind::Gray;
    }

    // Whether the next scan draws a sheet. Without a source option the device type decides, so
    // "sheetfed" feeds although it offers no source.
    bool feeder() const
    {
        if (l_.sources.empty())
            return std::string(l_.type) == "sheetfed scanner";
        return IsFeederName(source_);
    }

    // Appends an option and returns a reference to it. The reference is good until the next add(),
    // which may move the whole vector, so finish each option before adding another.
    Opt& add(const char* name, const char* title, SANE_Value_Type type, SANE_Unit unit, SANE_Int size)
    {
        Opt o;
        o.name = name;
        o.title = title;
        o.d.type = type;
        o.d.unit = unit;
        o.d.size = size;
        // A group is a heading without a value, so it gets no capabilities; other options can be
        // read and set by software.
        o.d.cap = type == SANE_TYPE_GROUP ? 0 : SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT;
        opts_.push_back(std::move(o));
        return opts_.back();
    }

    // SANE ends a string list with a null pointer. set() relies on that last entry being there
    // when it leaves it out of its comparison.
    void stringList(Opt& o, const std::vector<const char*>& list)
    {
        o.strings = list;
        o.strings.push_back(nullptr);
        o.d.constraint_type = SANE_CONSTRAINT_STRING_LIST;
    }

    // SANE puts the number of entries in the first word: {75, 150, 300, 600} is stored as {4, 75,
    // 150, 300, 600}. The values themselves therefore start at index 1.
    void wordList(Opt& o, const std::vector<int>& list)
    {
        o.words.assign(1, static_cast<SANE_Word>(list.size()));
        for (int w : list)
            o.words.push_back(w);
        o.d.constraint_type = SANE_CONSTRAINT_WORD_LIST;
    }

    // Bounds are in the option's own encoding, so for a SANE_TYPE_FIXED option they must be passed
    // through SANE_FIX. A quant of 0 declares no step.
    void range(Opt& o, SANE_Word min, SANE_Word max, SANE_Word quant)
    {
        o.range = {min, max, quant};
        o.d.constraint_type = SANE_CONSTRAINT_RANGE;
    }

    // Lays out the options in the order SANE will number them, leaving out those the layout lacks.
    // An option's number thus differs between layouts, and the rest of the class goes by name.
    void build()
    {
        // SANE reserves option 0 for the number of options. It is detectable but not selectable,
        // so a frontend knows it cannot be set.
        add("", "Number of options", SANE_TYPE_INT, SANE_UNIT_NONE, sizeof(SANE_Word)).d.cap = SANE_CAP_SOFT_DETECT;
        add("standard", "Standard", SANE_TYPE_GROUP, SANE_UNIT_NONE, 0);
        if (!l_.modes.empty()) {
            std::vector<const char*> names;
            std::size_t longest = 0;
            for (const Mode& m : l_.modes) {
                names.push_back(m.name);
                longest = std::max(longest, std::strlen(m.name));
            }
            // Room for the longest name and its terminating zero, or the layout's oversized
            // figure. get() writes this many bytes, so a caller needs a buffer of the declared
            // size.
            const SANE_Int size = l_.hugeBytes > 0 ? l_.hugeBytes : static_cast<SANE_Int>(longest + 1);
            stringList(add(SANE_NAME_SCAN_MODE, "Scan mode", SANE_TYPE_STRING, SANE_UNIT_NONE, size), names);
        }
        if (hasDepth())
            wordList(add(SANE_NAME_BIT_DEPTH, "Bit depth", SANE_TYPE_INT, SANE_UNIT_BIT, sizeof(SANE_Word)),
                     l_.depths);
        if (!l_.sources.empty()) {
            std::size_t longest = 0;
            for (const char* s : l_.sources)
                longest = std::max(longest, std::strlen(s));
            stringList(add(SANE_NAME_SCAN_SOURCE, "Scan source", SANE_TYPE_STRING, SANE_UNIT_NONE,
                           static_cast<SANE_Int>(longest + 1)),
                       l_.sources);
        }
        auto resolution = [&](const char* name, const char* title) {
            Opt& o = add(name, title, SANE_TYPE_INT, SANE_UNIT_DPI, sizeof(SANE_Word));
            if (l_.resolutions.empty())
                range(o, 50, 1200, 1);
            else
                wordList(o, l_.resolutions);
        };
        if (l_.xyResolution) {
            resolution(SANE_NAME_SCAN_X_RESOLUTION, "X resolution");
            resolution(SANE_NAME_SCAN_Y_RESOLUTION, "Y resolution");
        } else {
            resolution(SANE_NAME_SCAN_RESOLUTION, "Scan resolution");
        }
        add("geometry", "Geometry", SANE_TYPE_GROUP, SANE_UNIT_NONE, 0);
        if (l_.pageSize) {
            range(add(SANE_NAME_PAGE_WIDTH, "Page width", SANE_TYPE_FIXED, SANE_UNIT_MM, sizeof(SANE_Word)), 0,
                  SANE_FIX(l_.bedWidth), 0);
            range(add(SANE_NAME_PAGE_HEIGHT, "Page height", SANE_TYPE_FIXED, SANE_UNIT_MM, sizeof(SANE_Word)), 0,
                  SANE_FIX(l_.bedHeight), 0);
        }
        // Millimetres travel as fixed-point numbers, pixels as plain integers.
        const SANE_Value_Type geo = l_.units == Units::Mm ? SANE_TYPE_FIXED : SANE_TYPE_INT;
        const SANE_Unit unit = l_.units == Units::Mm ? SANE_UNIT_MM : SANE_UNIT_PIXEL;
        // The bounds are placeholders here; refreshRanges() fills them in at the end of build(),
        // once there is a page size and resolution to go by.
        for (const char* name : {SANE_NAME_SCAN_TL_X, SANE_NAME_SCAN_TL_Y, SANE_NAME_SCAN_BR_X, SANE_NAME_SCAN_BR_Y})
            range(add(name, name, geo, unit, sizeof(SANE_Word)), 0, 0, 0);
        if (l_.brightness || l_.contrast)
            add("enhancement", "Enhancement", SANE_TYPE_GROUP, SANE_UNIT_NONE, 0);
        if (l_.brightness)
            range(add(SANE_NAME_BRIGHTNESS, "Brightness", SANE_TYPE_INT, SANE_UNIT_PERCENT, sizeof(SANE_Word)), -50,
                  50, 1);
        if (l_.contrast)
            range(add(SANE_NAME_CONTRAST, "Contrast", SANE_TYPE_INT, SANE_UNIT_PERCENT, sizeof(SANE_Word)), -50, 50,
                  1);
        if (l_.hugeBytes > 0)
            add("note", "Note", SANE_TYPE_STRING, SANE_UNIT_NONE, l_.hugeBytes);
        if (l_.faults) {
            add("advanced", "Advanced", SANE_TYPE_GROUP, SANE_UNIT_NONE, 0);
            std::size_t longest = 0;
            for (const char* s : kStatusNames)
                longest = std::max(longest, std::strlen(s));
            stringList(add("read-return-value", "Read return value", SANE_TYPE_STRING, SANE_UNIT_NONE,
                           static_cast<SANE_Int>(longest + 1)),
                       std::vector<const char*>(std::begin(kStatusNames), std::end(kStatusNames)));
            // The value is in microseconds, up to 10000000, which is 10 s per row; 200000 gives
            // 0.2 s.
            range(add("read-delay", "Read delay", SANE_TYPE_INT, SANE_UNIT_MICROSECOND, sizeof(SANE_Word)), 0,
                  10000000, 1);
        }
        // Done after the last add(): while the vector still grows, its elements move, and pointers
        // to their strings and ranges would be left dangling.
        for (Opt& o : opts_) {
            o.d.name = o.name.c_str();
            o.d.title = o.title.c_str();
            o.d.desc = o.d.title;
            if (o.d.constraint_type == SANE_CONSTRAINT_STRING_LIST)
                o.d.constraint.string_list = o.strings.data();
            else if (o.d.constraint_type == SANE_CONSTRAINT_WORD_LIST)
                o.d.constraint.word_list = o.words.data();
            else if (o.d.constraint_type == SANE_CONSTRAINT_RANGE)
                o.d.constraint.range = &o.range;
        }
        refreshRanges();
    }

    // The frame's ranges follow the page size and, in pixels, the resolution.
    void refreshRanges()
    {
        // Updates the ranges in place, where the descriptors already point. In pixels the 216 mm
        // bed ends at 850 at 100 dpi and at 1701 at 200 dpi, so a stale range would cut the frame
        // short after the resolution goes up.
        for (Opt& o : opts_) {
            const bool x = o.name == SANE_NAME_SCAN_TL_X || o.name == SANE_NAME_SCAN_BR_X;
            const bool y = o.name == SANE_NAME_SCAN_TL_Y || o.name == SANE_NAME_SCAN_BR_Y;
            if (!x && !y)
                continue;
            const double mm = x ? (l_.pageSize ? pageW_ : l_.bedWidth) : (l_.pageSize ? pageH_ : l_.bedHeight);
            if (l_.units == Units::Mm)
                o.range = {0, SANE_FIX(mm), 0};
            else
                o.range = {0, pixels(mm, x ? xDpi() : yDpi()), 1};
        }
    }

    // The frame edge in the option's declared unit. As the edges are stored in millimetres, a
    // change of resolution changes the pixel number reported but not the place on the bed.
    double geometryValue(const std::string& name) const
    {
        const bool x = name == SANE_NAME_SCAN_TL_X || name == SANE_NAME_SCAN_BR_X;
        const double mm = name == SANE_NAME_SCAN_TL_X ? tl_[0]
                          : name == SANE_NAME_SCAN_TL_Y ? tl_[1]
                          : name == SANE_NAME_SCAN_BR_X ? br_[0]
                                                        : br_[1];
        return l_.units == Units::Mm ? mm : pixels(mm, x ? xDpi() : yDpi());
    }

    // The current value of a numeric option by name. Names not listed fall through to the frame
    // edges, so a new numeric option needs a line here as well as in set().
    double numberOf(const Opt& o) const
    {
        const std::string& n = o.name;
        if (n == SANE_NAME_BIT_DEPTH)
            return depth_;
        if (n == SANE_NAME_SCAN_RESOLUTION)
            return res_;
        if (n == SANE_NAME_SCAN_X_RESOLUTION)
            return xres_;
        if (n == SANE_NAME_SCAN_Y_RESOLUTION)
            return yres_;
        if (n == SANE_NAME_PAGE_WIDTH)
            return pageW_;
        if (n == SANE_NAME_PAGE_HEIGHT)
            return pageH_;
        if (n == SANE_NAME_BRIGHTNESS)
            return brightness_;
        if (n == SANE_NAME_CONTRAST)
            return contrast_;
        if (n == "read-delay")
            return readDelayUs_;
        return geometryValue(n);
    }

    // Writes the value in the option's encoding. For a string, value must have room for the whole
    // declared size, not just for the text.
    SANE_Status get(const Opt& o, void* value)
    {
        if (o.d.type == SANE_TYPE_STRING) {
            const std::string& v = o.name == SANE_NAME_SCAN_MODE     ? mode_
                                   : o.name == SANE_NAME_SCAN_SOURCE ? source_
                                   : o.name == "read-return-value"   ? readStatus_
                                                                     : note_;
            // The whole declared size, as a network backend copies what the server sent.
            std::vector<char> whole(static_cast<std::size_t>(o.d.size), 0);
            // Copies at most one byte less than the buffer, which was zeroed, so the text ends in
            // a zero even if it is as long as the option.
            std::memcpy(whole.data(), v.c_str(), std::min(v.size(), whole.size() - 1));
            std::memcpy(value, whole.data(), whole.size());
            return SANE_STATUS_GOOD;
        }
        if (o.d.type == SANE_TYPE_GROUP)
            return SANE_STATUS_INVAL;
        const double v = numberOf(o);
        *static_cast<SANE_Word*>(value) =
            o.d.type == SANE_TYPE_FIXED ? SANE_FIX(v) : static_cast<SANE_Word>(std::lround(v));
        return SANE_STATUS_GOOD;
    }

    // Stores a new value. A string outside its list is refused; a number outside its constraint is
    // moved to the nearest allowed one and reported as inexact. A frame edge can also be refused
    // for crossing its opposite.
    SANE_Status set(Opt& o, void* value, SANE_Int* info)
    {
        const std::string& n = o.name;
        if (o.d.type == SANE_TYPE_STRING) {
            // Reads no further than the declared size, so a value without a terminating zero is
            // cut off there.
            std::string v(static_cast<const char*>(value), strnlen(static_cast<const char*>(value), o.d.size));
            if (o.d.constraint_type == SANE_CONSTRAINT_STRING_LIST &&
                std::none_of(o.strings.begin(), o.strings.end() - 1, [&](const char* s) { return v == s; }))
                return SANE_STATUS_INVAL;
            // Written after the check: a string refused by its list leaves no trace line.
            Trace("set " + entry_.name + " " + n + " " + v);
            if (n == SANE_NAME_SCAN_MODE)
                mode_ = v;
            else if (n == SANE_NAME_SCAN_SOURCE)
                source_ = v;
            else if (n == "read-return-value")
                readStatus_ = v;
            else
                note_ = v;
            // Sent for each string option, so the frontend reads descriptors and parameters again
            // after a change of mode or source.
            if (info)
                *info |= SANE_INFO_RELOAD_OPTIONS | SANE_INFO_RELOAD_PARAMS;
            return SANE_STATUS_GOOD;
        }
        if (o.d.type == SANE_TYPE_GROUP)
            return SANE_STATUS_INVAL;
        const SANE_Word raw = *static_cast<const SANE_Word*>(value);
        double v = o.d.type == SANE_TYPE_FIXED ? SANE_UNFIX(raw) : raw;
        double taken = v;
        if (o.d.constraint_type == SANE_CONSTRAINT_RANGE) {
            const double lo = o.d.type == SANE_TYPE_FIXED ? SANE_UNFIX(o.range.min) : o.range.min;
            const double hi = o.d.type == SANE_TYPE_FIXED ? SANE_UNFIX(o.range.max) : o.range.max;
            taken = std::clamp(v, lo, hi);
        } else if (o.d.constraint_type == SANE_CONSTRAINT_WORD_LIST) {
            // Starts from the first value and moves on when another is strictly nearer, so a tie
            // keeps the earlier one. With {75, 150, 300, 600}, 200 becomes 150, and so does 225,
            // which lies halfway between 150 and 300.
            taken = o.words[1];
            for (std::size_t k = 1; k < o.words.size(); ++k)
                if (std::fabs(o.words[k] - v) < std::fabs(taken - v))
                    taken = o.words[k];
        }
        // Records the number asked for, not the one taken, and does so before the corner check. A
        // refused edge therefore leaves a "set" line followed by a "crossed" line.
        Trace("set " + entry_.name + " " + n + " " + Num(v));
        const bool x = n == SANE_NAME_SCAN_TL_X || n == SANE_NAME_SCAN_BR_X;
        const bool geometry = x || n == SANE_NAME_SCAN_TL_Y || n == SANE_NAME_SCAN_BR_Y;
        if (geometry) {
            // Pixels count at the current resolution of their own axis: edge 200 at 100 dpi is
            // stored as 50.8 mm.
            const double mm = l_.units == Units::Mm ? taken : taken / (x ? xDpi() : yDpi()) * 25.4;
            const int axis = x ? 0 : 1;
            const bool topLeft = n == SANE_NAME_SCAN_TL_X || n == SANE_NAME_SCAN_TL_Y;
            // A frame whose corners cross is refused, as some drivers do.
            if (topLeft ? mm >= br_[axis] : mm <= tl_[axis]) {
                Trace("crossed " + entry_.name + " " + n);
                return SANE_STATUS_INVAL;
            }
            (topLeft ? tl_ : br_)[axis] = mm;
        } else if (n == SANE_NAME_BIT_DEPTH) {
            depth_ = static_cast<int>(taken);
        } else if (n == SANE_NAME_SCAN_RESOLUTION) {
            res_ = taken;
        } else if (n == SANE_NAME_SCAN_X_RESOLUTION) {
            xres_ = taken;
        } else if (n == SANE_NAME_SCAN_Y_RESOLUTION) {
            yres_ = taken;
        } else if (n == SANE_NAME_PAGE_WIDTH || n == SANE_NAME_PAGE_HEIGHT) {
            // A smaller page pulls the frame in with it; a larger one leaves the frame alone. On a
            // page cut to 101.6 mm, a frame from 150 to 200 mm becomes 100.6 to 101.6 mm: the far
            // edge is moved first, then the near one to 1 mm before it.
            const int axis = n == SANE_NAME_PAGE_WIDTH ? 0 : 1;
            (axis == 0 ? pageW_ : pageH_) = taken;
            // The frame lies on the page.
            br_[axis] = std::min(br_[axis], taken);
            tl_[axis] = std::min(tl_[axis], br_[axis] > 0 ? br_[axis] - 1 : 0);
        } else if (n == SANE_NAME_BRIGHTNESS) {
            brightness_ = static_cast<int>(taken);
        } else if (n == SANE_NAME_CONTRAST) {
            contrast_ = static_cast<int>(taken);
        } else if (n == "read-delay") {
            readDelayUs_ = static_cast<int>(taken);
        }
        if (info) {
            // Tells the frontend to read the value back, since the one in force differs from the
            // one it sent.
            if (taken != v)
                *info |= SANE_INFO_INEXACT;
            *info |= SANE_INFO_RELOAD_PARAMS;
            // Resolution and page size shift the frame's ranges, so the descriptors must be read
            // again. A frame edge, brightness, contrast or the delay changes no other option.
            if (n != SANE_NAME_BRIGHTNESS && n != SANE_NAME_CONTRAST && n != "read-delay" && !geometry)
                *info |= SANE_INFO_RELOAD_OPTIONS;
        }
        return SANE_STATUS_GOOD;
    }

    // One row of the chequerboard, in the frame's place on the bed.
    void makeRow()
    {
        // One-bit pixels are only ever switched on below, so the black of the row before would
        // otherwise remain.
        std::fill(row_.begin(), row_.end(), 0);
        const double y = tl_[1] + (line_ + 0.5) / yDpi() * 25.4;
        const bool oddRow = static_cast<long>(std::floor(y / 10)) % 2 == 1;
        const Kind k = kind();
        for (int i = 0; i < scan_.pixels_per_line; ++i) {
            const double x = tl_[0] + (i + 0.5) / xDpi() * 25.4;
            // Squares next to each other differ, and the one at the bed's corner is dark. At 100
            // dpi from the left edge, pixel 40 has its centre at 10.29 mm, in the second square,
            // and is light in the top row.
            const bool light = (static_cast<long>(std::floor(x / 10)) % 2 == 1) != oddRow;
            if (scan_.depth == 1) {
                if (!light)  // 1 is black
                    row_[static_cast<std::size_t>(i / 8)] |= static_cast<SANE_Byte>(0x80 >> (i % 8));
            } else if (k == Kind::Color) {
                // Row 0 is the dark square, row 1 the light one. The three channels differ within
                // each colour, so swapped channels show up in a comparison.
                const SANE_Byte rgb[2][3] = {{200, 30, 90}, {20, 160, 240}};
                for (int c = 0; c < 3; ++c)
                    put(i * 3 + c, rgb[light][c]);
            } else {
                put(i, light ? 220 : 40);
            }
        }
    }

    // Stores one 8-bit sample at the depth of the scan; sample counts channels, not pixels, so
    // green of pixel 2 is sample 7.
    void put(int sample, SANE_Byte v)
    {
        if (scan_.depth == 16) {
            // Multiplying by 257 repeats the byte in both halves, 220 (0xDC) becoming 0xDCDC. It
            // spreads 0..255 over 0..65535 and reads the same in either byte order.
            const std::uint16_t w = static_cast<std::uint16_t>(v * 257);
            std::memcpy(&row_[static_cast<std::size_t>(sample) * 2], &w, 2);
        } else {
            row_[static_cast<std::size_t>(sample)] = v;
        }
    }

    // A reference into g_config, not a copy, so the handle must not outlive the set-up it was
    // opened from.
    const DeviceEntry& entry_;
    const Layout& l_;
    // Its size is fixed once build() is done; adding or removing an option later would break the
    // pointers inside the descriptors.
    std::vector<Opt> opts_;
    std::string mode_, source_, note_;
    std::string readStatus_ = "Default";
    int readDelayUs_ = 0;
    int depth_ = 8;
    double res_ = 100, xres_ = 100, yres_ = 100;
    // The frame's corners in millimetres from the bed's corner, index 0 across and 1 down.
    double tl_[2] = {0, 0}, br_[2] = {0, 0};
    double pageW_ = 0, pageH_ = 0;
    int brightness_ = 0, contrast_ = 0;
    // A cancel may come from another thread while a page is read.
    std::atomic<int> sheetsLeft_{0};
    // Raised by cancel() and lowered by the next start(), so reads in between keep reporting the
    // cancel.
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> scanning_{false};
    SANE_Parameters scan_{};
    std::vector<SANE_Byte> row_;
    // line_ is the next row to make and offset_ the next byte of row_ to hand out; offset_ equal
    // to the row size means a new row is due.
    int line_ = 0, offset_ = 0;
};

}  // namespace

// SANE's dll backend looks the entry points up by name at run time, so they need unmangled C names
// and have to stay visible when the library is built with hidden symbols.
#define TESS_EXPORT extern "C" __attribute__((visibility("default")))

// Reads the set-up afresh, dropping the one before. A changed tesstable.conf thus takes effect at
// the next init, not at the next device list.
TESS_EXPORT SANE_Status sane_tesstable_init(SANE_Int* version, SANE_Auth_Callback authorize)
{
    if (version)
        *version = SANE_VERSION_CODE(1, 0, 1);
    g_authorize = authorize;
    delete g_config;
    g_config = new Config;
    ReadConfig(*g_config);
    return SANE_STATUS_GOOD;
}

TESS_EXPORT void sane_tesstable_exit()
{
    delete g_config;
    g_config = nullptr;
    // Its pointers lead into the set-up just deleted.
    g_list.clear();
}

// Lists the devices in the order of the set-up, ending in a null pointer as SANE asks. The
// local-only flag is not looked at.
TESS_EXPORT SANE_Status sane_tesstable_get_devices(const SANE_Device*** list, SANE_Bool)
{
    g_list.clear();
    if (g_config)
        for (const auto& d : g_config->devices)
            g_list.push_back(&d->sane);
    g_list.push_back(nullptr);
    *list = g_list.data();
    return SANE_STATUS_GOOD;
}

// Opens a device by its name in the set-up; an empty name means the first one, as SANE defines it.
// An unknown name gives SANE_STATUS_INVAL and leaves *handle unset.
TESS_EXPORT SANE_Status sane_tesstable_open(SANE_String_Const name, SANE_Handle* handle)
{
    if (!g_config)
        return SANE_STATUS_INVAL;
    for (const auto& d : g_config->devices) {
        if (d->name != name && !(name[0] == 0 && d == g_config->devices.front()))
            continue;
        // Asks on each open, before the handle exists, so a refusal has nothing to release. The
        // "auth" line comes before any "open" line and carries the user and the outcome, not the
        // password.
        if (d->layout->auth) {
            SANE_Char user[SANE_MAX_USERNAME_LEN] = {};
            SANE_Char password[SANE_MAX_PASSWORD_LEN] = {};
            const std::string resource = d->name + "$MD5$5f3c2a9be01d";
            if (g_authorize)
                g_authorize(resource.c_str(), user, password);
            const bool ok = g_config->user == user && g_config->password == password;
            Trace(std::string("auth ") + d->name + " " + user + (ok ? " accepted" : " refused"));
            if (!ok)
                return SANE_STATUS_ACCESS_DENIED;
        }
        Trace("open " + d->name);
        *handle = new Handle(*d);
        return SANE_STATUS_GOOD;
    }
    return SANE_STATUS_INVAL;
}

// Frees the handle and with it each descriptor obtained from it. The trace line is written first
// because the name is read through the handle.
TESS_EXPORT void sane_tesstable_close(SANE_Handle h)
{
    Trace("close " + static_cast<Handle*>(h)->entry().name);
    delete static_cast<Handle*>(h);
}

TESS_EXPORT const SANE_Option_Descriptor* sane_tesstable_get_option_descriptor(SANE_Handle h, SANE_Int i)
{
    return static_cast<Handle*>(h)->descriptor(i);
}

TESS_EXPORT SANE_Status sane_tesstable_control_option(SANE_Handle h, SANE_Int i, SANE_Action action, void* value,
                                                      SANE_Int* info)
{
    return static_cast<Handle*>(h)->control(i, action, value, info);
}

TESS_EXPORT SANE_Status sane_tesstable_get_parameters(SANE_Handle h, SANE_Parameters* p)
{
    return static_cast<Handle*>(h)->parameters(p);
}

TESS_EXPORT SANE_Status sane_tesstable_start(SANE_Handle h) { return static_cast<Handle*>(h)->start(); }

TESS_EXPORT SANE_Status sane_tesstable_read(SANE_Handle h, SANE_Byte* data, SANE_Int max, SANE_Int* len)
{
    return static_cast<Handle*>(h)->read(data, max, len);
}

// May be called while another thread is in start or read on the same handle. It does not wait for
// that call to end, so the handle must not be closed until it has returned.
TESS_EXPORT void sane_tesstable_cancel(SANE_Handle h)
{
    Trace("cancel " + static_cast<Handle*>(h)->entry().name);
    static_cast<Handle*>(h)->cancel();
}

// Reads block, so asking for blocking mode succeeds and non-blocking mode is turned down.
TESS_EXPORT SANE_Status sane_tesstable_set_io_mode(SANE_Handle, SANE_Bool nonBlocking)
{
    return nonBlocking ? SANE_STATUS_UNSUPPORTED : SANE_STATUS_GOOD;
}

// There is no descriptor to wait on, as the rows are made inside read itself.
TESS_EXPORT SANE_Status sane_tesstable_get_select_fd(SANE_Handle, SANE_Int*) { return SANE_STATUS_UNSUPPORTED; }
