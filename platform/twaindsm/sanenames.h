// What the values of a SANE driver's "mode" and "source" options mean. Every
// driver names them in its own words; these tables hold the names drivers
// use, so that a pixel type or the flatbed is never picked because its name
// merely contains a word ("Gray[Error Diffusion]" is no grey picture, a
// "Transparency Adapter" is no flatbed).
#pragma once

#include <optional>
#include <string_view>

namespace twaindsm {

enum class ModeKind {
    Lineart,   // one bit by a threshold
    Halftone,  // one bit, dithered or error-diffused: black and white only when no line art is offered
    Gray,      // true grey levels
    Color,
};

// nullopt for a mode name the table does not know: such a mode is never chosen.
std::optional<ModeKind> KindOfMode(std::string_view name);
// Among names of one kind, the lower rank is preferred (a device may list
// "Gray" and "True Gray").
int ModeRank(std::string_view name);

enum class SourceKind {
    Flatbed,
    Feeder,
    Other,  // transparency, film and slide units, and names nobody knows
};

SourceKind KindOfSource(std::string_view name);
// Among feeders, the lower rank is preferred: the front side of a simplex
// feeder before duplex, the back side last.
int FeederRank(std::string_view name);

}  // namespace twaindsm
