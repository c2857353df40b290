// The one write-options record the program hands to the JPEG library; every
// caller fills it completely before each write.
#pragma once

#include "platform/sandaro/sandaro.h"

extern TJpegOptions JpegSaveOptions;
