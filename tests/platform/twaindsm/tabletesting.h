// The SANE set-up of the table backend's test program: one device per layout
// of the backend's table, named after it, set up once before anything
// starts SANE; and the chequerboard every device scans.
#pragma once

#include "tests/platform/twaindsm/dsmtesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace tabletesting {

inline constexpr const char* kUser = "scan";
inline constexpr const char* kPassword = "Ge4heim!-x7";
inline constexpr int kWarmupMs = 1500;

class TableEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        std::vector<dsmtesting::TableDevice> devices;
        for (const char* layout : {"lineart", "binary", "depth", "diffusion", "transparency", "unknownmodes", "pixels",
                                   "sheetfed", "xyres", "huge", "auth", "warmup", "faults"})
            devices.push_back({layout, layout, 2});
        // A photo scanner that wakes up on its transparency unit.
        devices.push_back({"filmfirst", "transparency", 2, "Transparency Adapter"});
        config = std::make_unique<dsmtesting::SaneTableConfig>(
            devices, QStringList{QStringLiteral("auth %1 %2").arg(QLatin1String(kUser), QLatin1String(kPassword)),
                                 QStringLiteral("warmup %1").arg(kWarmupMs)});
    }
    void TearDown() override { config.reset(); }

    static inline std::unique_ptr<dsmtesting::SaneTableConfig> config;
};

[[maybe_unused]] inline ::testing::Environment* const kTableEnvironment =
    ::testing::AddGlobalTestEnvironment(new TableEnvironment);

inline const dsmtesting::SaneTableConfig& Config() { return *TableEnvironment::config; }

// The backend's lines for one device: "set <device> <option> <value>" and so on.
inline QStringList TraceOf(const char* device)
{
    QStringList out;
    for (const QString& line : Config().trace())
        if (line.section(u' ', 1, 1) == QLatin1String(device))
            out << line;
    return out;
}

enum class Picture { BlackWhite, Gray, Colour };

// The colour of the bed under a point (mm): 10 mm squares, the one at the
// corner dark.
inline dsmtesting::Rgb Chequer(Picture kind, double xMm, double yMm)
{
    const bool light = (static_cast<long>(std::floor(xMm / 10)) + static_cast<long>(std::floor(yMm / 10))) % 2 == 1;
    switch (kind) {
    case Picture::BlackWhite:
        return light ? dsmtesting::Rgb{255, 255, 255} : dsmtesting::Rgb{0, 0, 0};
    case Picture::Gray:
        return light ? dsmtesting::Rgb{220, 220, 220} : dsmtesting::Rgb{40, 40, 40};
    case Picture::Colour:
        return light ? dsmtesting::Rgb{20, 160, 240} : dsmtesting::Rgb{200, 30, 90};
    }
    return {};
}

// Pixels whose centre lies this close to a square's edge may fall either way.
inline bool NearEdge(double mm) { return std::fabs(mm / 10 - std::nearbyint(mm / 10)) * 10 < 0.3; }

}  // namespace tabletesting
