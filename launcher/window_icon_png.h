// The bytes of resources/desktop/orvane-48.png, compiled in by the build
// (cmake/embed_file.cmake writes the definition).
#pragma once

namespace orvane {

extern const unsigned char kWindowIconPng[];
extern const int kWindowIconPngSize;

}  // namespace orvane
