// The program over SANE's test backend sets it up once, before anything
// starts SANE.
#include "tests/engine/scanner/scannertesting.h"

namespace {

[[maybe_unused]] ::testing::Environment* const kSaneEnvironment =
    ::testing::AddGlobalTestEnvironment(new scannertesting::SaneEnvironment);

}  // namespace
