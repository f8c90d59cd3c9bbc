#include <gtest/gtest.h>

#include "mime/MediaTypes.h"

namespace smtpclt::mime {
namespace {

TEST(ImageMediaType, ByExtensionInAnyCase) {
    const struct {
        const char* name;
        const char* type;
    } cases[] = {
        {"logo.png", "image/png"},
        {"photo.JPG", "image/jpeg"},
        {"a.b.jpeg", "image/jpeg"},
        {"anim.gif", "image/gif"},
        {"pic.webp", "image/webp"},
        {"icon.svg", "image/svg+xml"},
        // Not an image, or no extension at all: the type of any bytes.
        {"report.pdf", "application/octet-stream"},
        {"png", "application/octet-stream"},
        {"logo.png.exe", "application/octet-stream"},
        {"", "application/octet-stream"},
        {"dir.png/file", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(ImageMediaType(c.name), c.type) << c.name;
}

}  // namespace
}  // namespace smtpclt::mime
