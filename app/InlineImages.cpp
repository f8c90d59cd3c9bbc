#include "app/InlineImages.h"

#include <utility>

namespace smtpclt::app {

namespace {

std::string TextOf(InlineImageError::Kind kind, const std::string& name) {
    switch (kind) {
        case InlineImageError::Kind::kUnknownCid:
            return "The HTML shows cid:" + name + ", but no inline image has that Content-ID";
        case InlineImageError::Kind::kBadContentId:
            return "Not a Content-ID: " + name;
        case InlineImageError::Kind::kMissingImage:
            return "Cannot read the image " + name;
    }
    return name;
}

}  // namespace

InlineImageError::InlineImageError(Kind kind, std::string name)
    : Error(TextOf(kind, name)), kind_(kind), name_(std::move(name)) {}

}  // namespace smtpclt::app
