// Job files whose archive is sound: the input is a list of members, and a
// well-formed zip of stored entries with correct checksums is built around
// them, so that mutations reach the members' records and pictures instead
// of ending at the archive's checks. What loads must save and load again as
// the same job (jobcheck.h).
//
// Input: members, each a name byte, a 16-bit little-endian length and that
// many bytes (fewer at the end of the input). The name byte's low four bits
// pick the name, bits 4-5 the number in a picture or text name, bit 6 marks
// the entry as a symbolic link in its Unix attributes.
#include "fuzz/jobcheck.h"

#include <array>
#include <string>
#include <vector>

namespace {

std::uint32_t Crc32(const std::uint8_t* p, std::size_t n)
{
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i)
        c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

struct Member {
    std::string name;
    bool link = false;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

std::string NameOf(std::uint8_t b, const std::string& previous)
{
    const std::string n = std::to_string((b >> 4) & 3);
    switch (b & 15) {
    case 0: return "VERSION.DAT";
    case 1: return "ORIG.DAT";
    case 2: return "KOPIE.DAT";
    case 3: return "EXTRECT.DAT";
    case 4: return "OPTIONS.DAT";
    case 5: return "DIB.DAT";
    case 6: return n + ".BMP";
    case 7: return n + ".JPG";
    case 8: return n + ".TIF";
    case 9: return n + ".EXT";
    case 10: return "orig.dat";        // the loader finds names without regard to case
    case 11: return "sub/" + n + ".BMP";  // never one of ours
    case 12: return "../OPTIONS.DAT";
    default: return previous.empty() ? std::string("DIB.DAT") : previous;  // a name twice
    }
}

class Writer {
public:
    void u16(std::uint32_t v)
    {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    void u32(std::uint32_t v)
    {
        u16(v & 0xFFFF);
        u16(v >> 16);
    }
    void bytes(const void* p, std::size_t n)
    {
        const auto* b = static_cast<const std::uint8_t*>(p);
        out.insert(out.end(), b, b + n);
    }
    std::vector<std::uint8_t> out;
};

std::vector<std::uint8_t> BuildZip(const std::vector<Member>& members)
{
    Writer w;
    std::vector<std::uint32_t> offsets;
    for (const Member& m : members) {
        offsets.push_back(static_cast<std::uint32_t>(w.out.size()));
        w.u32(0x04034b50);
        w.u16(20);  // version needed
        w.u16(0);   // flags
        w.u16(0);   // stored
        w.u16(0);   // time
        w.u16(0x21);  // date: 1980-01-01
        w.u32(Crc32(m.data, m.size));
        w.u32(static_cast<std::uint32_t>(m.size));
        w.u32(static_cast<std::uint32_t>(m.size));
        w.u16(static_cast<std::uint32_t>(m.name.size()));
        w.u16(0);
        w.bytes(m.name.data(), m.name.size());
        w.bytes(m.data, m.size);
    }
    const auto directory = static_cast<std::uint32_t>(w.out.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
        const Member& m = members[i];
        w.u32(0x02014b50);
        w.u16(3 << 8 | 20);  // made on Unix
        w.u16(20);
        w.u16(0);
        w.u16(0);
        w.u16(0);
        w.u16(0x21);
        w.u32(Crc32(m.data, m.size));
        w.u32(static_cast<std::uint32_t>(m.size));
        w.u32(static_cast<std::uint32_t>(m.size));
        w.u16(static_cast<std::uint32_t>(m.name.size()));
        w.u16(0);  // extra
        w.u16(0);  // comment
        w.u16(0);  // disk
        w.u16(0);  // internal attributes
        w.u32((m.link ? 0120777u : 0100644u) << 16);
        w.u32(offsets[i]);
        w.bytes(m.name.data(), m.name.size());
    }
    const auto directorySize = static_cast<std::uint32_t>(w.out.size()) - directory;
    w.u32(0x06054b50);
    w.u16(0);
    w.u16(0);
    w.u16(static_cast<std::uint32_t>(members.size()));
    w.u16(static_cast<std::uint32_t>(members.size()));
    w.u32(directorySize);
    w.u32(directory);
    w.u16(0);
    return w.out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<Member> members;
    std::string previous;
    std::size_t at = 0;
    // A zip's entry count is 16 bits wide; a job has a few dozen members.
    while (at < size && members.size() < 200) {
        Member m;
        const std::uint8_t b = data[at++];
        m.name = NameOf(b, previous);
        m.link = (b & 0x40) != 0;
        std::size_t length = 0;
        if (at + 2 <= size) {
            length = data[at] | std::size_t{data[at + 1]} << 8;
            at += 2;
        } else {
            at = size;
        }
        m.data = data + at;
        m.size = std::min(length, size - at);
        at += m.size;
        previous = m.name;
        members.push_back(m);
    }
    const std::vector<std::uint8_t> zip = BuildZip(members);
    const QString path = fuzzjob::Folder() + QStringLiteral("input.VXZ");
    {
        QFile f(path);
        fuzzjob::Check(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        fuzzjob::Check(f.write(reinterpret_cast<const char*>(zip.data()), static_cast<qint64>(zip.size())) ==
                       static_cast<qint64>(zip.size()));
    }
    fuzzjob::LoadSaveLoad(path);
    return 0;
}
