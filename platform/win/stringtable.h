// The program's numbered texts: the German text under its number N and the
// English text under N + 1000, exactly as the program has always shown them.
#pragma once

#include <QString>

#include <optional>

namespace win {
std::optional<QString> StringTableText(int id);
}
