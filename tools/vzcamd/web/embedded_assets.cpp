#include "vzcamd/web/embedded_assets.h"

namespace vzcamd::web {

const EmbeddedAsset* findAsset(std::string_view path) {
    if (path == "/") path = "/index.html";
    // Browsers ask for /favicon.ico whatever the page names; they take the
    // PNG by its media type.
    if (path == "/favicon.ico") path = "/favicon.png";
    for (size_t i = 0; i < embeddedAssetCount; ++i) {
        if (path == embeddedAssets[i].path) return &embeddedAssets[i];
    }
    return nullptr;
}

}  // namespace vzcamd::web
