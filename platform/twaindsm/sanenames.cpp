// The names SANE drivers give their modes and sources. See sanenames.h.
#include "platform/twaindsm/sanenames.h"

#include <array>
#include <cctype>
#include <string>

namespace twaindsm {
namespace {

struct ModeName {
    std::string_view name;
    ModeKind kind;
};

// One table, in order of preference within each kind. Names are compared
// without regard to case and to blanks around them.
constexpr std::array kModeNames = {
    ModeName{"Lineart", ModeKind::Lineart},
    ModeName{"Line Art", ModeKind::Lineart},
    ModeName{"Binary", ModeKind::Lineart},
    ModeName{"Black & White", ModeKind::Lineart},
    ModeName{"Black and White", ModeKind::Lineart},
    ModeName{"BlackAndWhite", ModeKind::Lineart},
    ModeName{"B&W", ModeKind::Lineart},
    ModeName{"Mono", ModeKind::Lineart},
    ModeName{"Monochrome", ModeKind::Lineart},
    ModeName{"Bilevel", ModeKind::Lineart},
    ModeName{"Halftone", ModeKind::Halftone},
    ModeName{"Dither", ModeKind::Halftone},
    ModeName{"Dithered", ModeKind::Halftone},
    ModeName{"Error Diffusion", ModeKind::Halftone},
    ModeName{"Gray[Error Diffusion]", ModeKind::Halftone},
    ModeName{"Gray", ModeKind::Gray},
    ModeName{"Grey", ModeKind::Gray},
    ModeName{"True Gray", ModeKind::Gray},
    ModeName{"True Grey", ModeKind::Gray},
    ModeName{"8bit Gray", ModeKind::Gray},
    ModeName{"8 bit Gray", ModeKind::Gray},
    ModeName{"Grayscale", ModeKind::Gray},
    ModeName{"Greyscale", ModeKind::Gray},
    ModeName{"Gray Scale", ModeKind::Gray},
    ModeName{"Color", ModeKind::Color},
    ModeName{"Colour", ModeKind::Color},
    ModeName{"24bit Color", ModeKind::Color},
    ModeName{"24 bit Color", ModeKind::Color},
    ModeName{"24bit Colour", ModeKind::Color},
    ModeName{"RGB", ModeKind::Color},
    ModeName{"Full Color", ModeKind::Color},
};

// Flatbeds by name; transparency and film units are never among them.
constexpr std::array<std::string_view, 9> kFlatbedNames = {
    "Flatbed", "Flat Bed", "Normal", "Document Table", "Platen", "Glass", "Reflective", "Flatbed (Reflective)",
    "Reflective Flatbed",
};

// Words that make a source a unit for film or slides, whatever else it says;
// the short ones only as words of their own.
constexpr std::array<std::string_view, 6> kFilmWords = {
    "transparen", "film", "negative", "positive", "slide", "infrared",
};
constexpr std::array<std::string_view, 2> kFilmTokens = {"tpu", "tma"};

std::string Folded(std::string_view s)
{
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool Has(const std::string& folded, std::string_view word) { return folded.find(word) != std::string::npos; }

bool HasToken(const std::string& folded, std::string_view token)
{
    std::string word;
    for (std::size_t i = 0; i <= folded.size(); ++i) {
        if (i < folded.size() && std::isalnum(static_cast<unsigned char>(folded[i]))) {
            word += folded[i];
            continue;
        }
        if (word == token)
            return true;
        word.clear();
    }
    return false;
}

}  // namespace

std::optional<ModeKind> KindOfMode(std::string_view name)
{
    const std::string f = Folded(name);
    for (const ModeName& m : kModeNames)
        if (Folded(m.name) == f)
            return m.kind;
    return std::nullopt;
}

int ModeRank(std::string_view name)
{
    const std::string f = Folded(name);
    for (std::size_t i = 0; i < kModeNames.size(); ++i)
        if (Folded(kModeNames[i].name) == f)
            return static_cast<int>(i);
    return static_cast<int>(kModeNames.size());
}

SourceKind KindOfSource(std::string_view name)
{
    const std::string f = Folded(name);
    for (std::string_view w : kFilmWords)
        if (Has(f, w))
            return SourceKind::Other;
    for (std::string_view t : kFilmTokens)
        if (HasToken(f, t))
            return SourceKind::Other;
    // Feeders go by many names ("ADF Front", "Automatic Document Feeder(left
    // aligned)"); the words are safe to look for once film units are out.
    if (Has(f, "adf") || Has(f, "feeder"))
        return SourceKind::Feeder;
    for (std::string_view n : kFlatbedNames)
        if (Folded(n) == f)
            return SourceKind::Flatbed;
    if (Has(f, "flatbed") || Has(f, "platen"))
        return SourceKind::Flatbed;
    return SourceKind::Other;
}

int FeederRank(std::string_view name)
{
    const std::string f = Folded(name);
    if (Has(f, "back") || Has(f, "rear"))
        return 2;
    if (Has(f, "duplex"))
        return 1;
    return 0;
}

}  // namespace twaindsm
