/*
 * Gives the shared JPEG write options their single definition and storage.
 */
#include "engine/jpegsaveoptions.h"

TJpegOptions JpegSaveOptions;
