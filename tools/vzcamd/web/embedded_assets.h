// The files of the control page, compiled into vzcamd from
// tools/vzcamd/web/assets by a build step (embed_assets.cmake).
#pragma once

#include <cstddef>
#include <string_view>

namespace vzcamd::web {

struct EmbeddedAsset {
    const char* path;       // "/index.html", "/app.js", ...
    const char* mediaType;  // the Content-Type it is served with
    const char* entityTag;  // quoted, from the content's digest
    const unsigned char* bytes;
    size_t size;
};

extern const EmbeddedAsset embeddedAssets[];
extern const size_t embeddedAssetCount;

// The asset served at the path ("/" is the page itself), or nullptr.
const EmbeddedAsset* findAsset(std::string_view path);

}  // namespace vzcamd::web
